/*
 * Manages the classes of a school year, the school's subjects, and each class's taught subjects
 * with their coefficient and teacher, and builds a teacher's "my classes" page. Every change
 * follows the same path: check the actor's permission, open a Tx on the store, read through it,
 * run the checks, write with saveRecord or deleteRecord along with an audit description, then
 * commit. The forms and the history restorers share checkClass and checkSubject, so a restored
 * past value meets the same rules as typed input. Deletions are refused through the *Blocker
 * functions, whose sentence the delete functions raise as a StateError.
 */
#include "structure/classes.h"

#include "core/errors.h"
#include "core/format.h"
#include "core/history.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/catalogue.h"
#include "structure/teacher_assignment.h"

#include <algorithm>
#include <map>
#include <set>

namespace moranda {

namespace {

// Raised by addClassSubject; updateCoefficient refuses the same range by returning false instead.
constexpr const char* kCoefficientRange = "Le coefficient doit être un entier entre 1 et 20.";

SchoolClass requireClass(Reader& reader, const std::string& classId)
{
    return requireRecord<SchoolClass>(reader, classId, "Classe introuvable.");
}

Subject requireSubject(Reader& reader, const std::string& subjectId)
{
    return requireRecord<Subject>(reader, subjectId, "Matière introuvable.");
}

ClassSubject requireClassSubject(Reader& reader, const std::string& classSubjectId)
{
    return requireRecord<ClassSubject>(reader, classSubjectId, "Matière de la classe introuvable.");
}

// Names are unique without regard to letter case and surrounding spaces.
bool sameName(const std::string& a, const std::string& b)
{
    return text::lower(text::trim(a)) == text::lower(text::trim(b));
}

// Turns an empty text into no value, so an optional field is left unset rather than stored as "".
std::optional<std::string> nonEmpty(const std::string& value)
{
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// The first `n` characters of a UTF-8 text.
std::string firstCharacters(const std::string& s, std::size_t n)
{
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count)
        for (++i; i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;)
            ++i;
    return s.substr(0, i);
}

// The checks shared by the class form and the restoring of a past value.
void checkClass(Reader& reader, const SchoolClass& schoolClass, const std::optional<SchoolClass>& stored)
{
    if (schoolClass.name.empty())
        throw UserError("Le nom de la classe est obligatoire.");
    if (schoolClass.level.empty())
        throw UserError("Le niveau est obligatoire (ex : 7e, Terminale).");
    const auto& known = cycles();
    if (std::none_of(known.begin(), known.end(), [&](const CycleInfo& c) { return c.key == schoolClass.cycle; }))
        throw UserError("Choisissez un cycle.");
    // classFromInput clamps the form's order to 0 or more, so this check mainly catches a negative
    // order coming from a restored value.
    if (schoolClass.order < 0)
        throw UserError("L'ordre d'affichage doit être un nombre positif.");
    for (const auto& other : findRecords<SchoolClass>(reader, "yearId", schoolClass.yearId))
        if (other.id != schoolClass.id && sameName(other.name, schoolClass.name))
            throw UserError("Une classe porte déjà ce nom.");
    checkTeacher(reader, schoolClass.mainTeacherId, stored ? stored->mainTeacherId : std::nullopt);
}

// Unlike class names, subject names must be unique across every stored subject, not per year.
void checkSubject(Reader& reader, const Subject& subject)
{
    if (subject.name.empty())
        throw UserError("Le nom de la matière est obligatoire.");
    if (subject.order < 0)
        throw UserError("L'ordre sur le bulletin doit être un nombre positif.");
    for (const auto& other : selectRecords<Subject>(reader, Query {}))
        if (other.id != subject.id && sameName(other.name, subject.name))
            throw UserError("Cette matière existe déjà.");
}

// The stored record (its unknown fields kept) with the form's values.
SchoolClass classFromInput(SchoolClass schoolClass, const ClassInput& input)
{
    schoolClass.name = text::trim(input.name);
    schoolClass.level = text::trim(input.level);
    schoolClass.cycle = input.cycle;
    schoolClass.order = std::max<std::int64_t>(0, input.order - 1);
    schoolClass.mainTeacherId
        = input.mainTeacherId && !input.mainTeacherId->empty() ? input.mainTeacherId : std::nullopt;
    schoolClass.room = nonEmpty(text::trim(input.room));
    return schoolClass;
}

// Shared by the form and the restorer. A blank short name becomes the first five characters of the
// trimmed name, so "Mathématiques" gives "Mathé".
void normaliseSubject(Subject& subject)
{
    subject.name = text::trim(subject.name);
    subject.shortName = text::trim(subject.shortName);
    if (subject.shortName.empty())
        subject.shortName = firstCharacters(subject.name, 5);
}

Subject subjectFromInput(Subject subject, const SubjectInput& input)
{
    subject.name = input.name;
    subject.shortName = input.shortName;
    subject.order = std::max<std::int64_t>(0, input.order - 1);
    subject.singleGrade = input.singleGrade;
    normaliseSubject(subject);
    return subject;
}

// The check runs inside the caller's transaction, so the uniqueness scan sees the same state that
// is then written. The returned notice is the audit summary plus a full stop, for example "Classe
// 6e A créée.".
SavedRecord saveClass(Context& ctx, Tx& tx, SchoolClass schoolClass, const std::optional<SchoolClass>& stored)
{
    checkClass(tx, schoolClass, stored);
    const char* verb = stored ? "modifiée" : "créée";
    std::string summary = "Classe " + schoolClass.name + " " + verb;
    // The values before and after go with a change, so the class's history can show and restore them.
    AuditDescription audit { stored ? "class.update" : "class.create", "class", schoolClass.id, summary };
    if (stored) {
        audit.before = Json(*stored);
        audit.after = Json(schoolClass);
    }
    saveRecord(ctx, schoolClass, { audit });
    tx.commit();
    return { schoolClass.id, summary + "." };
}

// The stored version is read again to fill `before`, since the caller passes an already changed
// copy. The audit says created or changed, but the notice always says "enregistrée".
SavedRecord saveSubject(Context& ctx, Tx& tx, const Subject& subject, bool created)
{
    checkSubject(tx, subject);
    AuditDescription audit { created ? "subject.create" : "subject.update", "subject", subject.id,
        "Matière " + subject.name + (created ? " créée" : " modifiée") };
    if (auto stored = getRecord<Subject>(tx, subject.id); stored && !created) {
        audit.before = Json(*stored);
        audit.after = Json(subject);
    }
    saveRecord(ctx, subject, { audit });
    tx.commit();
    return { subject.id, "Matière " + subject.name + " enregistrée." };
}

// The stored record with one field set to a past value (null removes it).
template <class R> R withField(Reader& reader, const std::string& id, const std::string& field, const Json& value)
{
    auto doc = reader.get(R::kTable, id);
    if (!doc)
        throw NotFoundError("Fiche introuvable sur ce poste.");
    if (value.is_null())
        doc->erase(field);
    else
        (*doc)[field] = value;
    return doc->template get<R>();
}

std::int64_t countWhere(Reader& reader, const std::string& table, const std::string& field, const std::string& id)
{
    return reader.count(Query { table }.eq(field, id));
}

}

// Restoring a past value of a class or a subject passes the same checks as the forms.
void registerClassRestorers()
{
    registerHistoryRestorer(SchoolClass::kTable,
        [](Context& ctx, const std::string& id, const std::string& field, const Json& value,
            const AuditDescription& audit) {
            requirePermission(ctx.actor.role, "pedagogy.edit");
            Tx tx(ctx.store);
            SchoolClass stored = requireClass(tx, id);
            SchoolClass restored = withField<SchoolClass>(tx, id, field, value);
            restored.name = text::trim(restored.name);
            restored.level = text::trim(restored.level);
            checkClass(tx, restored, stored);
            saveRecord(ctx, restored, { audit });
            tx.commit();
        });
    registerHistoryRestorer(Subject::kTable,
        [](Context& ctx, const std::string& id, const std::string& field, const Json& value,
            const AuditDescription& audit) {
            requirePermission(ctx.actor.role, "pedagogy.edit");
            Tx tx(ctx.store);
            Subject restored = withField<Subject>(tx, id, field, value);
            normaliseSubject(restored);
            checkSubject(tx, restored);
            saveRecord(ctx, restored, { audit });
            tx.commit();
        });
}

// Classes sort by stored order, then by name in French collation; the stable sort keeps store
// order only for names that also compare equal.
std::vector<SchoolClass> classesOfYear(Reader& reader, const std::string& yearId)
{
    auto classes = findRecords<SchoolClass>(reader, "yearId", yearId);
    std::stable_sort(classes.begin(), classes.end(), [](const SchoolClass& a, const SchoolClass& b) {
        return a.order != b.order ? a.order < b.order : text::lessFrench(a.name, b.name);
    });
    return classes;
}

std::vector<Subject> subjectsInOrder(Reader& reader)
{
    auto subjects = selectRecords<Subject>(reader, Query {});
    std::stable_sort(subjects.begin(), subjects.end(), [](const Subject& a, const Subject& b) {
        return a.order != b.order ? a.order < b.order : text::lessFrench(a.name, b.name);
    });
    return subjects;
}

// Class subjects whose subject record is missing are left out. Rows sort by the subject's global
// order only, with ties kept in store order.
std::vector<ClassSubjectRow> classSubjectsOf(Reader& reader, const std::string& classId)
{
    std::vector<ClassSubjectRow> rows;
    for (auto& classSubject : findRecords<ClassSubject>(reader, "classId", classId))
        if (auto subject = getRecord<Subject>(reader, classSubject.subjectId))
            rows.push_back({ std::move(classSubject), std::move(*subject) });
    std::stable_sort(rows.begin(), rows.end(),
        [](const ClassSubjectRow& a, const ClassSubjectRow& b) { return a.subject.order < b.subject.order; });
    return rows;
}

// Only students whose status isActiveStatus accepts are counted.
std::int64_t activeStudentCount(Reader& reader, const std::string& classId)
{
    auto students = findRecords<Student>(reader, "classId", classId);
    return std::count_if(students.begin(), students.end(), [](const Student& s) { return isActiveStatus(s.status); });
}

// Returns the next 1-based form position. Archived classes are counted too, since every class of
// the year is counted. With 3 classes it returns 4, which classFromInput stores as order 3.
std::int64_t defaultClassOrder(Reader& reader, const std::string& yearId)
{
    return countWhere(reader, SchoolClass::kTable, "yearId", yearId) + 1;
}

std::int64_t defaultSubjectOrder(Reader& reader) { return reader.count(Subject::kTable) + 1; }

// The year must exist before the class is built, and the new id comes from the store's random
// source.
SavedRecord createClass(Context& ctx, const std::string& yearId, const ClassInput& input)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    if (!getRecord<SchoolYear>(tx, yearId))
        throw NotFoundError("Année scolaire introuvable.");
    SchoolClass schoolClass;
    schoolClass.id = newUuid(ctx.store.random());
    schoolClass.yearId = yearId;
    return saveClass(ctx, tx, classFromInput(std::move(schoolClass), input), std::nullopt);
}

SavedRecord updateClass(Context& ctx, const std::string& classId, const ClassInput& input)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    SchoolClass stored = requireClass(tx, classId);
    return saveClass(ctx, tx, classFromInput(stored, input), stored);
}

// Only the main teacher changes, but the whole checkClass still runs. An empty or missing id
// clears the main teacher. The notice is the update one, "Classe … modifiée.".
std::string setMainTeacher(Context& ctx, const std::string& classId, const std::optional<std::string>& teacherId)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    SchoolClass stored = requireClass(tx, classId);
    SchoolClass changed = stored;
    changed.mainTeacherId = teacherId && !teacherId->empty() ? teacherId : std::nullopt;
    return saveClass(ctx, tx, std::move(changed), stored).notice;
}

// Current students and evaluations are reported with their counts first. Only when both are zero
// are past students, attendance sessions and attendance records checked, and any of those points
// to archiving instead. For example, 2 students and 0 evaluations gives "… contient 2 élève(s) et
// 0 évaluation(s).".
std::optional<std::string> classDeletionBlocker(Reader& reader, const SchoolClass& schoolClass)
{
    std::int64_t students = countWhere(reader, Student::kTable, "classId", schoolClass.id);
    std::int64_t evaluations = countWhere(reader, "evaluations", "classId", schoolClass.id);
    if (students || evaluations)
        return "Impossible de supprimer " + schoolClass.name + " : la classe contient " + std::to_string(students)
            + " élève(s) et " + std::to_string(evaluations) + " évaluation(s).";
    // Payments carry no class: they reach one through their student, whose current or past class it is, so
    // the student checks keep every fee basis in place.
    if (countWhere(reader, Student::kTable, "pastClassIds", schoolClass.id)
        || countWhere(reader, "attendanceSessions", "classId", schoolClass.id)
        || countWhere(reader, "attendance", "classId", schoolClass.id))
        return "Cette classe a un historique (anciens élèves, paiements ou présences) : archivez-la plutôt que de "
               "la supprimer.";
    return std::nullopt;
}

// The class's subjects and fee schedules are deleted in the same transaction before the class
// itself. Only the class deletion carries an audit description.
std::string deleteClass(Context& ctx, const std::string& classId)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    SchoolClass schoolClass = requireClass(tx, classId);
    if (auto blocker = classDeletionBlocker(tx, schoolClass))
        throw StateError(*blocker);
    for (const auto& classSubject : findRecords<ClassSubject>(tx, "classId", classId))
        deleteRecord(ctx, ClassSubject::kTable, classSubject.id);
    for (const auto& schedule : findRecords<FeeSchedule>(tx, "classId", classId))
        deleteRecord(ctx, FeeSchedule::kTable, schedule.id);
    std::string summary = "Classe " + schoolClass.name + " supprimée";
    deleteRecord(ctx, SchoolClass::kTable, classId, { { "class.delete", "class", classId, summary } });
    tx.commit();
    return summary + ".";
}

SavedRecord createSubject(Context& ctx, const SubjectInput& input)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    Subject subject;
    subject.id = newUuid(ctx.store.random());
    return saveSubject(ctx, tx, subjectFromInput(std::move(subject), input), true);
}

SavedRecord updateSubject(Context& ctx, const std::string& subjectId, const SubjectInput& input)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    return saveSubject(ctx, tx, subjectFromInput(requireSubject(tx, subjectId), input), false);
}

// A subject taught in any class cannot be deleted, whatever the year.
std::optional<std::string> subjectDeletionBlocker(Reader& reader, const Subject& subject)
{
    if (countWhere(reader, ClassSubject::kTable, "subjectId", subject.id))
        return "Impossible de supprimer " + subject.name + " : la matière est enseignée dans au moins une classe.";
    return std::nullopt;
}

std::string deleteSubject(Context& ctx, const std::string& subjectId)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    Subject subject = requireSubject(tx, subjectId);
    if (auto blocker = subjectDeletionBlocker(tx, subject))
        throw StateError(*blocker);
    std::string summary = "Matière " + subject.name + " supprimée";
    deleteRecord(ctx, Subject::kTable, subjectId, { { "subject.delete", "subject", subjectId, summary } });
    tx.commit();
    return summary + ".";
}

// An empty id and an unknown subject give the same refusal. Each class and subject pair may exist
// only once. An empty teacher id means no teacher, and checkTeacher runs with no previous teacher.
// The audit reads, for example, "Maths ajoutée à 6e A (coef. 4)".
std::string addClassSubject(Context& ctx, const std::string& classId, const std::string& subjectId,
    std::int64_t coefficient, const std::optional<std::string>& teacherId)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    SchoolClass schoolClass = requireClass(tx, classId);
    auto subject = subjectId.empty() ? std::nullopt : getRecord<Subject>(tx, subjectId);
    if (!subject)
        throw UserError("Choisissez une matière.");
    if (coefficient < 1 || coefficient > 20)
        throw UserError(kCoefficientRange);
    if (!tx.whereTuple(ClassSubject::kTable, { "classId", "subjectId" }, { classId, subjectId }).empty())
        throw UserError("Cette matière est déjà enseignée dans cette classe.");
    std::optional<std::string> teacher = teacherId && !teacherId->empty() ? teacherId : std::nullopt;
    checkTeacher(tx, teacher, std::nullopt);

    ClassSubject classSubject;
    classSubject.id = newUuid(ctx.store.random());
    classSubject.classId = classId;
    classSubject.subjectId = subjectId;
    classSubject.coefficient = coefficient;
    classSubject.teacherId = teacher;
    std::string added = subject->name + " ajoutée à " + schoolClass.name;
    saveRecord(ctx, classSubject,
        { { "class.subject_add", "class", classId, added + " (coef. " + std::to_string(coefficient) + ")" } });
    tx.commit();
    return added + ".";
}

// Returns false without raising when the entry is not one or two digits, falls outside 1 to 20, or
// equals the current coefficient; true means the change was saved. The length limit also keeps
// std::stoi within range. "05" gives 5, while "21", " 4" and "" return false. The permission check
// comes before the input is parsed.
bool updateCoefficient(Context& ctx, const std::string& classSubjectId, const std::string& entered)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    bool digits = !entered.empty() && entered.size() <= 2
        && std::all_of(entered.begin(), entered.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        return false;
    std::int64_t coefficient = std::stoi(entered);
    if (coefficient < 1 || coefficient > 20)
        return false;
    Tx tx(ctx.store);
    ClassSubject classSubject = requireClassSubject(tx, classSubjectId);
    std::int64_t old = classSubject.coefficient;
    if (coefficient == old)
        return false;
    // The class and subject are required here only to word the audit, for example "Maths (6e A) :
    // coefficient 3 → 4".
    SchoolClass schoolClass = requireClass(tx, classSubject.classId);
    Subject subject = requireSubject(tx, classSubject.subjectId);
    classSubject.coefficient = coefficient;
    saveRecord(ctx, classSubject,
        { { "class.subject_update", "class", schoolClass.id,
            subject.name + " (" + schoolClass.name + ") : coefficient " + std::to_string(old) + " → "
                + std::to_string(coefficient) } });
    tx.commit();
    return true;
}

// Counts evaluations of this class for this subject only; evaluations of other subjects in the
// class do not block the removal.
std::optional<std::string> classSubjectRemovalBlocker(Reader& reader, const ClassSubject& classSubject)
{
    std::int64_t evaluations = reader.count(
        Query { "evaluations" }.eq("classId", classSubject.classId).eq("subjectId", classSubject.subjectId));
    if (evaluations)
        return "Impossible de retirer cette matière : " + std::to_string(evaluations)
            + " évaluation(s) existent déjà pour cette classe.";
    return std::nullopt;
}

std::string removeClassSubject(Context& ctx, const std::string& classSubjectId)
{
    requirePermission(ctx.actor.role, "pedagogy.edit");
    Tx tx(ctx.store);
    ClassSubject classSubject = requireClassSubject(tx, classSubjectId);
    if (auto blocker = classSubjectRemovalBlocker(tx, classSubject))
        throw StateError(*blocker);
    // Unlike updateCoefficient, missing names do not refuse the removal: the summary falls back to
    // "Matière" and "la classe".
    auto subject = getRecord<Subject>(tx, classSubject.subjectId);
    auto schoolClass = getRecord<SchoolClass>(tx, classSubject.classId);
    std::string summary
        = (subject ? subject->name : "Matière") + " retirée de " + (schoolClass ? schoolClass->name : "la classe");
    deleteRecord(ctx, ClassSubject::kTable, classSubjectId,
        { { "class.subject_remove", "class", classSubject.classId, summary } });
    tx.commit();
    return summary + ".";
}

// The user and the year must both exist. Archived classes and classes outside the actor's scope
// are skipped.
MyClasses myClasses(Reader& reader, const Actor& actor, const std::string& yearId)
{
    requirePermission(actor.role, "my_classes.view");
    auto user = getRecord<User>(reader, actor.id);
    if (!user)
        throw NotFoundError("Utilisateur introuvable.");
    auto year = getRecord<SchoolYear>(reader, yearId);
    if (!year)
        throw NotFoundError("Année scolaire introuvable.");

    MyClasses out;
    // The teacher's own scope, whatever the role, since the page lists only the classes entrusted to them.
    auto scope = classScope(reader, actor.id, storedText(Role::Enseignant));
    std::vector<std::string> subjectNames;
    bool allNursery = true, allEarly = true;
    for (const auto& schoolClass : classesOfYear(reader, yearId)) {
        if (schoolClass.archived.value_or(false) || !inScope(scope, schoolClass.id))
            continue;
        MyClass row;
        row.schoolClass = schoolClass;
        row.cycleText = cycleLabel(schoolClass.cycle) + (schoolClass.room ? " · " + *schoolClass.room : "");
        if (schoolClass.mainTeacherId == actor.id)
            row.mainTeacherBadge = isEarlyCycle(schoolClass.cycle) ? "Titulaire" : "Professeur principal";
        row.studentCount = activeStudentCount(reader, schoolClass.id);
        row.studentCountText = fmt::count(row.studentCount, "élève");
        std::string taught;
        // Only the subjects assigned to the actor are listed. A class where he teaches none shows
        // "Toutes les matières", and every taught subject name joins subjectNames once, in
        // first-seen order.
        for (const auto& [classSubject, subject] : classSubjectsOf(reader, schoolClass.id)) {
            if (classSubject.teacherId != actor.id)
                continue;
            taught += (taught.empty() ? "" : ", ") + subject.name;
            if (std::find(subjectNames.begin(), subjectNames.end(), subject.name) == subjectNames.end())
                subjectNames.push_back(subject.name);
        }
        row.subjectsText = taught.empty() ? "Toutes les matières" : taught;
        // Both flags start true, so they mean something only when at least one class was kept; the
        // role choice below tests for that explicitly.
        allNursery = allNursery && schoolClass.cycle == "maternelle";
        allEarly = allEarly && isEarlyCycle(schoolClass.cycle);
        out.studentTotal += row.studentCount;
        out.classes.push_back(std::move(row));
    }

    std::string taughtNames;
    for (const auto& name : subjectNames)
        taughtNames += (taughtNames.empty() ? "" : ", ") + name;
    // A stored subject label takes precedence. Otherwise, only nursery classes give the monitor
    // title by civility, only early-cycle classes give "Enseignant du primaire", and anything else
    // gives the taught subject names, or "—" when there are none.
    if (user->subjectLabel && !user->subjectLabel->empty())
        out.roleDescription = *user->subjectLabel;
    else if (!out.classes.empty() && allNursery)
        out.roleDescription = user->civility == "M." ? "Moniteur de maternelle" : "Monitrice de maternelle";
    else if (!out.classes.empty() && allEarly)
        out.roleDescription = "Enseignant du primaire";
    else
        out.roleDescription = taughtNames.empty() ? "—" : taughtNames;

    out.heading = user->civility + " " + user->firstName + " " + user->lastName + " · " + out.roleDescription
        + " · Année " + year->label;
    out.classesCaption
        = fmt::count(static_cast<std::int64_t>(out.classes.size()), "salle") + " sous votre responsabilité";
    out.subjectsFigure = taughtNames.empty() ? out.roleDescription : taughtNames;
    // Both links depend only on the actor's role permissions.
    out.gradesLink = hasPermission(actor.role, "grades.enter_own");
    out.attendanceLink = hasPermission(actor.role, "attendance.edit");
    return out;
}

}
