/*
 * Prepares what the teacher-assignment editor shows. assignmentYear picks the year, preferring the
 * one flagged current. heldAssignments reads what a teacher holds there: early-cycle classes count
 * only through their main teacher, and other classes through the class subjects he teaches.
 * assignmentEditor takes such a state and an optional subject filter. It builds ticked chips per
 * secondary class grouped by cycle, titular boxes for early-cycle classes, the subject filter list
 * and a count of held classes. Where another teacher holds an item, the helper below describes
 * that holder.
 */
#include "staff/assignments.h"

#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "staff/staff.h"
#include "structure/catalogue.h"
#include "structure/classes.h"

#include <algorithm>
#include <map>
#include <set>

namespace moranda {

namespace {

// Reads the holder's record; an unknown id gives an empty text, which callers take as "no holder
// shown". When `lastName` is given it also receives the holder's last name for the chip.
std::string replacedText(Reader& reader, const std::string& holderId, std::string* lastName = nullptr)
{
    auto holder = getRecord<User>(reader, holderId);
    if (!holder)
        return {};
    if (lastName)
        *lastName = holder->lastName;
    return "Actuellement : " + staffShortName(*holder) + " (sera remplacé)";
}

}

// The first year whose "current" field is true wins; with none flagged and an empty fallback id,
// the result is empty.
std::optional<SchoolYear> assignmentYear(Reader& reader, const std::string& fallbackYearId)
{
    auto current = findRecords<SchoolYear>(reader, "current", true);
    if (!current.empty())
        return current.front();
    return fallbackYearId.empty() ? std::nullopt : getRecord<SchoolYear>(reader, fallbackYearId);
}

// An empty teacher id gives an empty state without reading any class.
AssignmentState heldAssignments(Reader& reader, const std::string& teacherId, const std::string& yearId)
{
    AssignmentState state;
    if (teacherId.empty())
        return state;
    for (const auto& schoolClass : assignableClasses(reader, yearId)) {
        if (isEarlyCycle(schoolClass.cycle)) {
            if (schoolClass.mainTeacherId == teacherId)
                state.titularClassIds.insert(schoolClass.id);
            continue;
        }
        for (const auto& row : classSubjectsOf(reader, schoolClass.id))
            if (row.classSubject.teacherId == teacherId)
                state.classSubjectIds.insert(row.classSubject.id);
    }
    return state;
}

AssignmentEditor assignmentEditor(Reader& reader, const std::string& teacherId, const std::string& subjectLabel,
    const std::string& yearId, const AssignmentState& state, const std::optional<std::string>& filter)
{
    AssignmentEditor editor;
    editor.yearId = yearId;
    if (auto year = getRecord<SchoolYear>(reader, yearId))
        editor.yearLabel = year->label;
    auto classes = assignableClasses(reader, yearId);
    editor.hasClasses = !classes.empty();

    // `taught` keeps each secondary class's subject rows so that the filter search and the chip
    // building below read them only once. `secondarySubjects` gathers every subject taught in at
    // least one such class.
    std::map<std::string, std::vector<ClassSubjectRow>> taught;
    std::set<std::string> secondarySubjects;
    for (const auto& schoolClass : classes) {
        if (isEarlyCycle(schoolClass.cycle))
            continue;
        taught[schoolClass.id] = classSubjectsOf(reader, schoolClass.id);
        for (const auto& row : taught[schoolClass.id])
            secondarySubjects.insert(row.subject.id);
    }
    // Keeps the catalogue order of subjectsInOrder while dropping subjects that no secondary class
    // teaches.
    std::vector<Subject> filterSubjects;
    for (auto& subject : subjectsInOrder(reader))
        if (secondarySubjects.contains(subject.id))
            filterSubjects.push_back(std::move(subject));
    for (const auto& subject : filterSubjects)
        editor.subjects.push_back({ subject.id, subject.name });

    // Without a choice, the filter starts on the teacher's own subject, else on the first subject he holds.
    auto known = [&](const std::string& id) {
        return std::any_of(filterSubjects.begin(), filterSubjects.end(), [&](const Subject& s) { return s.id == id; });
    };
    // An explicit filter unknown among the offered subjects falls back to "" (all). For example,
    // the id of a subject taught only in early-cycle classes shows everything.
    if (filter) {
        editor.filter = known(*filter) ? *filter : std::string();
    } else {
        // The label and the subject's name or short name are compared trimmed and folded. The
        // `editor.filter.empty()` test keeps the first match in subject order.
        auto label = text::fold(text::trim(subjectLabel));
        for (const auto& subject : filterSubjects)
            if (editor.filter.empty() && !label.empty()
                && (text::fold(subject.name) == label || text::fold(subject.shortName) == label))
                editor.filter = subject.id;
        // Second try, run only when the label matched nothing: the first subject, in subject
        // order, with a class subject ticked in `state`. When nothing is ticked, the filter stays
        // empty and all subjects show.
        for (const auto& subject : filterSubjects) {
            if (!editor.filter.empty())
                break;
            for (const auto& [classId, rows] : taught)
                for (const auto& row : rows)
                    if (row.subject.id == subject.id && state.classSubjectIds.contains(row.classSubject.id))
                        editor.filter = subject.id;
        }
    }

    // A set, so a class with two ticked subjects, or ticked both ways, counts once in `count`.
    std::set<std::string> heldClasses;
    bool nursery = false;
    for (const auto& schoolClass : classes) {
        if (isEarlyCycle(schoolClass.cycle)) {
            // Any early-cycle class of cycle "maternelle" switches the section title to the one
            // naming both cycles.
            nursery = nursery || schoolClass.cycle == "maternelle";
            TitularBox box;
            box.classId = schoolClass.id;
            box.label = schoolClass.name + (schoolClass.room ? " · " + *schoolClass.room : "");
            box.ticked = state.titularClassIds.contains(schoolClass.id);
            // A class held by another teacher names that holder. If the holder's record is
            // missing, replacedText gives "" and the default description applies.
            if (schoolClass.mainTeacherId && *schoolClass.mainTeacherId != teacherId)
                box.description = replacedText(reader, *schoolClass.mainTeacherId);
            if (box.description.empty())
                box.description = "Toutes les matières de la classe";
            if (box.ticked)
                heldClasses.insert(schoolClass.id);
            editor.early.push_back(std::move(box));
            continue;
        }
        AssignmentClass line;
        line.classId = schoolClass.id;
        line.name = schoolClass.name;
        // Starts hidden and turns visible as soon as one chip passes the filter, so a class with
        // no subject rows stays hidden.
        line.visible = false;
        for (const auto& row : taught[schoolClass.id]) {
            AssignmentChip chip;
            chip.classSubjectId = row.classSubject.id;
            chip.subjectId = row.subject.id;
            const auto& shortName = row.subject.shortName.empty() ? row.subject.name : row.subject.shortName;
            // Unfiltered chips show the short name, or the full name when no short name exists.
            // Under a filter, every chip shows the full name.
            chip.label = editor.filter.empty() ? shortName : row.subject.name;
            chip.ticked = state.classSubjectIds.contains(row.classSubject.id);
            if (row.classSubject.teacherId && *row.classSubject.teacherId != teacherId)
                chip.tooltip = replacedText(reader, *row.classSubject.teacherId, &chip.heldBy);
            chip.visible = editor.filter.empty() || row.subject.id == editor.filter;
            line.visible = line.visible || chip.visible;
            if (chip.ticked)
                heldClasses.insert(schoolClass.id);
            line.chips.push_back(std::move(chip));
        }
        // Groups are created the first time a cycle label appears, so classes keep the order
        // assignableClasses returns within each group.
        std::string label = cycleLabel(schoolClass.cycle);
        auto group = std::find_if(editor.secondary.begin(), editor.secondary.end(),
            [&](const AssignmentCycle& c) { return c.label == label; });
        if (group == editor.secondary.end())
            group = editor.secondary.insert(editor.secondary.end(), AssignmentCycle { label, {} });
        group->classes.push_back(std::move(line));
    }
    // Classes come by display order within each cycle; the cycles in their own order.
    std::stable_sort(editor.secondary.begin(), editor.secondary.end(), [](const AssignmentCycle& a, const AssignmentCycle& b) {
        // The label's index in cycles(). An unknown label gets cycles().size() and so sorts after
        // every known cycle, while stable_sort keeps groups with equal positions in their
        // first-seen order.
        auto position = [](const std::string& label) {
            const auto& all = cycles();
            return std::find_if(all.begin(), all.end(), [&](const CycleInfo& c) { return c.label == label; }) - all.begin();
        };
        return position(a.label) < position(b.label);
    });
    editor.earlyTitle = nursery ? "Maternelle & primaire · classe tenue (titulaire)" : "Primaire · classe tenue (titulaire)";
    // Counts classes held through a ticked box or chip, whether or not the current filter shows
    // them.
    editor.count = static_cast<int>(heldClasses.size());
    return editor;
}

}
