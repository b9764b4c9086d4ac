/*
 * Runs the grade-entry grid of one evaluation and its dialogs. select resolves the class, subject,
 * term and evaluation from the query, falling back step by step. pageData turns that Selection
 * into template data: selectors, rights, banners, rows, conflicts, footer and sync state. The grid
 * writes through postCells and postPaste, both of which go through writeGroup; postFooter
 * recomputes the footer from texts typed but not yet saved. Handlers that write first read in a
 * ReadTx scope that closes before exchange.context() is used.
 */
#include "ui/assessment/assessment_screens.h"

#include "assessment/evaluations.h"
#include "assessment/grades.h"
#include "assessment/grading.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/permissions.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "structure/context.h"
#include "students/students.h"
#include "sync/sync_engine.h"
#include "ui/app.h"
#include "ui/components/date_input.h"
#include "ui/settings/sync_state.h"

#include <algorithm>
#include <map>
#include <set>

namespace moranda::ui {

namespace {

// Permission keys the router gets for most entry routes; reopening uses grades.reopen instead.
const std::vector<std::string> kEntryKeys { "grades.enter_own", "grades.enter_all" };

// "1 note invalide", "2 notes invalides": the noun and its adjective agree with the count.
std::string agreed(std::int64_t n, const std::string& noun, const std::string& adjective = {})
{
    std::string s = n > 1 ? "s" : "";
    return std::to_string(n) + " " + noun + s + (adjective.empty() ? "" : " " + adjective + s);
}

// The same address as the follow-up page builds: the grid for a class and subject, with the
// evaluation preselected when given.
std::string address(const std::string& classId, const std::string& subjectId, const std::string& evaluationId = {})
{
    std::string out = "/notes/saisie?classe=" + text::urlEncode(classId) + "&matiere=" + text::urlEncode(subjectId);
    if (!evaluationId.empty())
        out += "&evaluation=" + text::urlEncode(evaluationId);
    return out;
}

// What the screen shows a stored grade as: the text put back in the cell to edit it (the code letter, the mark
// with its comma), and, out of the cell, the mark or the code's small label.
std::string entryText(const GradeValue& grade)
{
    if (grade.code)
        return *grade.code;
    if (grade.value)
        return fmt::mark(*grade.value);
    return "";
}

// entry is the editable text. display is set only for a mark, codeLabel only for a code, and
// unjustified only when the code is "N".
Json cellJson(const std::string& studentId, const GradeValue& grade)
{
    return { { "student", studentId }, { "entry", entryText(grade) }, { "display", grade.value ? fmt::mark(*grade.value) : "" },
        { "codeLabel", grade.code ? gradeCodeLabel(*grade.code) : "" }, { "unjustified", grade.code == std::optional<std::string>("N") } };
}

// A bare JSON answer for the grid's script; the status keeps Response's default.
Response json(const Json& body)
{
    Response response;
    response.contentType = "application/json";
    response.body = body.dump();
    return response;
}

// What the screen works on: the user's class subjects, the chosen one, its period and its evaluations.
struct Selection {
    // select fills these fields in order and stops at the first that cannot be found, so once a
    // field is empty every later field is empty too.
    std::optional<SchoolYear> year;
    std::vector<Assignment> assignments;
    std::optional<Assignment> current;
    std::optional<Term> term;
    std::vector<Evaluation> evaluations;
    std::optional<Evaluation> evaluation;
};

Selection select(Exchange& exchange, Reader& reader, const std::string& classId, const std::string& subjectId,
    const std::string& evaluationId)
{
    Selection s;
    auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
    s.year = context.year;
    if (!s.year)
        return s;
    s.assignments = assignmentsFor(reader, exchange.app.session().actor(), s.year->id);
    if (s.assignments.empty())
        return s;
    // Falls back in three steps: the assignment for both class and subject, else the first one in
    // that class, else the first of all. A known class with an unknown subject therefore opens
    // that class's first subject.
    auto inClass = [&](const Assignment& a) { return a.schoolClass.id == classId; };
    auto chosen = std::find_if(s.assignments.begin(), s.assignments.end(),
        [&](const Assignment& a) { return inClass(a) && a.subject.id == subjectId; });
    if (chosen == s.assignments.end())
        chosen = std::find_if(s.assignments.begin(), s.assignments.end(), inClass);
    if (chosen == s.assignments.end())
        chosen = s.assignments.begin();
    s.current = *chosen;
    s.term = termFor(context, s.current->schoolClass.cycle);
    if (!s.term)
        return s;
    s.evaluations = evaluationsOf(reader, s.current->schoolClass.id, s.current->subject.id, s.term->id);
    // The evaluation named, if it is in this list; otherwise the last one in the list, or none
    // when the list is empty.
    auto found = std::find_if(s.evaluations.begin(), s.evaluations.end(), [&](const Evaluation& e) { return e.id == evaluationId; });
    if (found != s.evaluations.end())
        s.evaluation = *found;
    else if (!s.evaluations.empty())
        s.evaluation = s.evaluations.back();
    return s;
}

// The evaluation a request names, with the rights of the user on it; NotFoundError when it does not exist.
Evaluation evaluationOf(Reader& reader, const std::string& id)
{
    return requireRecord<Evaluation>(reader, id, "Évaluation introuvable.");
}

// One evaluation's column: the class roster, whose order gives the row numbers; the stored grades
// keyed by student id; and the latest updatedAt among them.
struct Column {
    std::vector<Student> roster;
    std::map<std::string, GradeValue> grades;
    std::optional<std::string> newest;
};

Column columnOf(Reader& reader, const Evaluation& evaluation)
{
    Column column;
    column.roster = classRoster(reader, evaluation.classId);
    for (const auto& grade : gradesOf(reader, evaluation.id)) {
        column.grades[grade.studentId] = gradeValueOf(grade);
        // Keeps the greatest updatedAt; it stays empty when the evaluation has no grade.
        if (!column.newest || grade.meta.updatedAt > *column.newest)
            column.newest = grade.meta.updatedAt;
    }
    return column;
}

// The footer of the grid: counts, average, histogram, the first invalid cell, and the validation button with
// the reason it is held back. `invalid` maps a student to the message of the text typed in his cell.
Json footerData(Reader& reader, const Actor& actor, const Evaluation& evaluation, const Column& column,
    const std::map<std::string, std::string>& invalid)
{
    std::vector<ColumnRow> rows;
    std::optional<std::pair<std::size_t, std::string>> firstInvalid;
    // Rows follow the roster, and a student without a grade counts as an empty value. The first
    // invalid text found supplies its 0-based row and message.
    for (std::size_t i = 0; i < column.roster.size(); ++i) {
        const auto& id = column.roster[i].id;
        auto bad = invalid.find(id);
        auto stored = column.grades.find(id);
        rows.push_back({ stored == column.grades.end() ? GradeValue {} : stored->second, bad != invalid.end() });
        if (bad != invalid.end() && !firstInvalid)
            firstInvalid.emplace(i, bad->second);
    }
    ColumnStats stats = columnStats(rows, evaluation.maxScore);
    auto markOr = [](const std::optional<std::int64_t>& v) { return v ? fmt::mark(*v) : std::string(fmt::kDash); };
    std::string line = "Saisies " + std::to_string(stats.entered) + "/" + std::to_string(stats.total) + " · Moyenne "
        + (stats.average ? fmt::markFixed(*stats.average, 1) : std::string(fmt::kDash)) + " (sur "
        + std::to_string(stats.valueCount) + ") · Max " + markOr(stats.max) + " · Min " + markOr(stats.min) + " · < 10 : "
        + agreed(stats.below10, "élève");
    // Bars are scaled so the largest bucket is 24 high. Counts 3, 12 and 6 give heights 6, 24 and
    // 12 (integer division). When all counts are zero, every height is zero and nothing is
    // divided.
    std::int64_t largest = *std::max_element(std::begin(stats.buckets), std::end(stats.buckets));
    Json bars = Json::array();
    std::string distribution = "Répartition : ";
    for (int i = 0; i < 5; ++i) {
        bars.push_back({ { "label", kBucketLabels[i] }, { "count", stats.buckets[i] },
            { "height", largest ? stats.buckets[i] * 24 / largest : 0 } });
        distribution += std::string(i ? ", " : "") + kBucketLabels[i] + " : " + std::to_string(stats.buckets[i]);
    }
    Json data = { { "line", line }, { "bars", bars }, { "distribution", distribution }, { "evaluation", evaluation.id } };
    if (firstInvalid)
        data["invalid"] = { { "text", agreed(stats.invalid, "note", "invalide") + " — ligne " + std::to_string(firstInvalid->first + 1)
                                 + " : " + firstInvalid->second },
            { "row", firstInvalid->first } };
    EntryRights rights = entryRights(reader, actor, evaluation);
    // The button exists only for a user who may enter marks, on an unvalidated evaluation that is
    // not locked. The first held reason, in the order invalid, missing, empty class, disables it.
    if (rights.mayEnter && !rights.validated && !rights.locked()) {
        std::string held;
        if (stats.invalid)
            held = agreed(stats.invalid, "note", "invalide") + " : corrigez avant de valider";
        else if (stats.missing)
            held = agreed(stats.missing, "note", "manquante") + " : complétez ou marquez les absents";
        else if (stats.total == 0)
            held = "La classe n'a aucun élève.";
        data["validate"] = { { "held", held }, { "disabled", !held.empty() } };
    }
    return data;
}

// The cells a page sends, each "<student id>:<text>" in one field: repeated identical fields (two cleared
// marks) would otherwise be read as one.
std::vector<std::pair<std::string, std::string>> postedCells(const Request& request)
{
    std::vector<std::pair<std::string, std::string>> out;
    // A field without ':' is dropped. The split is at the first ':', so "s4:a:b" gives student
    // "s4" and text "a:b".
    for (const auto& field : request.formValues("note")) {
        auto colon = field.find(':');
        if (colon != std::string::npos)
            out.emplace_back(field.substr(0, colon), field.substr(colon + 1));
    }
    return out;
}

// The error message of each posted text that parseCell finds invalid, keyed by student; valid
// texts are left out. Only postFooter uses it, before anything is saved.
std::map<std::string, std::string> invalidCells(const Request& request, std::int64_t maxScore)
{
    std::map<std::string, std::string> out;
    for (const auto& [student, text] : postedCells(request)) {
        auto parsed = parseCell(text, maxScore);
        if (parsed.kind == ParsedCell::Kind::Invalid)
            out[student] = parsed.message;
    }
    return out;
}

// Gives an empty name when the user is unknown, so the validation banner leaves out its "par"
// clause.
std::string userName(Reader& reader, const std::string& id)
{
    auto user = getRecord<User>(reader, id);
    return user ? fmt::formalName(user->civility, user->lastName) : std::string();
}

// "Enregistré sur ce poste", "Hors ligne · 3 notes à synchroniser" …
std::string syncChip(Exchange& exchange, Reader& reader)
{
    // Unconfigured and syncing states answer at once. Otherwise, online with nothing pending reads
    // as synchronized, and the count of grade rows waiting in the outbox chooses between the two
    // offline texts.
    auto status = exchange.app.sync().status();
    if (status.state == SyncState::Unconfigured)
        return "Enregistré sur ce poste";
    if (status.state == SyncState::Syncing)
        return "Synchronisation…";
    Query pending;
    pending.table = "outbox";
    pending.eq("table", "grades");
    std::int64_t grades = reader.count(pending);
    if (status.state == SyncState::Online && status.pending == 0)
        return "En ligne · Synchronisé";
    if (grades > 0)
        return "Hors ligne · " + agreed(grades, "note") + " à synchroniser";
    return "Hors ligne · Enregistré sur ce poste";
}

// The marks of the evaluation on which the school server found a conflict with another workstation, waiting
// for someone to choose the one to keep.
std::vector<Json> gradeConflicts(Reader& reader, const std::string& evaluationId)
{
    Query query;
    query.table = "conflicts";
    // A grade conflict's key is the evaluation id, then ':', then the student id (conflictsDialog
    // splits it the same way), so this prefix selects the conflicts of one evaluation.
    query.eq("table", Grade::kTable).prefix("key", evaluationId + ":");
    return reader.select(query);
}

// The strip above the grid: how many marks are in conflict, and who may settle them.
Json conflictStrip(Reader& reader, const Actor& actor, const Evaluation& evaluation)
{
    // Null when nothing is in conflict. Whether the conflicts can be settled is asked of the first
    // one only.
    auto conflicts = gradeConflicts(reader, evaluation.id);
    if (conflicts.empty())
        return nullptr;
    auto n = conflicts.size();
    return { { "message",
                 n == 1 ? std::string("1 note a été modifiée sur un autre poste pendant que vous étiez hors ligne.")
                        : std::to_string(n) + " notes ont été modifiées sur un autre poste pendant que vous étiez hors ligne." },
        { "canSettle", mayResolveConflict(reader, actor, conflicts.front()) }, { "evaluation", evaluation.id } };
}

Json pageData(Exchange& exchange, Reader& reader, const Selection& s, bool correction)
{
    const Actor actor = exchange.app.session().actor();
    Json data = Json::object();
    // Past these two checks, year, assignments, current and term are all set. select leaves term
    // empty only when current is set, and leaves current empty only when there is no year or no
    // assignment.
    if (!s.year || (s.current && !s.term)) {
        data["noPeriod"] = true;
        return data;
    }
    if (s.assignments.empty()) {
        data["noAssignment"] = true;
        return data;
    }
    const auto& current = *s.current;
    Json classes = Json::array(), subjects = Json::array();
    std::set<std::string> seen;
    // Classes are listed once each, in first-seen order; subjects are listed only for the current
    // class.
    for (const auto& a : s.assignments) {
        if (seen.insert(a.schoolClass.id).second)
            classes.push_back({ { "value", a.schoolClass.id }, { "label", a.schoolClass.name },
                { "selected", a.schoolClass.id == current.schoolClass.id } });
        if (a.schoolClass.id == current.schoolClass.id)
            subjects.push_back({ { "value", a.subject.id }, { "label", a.subject.name }, { "selected", a.subject.id == current.subject.id } });
    }
    bool mayEnter = mayEnterFor(reader, actor, current.schoolClass.id, current.subject.id);
    bool canReopen = hasPermission(actor.role, "grades.reopen");
    // A closed term locks entry, except for a user with grades.reopen.
    bool locked = s.term->closed && !canReopen;
    Json evaluations = Json::array();
    for (const auto& e : s.evaluations)
        evaluations.push_back({ { "value", e.id }, { "label", e.label + " — " + s.term->label + (e.status == "validee" ? " · validée" : "") },
            { "selected", s.evaluation && e.id == s.evaluation->id } });
    data["hasSelectors"] = true;
    data["classes"] = classes;
    data["subjects"] = subjects;
    data["evaluations"] = evaluations;
    data["classId"] = current.schoolClass.id;
    data["subjectId"] = current.subject.id;
    data["canCreate"] = mayEnter && !locked;
    data["newEvaluation"] = "/notes/saisie/nouvelle?classe=" + text::urlEncode(current.schoolClass.id) + "&matiere="
        + text::urlEncode(current.subject.id);
    if (s.term->closed)
        data["closed"] = locked ? "La saisie est fermée pour cette période."
                                : "La période est close : vous modifiez des notes en tant que directeur.";
    if (!s.evaluation) {
        data["noEvaluation"] = { { "line", current.subject.name + " · " + current.schoolClass.name + " · " + s.term->label } };
        return data;
    }
    const Evaluation& evaluation = *s.evaluation;
    GradingScheme scheme = gradingScheme(loadSettings(reader));
    bool validated = evaluation.status == "validee";
    // Editable when the user may enter, the term is not locked, and the evaluation is either a
    // draft or opened in correction mode by a reopener. A validated evaluation stays read-only for
    // a teacher, and for a director without correction=1.
    bool editable = mayEnter && !locked && (!validated || (canReopen && correction));
    auto column = columnOf(reader, evaluation);
    auto pending = pendingRequest(reader, evaluation.id);

    data["evaluation"] = { { "id", evaluation.id }, { "label", evaluation.label }, { "maxScore", evaluation.maxScore },
        { "status", validated ? "Validée" : "Brouillon" }, { "validated", validated } };
    data["caption"] = "Notée sur " + std::to_string(evaluation.maxScore) + " · Coefficient dans la moyenne : ×"
        + std::to_string(evaluation.kind == "composition" ? scheme.compositionWeight : scheme.devoirWeight) + " · Date : "
        + fmt::dateShort(evaluation.date) + " · Coefficient de la matière : " + std::to_string(current.classSubject.coefficient);
    data["editable"] = editable;
    if (validated) {
        std::string banner = "Saisie validée";
        // The first 10 characters of validatedAt are used as the date and the whole value as the
        // time.
        if (evaluation.validatedAt)
            banner += " le " + fmt::dateShort(evaluation.validatedAt->substr(0, 10)) + " à " + fmt::time(*evaluation.validatedAt);
        if (evaluation.validatedBy) {
            auto name = userName(reader, *evaluation.validatedBy);
            if (!name.empty())
                banner += " par " + name;
        }
        banner += ". ";
        banner += canReopen ? "La Direction peut corriger une note sans rouvrir la saisie." : "Toute modification doit être demandée au directeur.";
        if (pending)
            banner += " Demande de modification envoyée le " + fmt::dateShort(pending->meta.updatedAt.substr(0, 10)) + " à "
                + fmt::time(pending->meta.updatedAt) + ".";
        data["validatedBanner"] = banner;
        // Reopeners who may enter get a link that toggles correction mode: it adds &correction=1,
        // or drops it when the mode is already on.
        if (canReopen && mayEnter && !locked) {
            data["correction"] = correction;
            data["correctionLink"] = address(current.schoolClass.id, current.subject.id, evaluation.id) + (correction ? "" : "&correction=1");
            data["canReopen"] = true;
        }
        // Teachers who may enter but cannot reopen are offered a correction request instead, along
        // with whether one is already pending.
        if (mayEnter && !canReopen) {
            data["canRequest"] = true;
            data["requestPending"] = pending.has_value();
        }
    } else if (!mayEnter) {
        data["readOnly"] = "Consultation seule : cette matière est attribuée à un autre enseignant.";
    }
    // Deleting is offered only when every stored GradeValue reports empty.
    bool empty = std::none_of(column.grades.begin(), column.grades.end(), [](const auto& g) { return !g.second.empty(); });
    data["canDelete"] = empty && (canReopen || mayEnter);

    Json rows = Json::array();
    for (std::size_t i = 0; i < column.roster.size(); ++i) {
        const auto& student = column.roster[i];
        auto stored = column.grades.find(student.id);
        Json row = cellJson(student.id, stored == column.grades.end() ? GradeValue {} : stored->second);
        // Row numbers are 1-based and padded to two digits: row 0 shows "01" and row 9 shows "10".
        row["number"] = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        row["row"] = i;
        row["matricule"] = student.matricule;
        row["name"] = displayName(student);
        rows.push_back(row);
    }
    data["rows"] = rows;
    data["conflicts"] = conflictStrip(reader, actor, evaluation);
    // The first footer flags no invalid text, since nothing has been typed yet.
    data["footer"] = footerData(reader, actor, evaluation, column, {});
    // The last change relative to now, or empty when the evaluation has no grade.
    data["saved"] = column.newest ? "Dernière modification " + fmt::relative(*column.newest, exchange.app.clock().nowMs()) : "";
    data["sync"] = syncChip(exchange, reader);
    data["writeAddress"] = "/notes/saisie/ecrire";
    return data;
}

Response entryPage(Exchange& exchange)
{
    const auto& request = exchange.request;
    ReadTx reader(exchange.app.store());
    auto s = select(exchange, reader, request.queryValue("classe"), request.queryValue("matiere"), request.queryValue("evaluation"));
    // Correction mode needs correction=1 exactly.
    Json data = pageData(exchange, reader, s, request.queryValue("correction") == "1");
    // The class's cycle becomes focusCycle; it is empty without a current assignment.
    std::string cycle = s.current ? s.current->schoolClass.cycle : std::string();
    return exchange.page(Page { .title = "Saisie des notes", .view = "assessment/grade_entry", .data = data,
        .showContext = true, .focusCycle = cycle, .collapsed = true });
}

// Writes one change group typed, pasted or undone; every text is read here, none is trusted from the page.
Json writeGroup(Exchange& exchange, const Evaluation& evaluation, const std::vector<std::string>& students,
    const std::vector<std::string>& texts)
{
    std::vector<GradeChange> changes;
    Json invalid = Json::array();
    // Pairs students and texts by index and stops at the shorter list.
    for (std::size_t i = 0; i < students.size() && i < texts.size(); ++i) {
        auto parsed = parseCell(texts[i], evaluation.maxScore);
        if (parsed.kind == ParsedCell::Kind::Invalid)
            invalid.push_back({ { "student", students[i] }, { "message", parsed.message } });
        else
            changes.push_back({ students[i], parsed.grade });
    }
    // One invalid text means nothing is written. The answer lists every invalid cell and repeats
    // the first message.
    if (!invalid.empty())
        return { { "ok", false }, { "invalid", invalid }, { "message", invalid.front()["message"] } };
    auto ctx = exchange.context();
    std::vector<AppliedChange> applied;
    try {
        applied = writeGrades(ctx, evaluation.id, changes);
    } catch (const UserError& refused) {
        std::string message = refused.what();
        // A refusal with an empty message gets a generic one.
        return { { "ok", false }, { "message", message.empty() ? "Impossible d'enregistrer la note." : message } };
    }
    Json cells = Json::array(), group = Json::array();
    // cells redraw the grid, and group holds each change's text before and after the write.
    for (const auto& change : applied) {
        cells.push_back(cellJson(change.studentId, change.next));
        group.push_back({ { "student", change.studentId }, { "previous", entryText(change.previous) }, { "next", entryText(change.next) } });
    }
    return { { "ok", true }, { "cells", cells }, { "group", group }, { "savedAt", exchange.app.clock().nowMs() } };
}

// Fields every evaluation dialog shares. back is the grid with this evaluation selected, where a
// successful form returns.
Json dialogBase(Reader& reader, const Evaluation& evaluation)
{
    return { { "evaluation", evaluation.id }, { "title", evaluationTitle(reader, evaluation) },
        { "back", address(evaluation.classId, evaluation.subjectId, evaluation.id) } };
}

Json validateDialog(Reader& reader, const Evaluation& evaluation, const Request&)
{
    Json data = dialogBase(reader, evaluation);
    auto term = getRecord<Term>(reader, evaluation.termId);
    auto subject = getRecord<Subject>(reader, evaluation.subjectId);
    data["heading"] = "Valider les notes de " + (subject ? subject->name : std::string("Matière")) + " — " + evaluation.label + " "
        + (term ? termCode(*term) : std::string());
    auto column = columnOf(reader, evaluation);
    // No row is flagged invalid here, so the summary reflects stored grades only, e.g. "30 élèves
    // · 27 notes · 3 absents". The dispensé count appears only when it is non-zero.
    std::vector<ColumnRow> rows;
    for (const auto& student : column.roster) {
        auto stored = column.grades.find(student.id);
        rows.push_back({ stored == column.grades.end() ? GradeValue {} : stored->second, false });
    }
    auto stats = columnStats(rows, evaluation.maxScore);
    std::string line = agreed(stats.total, "élève") + " · " + agreed(stats.valueCount, "note") + " · " + agreed(stats.absents, "absent");
    if (stats.exempt)
        line += " · " + agreed(stats.exempt, "dispensé");
    line += " · moyenne " + (stats.average ? fmt::markFixed(*stats.average, 1) : std::string(fmt::kDash));
    data["line"] = line;
    return data;
}

Json historyDialog(Reader& reader, const Evaluation& evaluation, const Request&)
{
    Json data = dialogBase(reader, evaluation);
    Query query;
    query.table = "audit";
    query.eq("entityId", evaluation.id);
    // The total is counted before ordering and paging, so the note can say how many exist beyond
    // the 500 shown.
    std::int64_t total = reader.count(query);
    query.order("at", true).page(500, 0);
    Json entries = Json::array();
    for (const auto& entry : selectRecords<AuditEntry>(reader, query))
        entries.push_back({ { "when", fmt::dateTime(entry.at) }, { "author", entry.userName }, { "summary", entry.summary } });
    data["entries"] = entries;
    data["empty"] = entries.empty();
    if (total > 500)
        data["more"] = "500 dernières modifications affichées sur " + std::to_string(total) + ".";
    return data;
}

Json reopenDialog(Reader& reader, const Evaluation& evaluation, const Request&)
{
    Json data = dialogBase(reader, evaluation);
    data["pending"] = pendingRequest(reader, evaluation.id).has_value();
    return data;
}

Json requestDialog(Reader& reader, const Evaluation& evaluation, const Request& request)
{
    Json data = dialogBase(reader, evaluation);
    // Keeps the typed motif, so a refused request shows the dialog again with it.
    data["reason"] = request.formValue("motif");
    return data;
}

Json plainDialog(Reader& reader, const Evaluation& evaluation, const Request&) { return dialogBase(reader, evaluation); }

// Each action writes through the context and returns the text of the success notice.
std::string validateAction(Context& ctx, const Evaluation& evaluation, const Request&) { return validateEvaluation(ctx, evaluation.id); }

std::string reopenAction(Context& ctx, const Evaluation& evaluation, const Request&) { return reopenEvaluation(ctx, evaluation.id); }

std::string requestAction(Context& ctx, const Evaluation& evaluation, const Request& request)
{
    return requestCorrection(ctx, evaluation.id, request.formValue("motif"));
}

std::string deleteAction(Context& ctx, const Evaluation& evaluation, const Request&) { return deleteEvaluation(ctx, evaluation.id); }

// A dialog about one evaluation: its template, what it shows, and what its form does with the notice it
// gives; a refusal without a message of its own shows `fallback`.
struct EvaluationDialog {
    const char* view;
    // Builds the template data inside a read transaction; submitDialog also calls it before the
    // action, so a refusal can redraw the dialog.
    Json (*data)(Reader&, const Evaluation&, const Request&);
    // Performs the change and returns its notice; null for a dialog that is only shown.
    std::string (*action)(Context&, const Evaluation&, const Request&);
    const char* fallback;
    // After deleting, the evaluation is gone: the subject's grid is shown again without it.
    bool leavesEvaluation = false;
};

const EvaluationDialog kValidateDialog { "assessment/validate", validateDialog, validateAction, "Validation impossible." };
const EvaluationDialog kReopenDialog { "assessment/reopen", reopenDialog, reopenAction, "Réouverture impossible." };
const EvaluationDialog kRequestDialog { "assessment/request", requestDialog, requestAction, "Impossible d'envoyer la demande." };
const EvaluationDialog kDeleteDialog { "assessment/delete", plainDialog, deleteAction, "Suppression impossible.", true };
// History has no action and is routed only through showDialog.
const EvaluationDialog kHistoryDialog { "assessment/history", historyDialog, nullptr, "" };

// The dialog of the evaluation the address names.
std::function<Response(Exchange&)> showDialog(const EvaluationDialog& dialog)
{
    // The lambda keeps a reference to dialog; the dialogs are namespace-scope constants, so they
    // outlive the routes.
    return [&dialog](Exchange& exchange) {
        ReadTx reader(exchange.app.store());
        auto evaluation = evaluationOf(reader, exchange.request.queryValue("evaluation"));
        return exchange.fragment(dialog.view, dialog.data(reader, evaluation, exchange.request));
    };
}

// The dialog's form: on success the page it came from is loaded again with the notice; a refusal shows the
// dialog again with the message.
std::function<Response(Exchange&)> submitDialog(const EvaluationDialog& dialog)
{
    return [&dialog](Exchange& exchange) {
        Json data;
        Evaluation evaluation;
        {
            ReadTx reader(exchange.app.store());
            evaluation = evaluationOf(reader, exchange.request.formValue("evaluation"));
            data = dialog.data(reader, evaluation, exchange.request);
        }
        try {
            auto ctx = exchange.context();
            exchange.notify(dialog.action(ctx, evaluation, exchange.request), Tone::Success);
            // After a deletion the page returns to the subject's grid with no evaluation named;
            // after any other action it returns to back.
            return goTo(exchange.request,
                dialog.leavesEvaluation ? address(evaluation.classId, evaluation.subjectId) : data["back"].get<std::string>());
        } catch (const UserError& refused) {
            std::string message = refused.what();
            data["error"] = message.empty() ? dialog.fallback : message;
            return exchange.fragment(dialog.view, data);
        }
    };
}

// The evaluation a write of marks names; none when it does not exist.
std::optional<Evaluation> postedEvaluation(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    return getRecord<Evaluation>(reader, exchange.request.formValue("evaluation"));
}

const Json kNoEvaluation = { { "ok", false }, { "message", "Évaluation introuvable." } };

// Marks typed in the grid, or a change group undone.
Response postCells(Exchange& exchange)
{
    auto evaluation = postedEvaluation(exchange);
    // A missing evaluation is answered as JSON with ok false, not with an error page.
    if (!evaluation)
        return json(kNoEvaluation);
    std::vector<std::string> students, texts;
    for (const auto& [student, text] : postedCells(exchange.request)) {
        students.push_back(student);
        texts.push_back(text);
    }
    Json answer = writeGroup(exchange, *evaluation, students, texts);
    // A successful undo (annulation=1) gets a notice: "n notes rétablies" for more than one
    // change, "Dernière note annulée" otherwise.
    if (answer["ok"].get<bool>() && exchange.request.formValue("annulation") == "1") {
        auto n = answer["group"].size();
        answer["notice"] = n > 1 ? std::to_string(n) + " notes rétablies" : "Dernière note annulée";
    }
    return json(answer);
}

// A column pasted from a spreadsheet, from the row where it was dropped.
Response postPaste(Exchange& exchange)
{
    const auto& request = exchange.request;
    auto evaluation = postedEvaluation(exchange);
    if (!evaluation)
        return json(kNoEvaluation);
    // eleve lists the grid's student ids in row order; mapping rows index into it.
    auto rows = request.formValues("eleve");
    std::string first = request.formValue("ligne");
    // Only 1 to 5 digits are read, so stoul can neither fail nor overflow. Anything else, empty
    // included, starts at row 0: "7" gives 7 and "12a" gives 0.
    std::size_t firstRow = !first.empty() && first.size() < 6 && first.find_first_not_of("0123456789") == std::string::npos
        ? static_cast<std::size_t>(std::stoul(first)) : 0;
    auto mapping = mapPastedColumn(splitPastedColumn(request.formValue("texte")), firstRow, rows.size(), evaluation->maxScore);
    std::vector<std::string> students, texts;
    // Each mapped grade is turned back into text, so writeGroup parses it like a typed cell.
    for (const auto& assignment : mapping.assignments) {
        students.push_back(rows[assignment.row]);
        texts.push_back(entryText(assignment.grade));
    }
    Json answer = writeGroup(exchange, *evaluation, students, texts);
    // A failed write is returned as it is, without the paste report.
    if (!answer["ok"].get<bool>())
        return json(answer);
    Json rejected = Json::array();
    for (const auto& rejection : mapping.rejected)
        rejected.push_back({ { "student", rows[rejection.row] }, { "raw", rejection.raw }, { "message", rejection.message } });
    answer["rejected"] = rejected;
    answer["notice"] = pasteReport(mapping);
    // Warning tone when some pasted lines were rejected, success otherwise.
    answer["tone"] = mapping.rejected.empty() ? "success" : "warning";
    return json(answer);
}

Response postFooter(Exchange& exchange)
{
    // Footer for texts typed but not saved: counts come from the stored grades, and the posted
    // invalid texts flag their rows.
    ReadTx reader(exchange.app.store());
    auto evaluation = evaluationOf(reader, exchange.request.formValue("evaluation"));
    auto column = columnOf(reader, evaluation);
    auto invalid = invalidCells(exchange.request, evaluation.maxScore);
    return exchange.fragment("assessment/_entry_footer", footerData(reader, exchange.app.session().actor(), evaluation, column, invalid));
}

struct NewEvaluationForm {
    std::string classId;
    std::string subjectId;
    std::string kind;
    std::string date;
    // "20" is used for the first display; a posted form replaces it with its bareme field, even an
    // empty one.
    std::string maxScore = "20";
};

Json newEvaluationDialog(Exchange& exchange, Reader& reader, const NewEvaluationForm& form, bool check)
{
    auto s = select(exchange, reader, form.classId, form.subjectId, {});
    // Without an assignment or a term there is nothing to create, and this is reported as
    // NotFoundError.
    if (!s.current || !s.term)
        throw NotFoundError("Aucune période configurée");
    const auto& subject = s.current->subject;
    bool single = subject.singleGrade.value_or(false);
    bool hasComposition = std::any_of(s.evaluations.begin(), s.evaluations.end(), [](const Evaluation& e) { return e.kind == "composition"; });
    // An empty kind takes proposedKind's suggestion, based on the existing evaluations and the
    // single-grade flag.
    std::string kind = form.kind.empty() ? proposedKind(s.evaluations, single) : form.kind;
    EvaluationInput input { s.current->schoolClass.id, subject.id, s.term->id, kind, form.date, form.maxScore };
    auto problem = evaluationInputProblem(input, s.evaluations, subject);
    std::string label = "Composition";
    if (kind == "devoir") {
        // The next devoir number is above both the count and every existing order. Devoirs with
        // orders 1 and 5 make n become 2, then 6, giving "Devoir 6".
        std::int64_t n = 1;
        for (const auto& e : s.evaluations)
            if (e.kind == "devoir")
                n = std::max(n + 1, e.order + 1);
        label = "Devoir " + std::to_string(n);
    }
    Json data = { { "classId", s.current->schoolClass.id }, { "subjectId", subject.id }, { "subject", subject.name },
        { "devoir", kind == "devoir" }, { "composition", kind == "composition" }, { "devoirDisabled", single },
        { "compositionDisabled", hasComposition }, { "date", dateInput("date", form.date, "nouvelle-date") },
        { "maxScore", form.maxScore }, { "create", "Créer « " + label + " »" } };
    if (problem && check)
        data["problem"] = *problem;
    // The create button is disabled whenever a problem exists; check only decides whether its text
    // is shown.
    data["disabled"] = problem.has_value();
    return data;
}

NewEvaluationForm readNewEvaluation(const Request& request)
{
    NewEvaluationForm form;
    form.classId = request.formValue("classe");
    form.subjectId = request.formValue("matiere");
    form.kind = request.formValue("type");
    form.date = formDate(request, "date");
    form.maxScore = request.formValue("bareme");
    return form;
}

// Each student's mark in conflict, this workstation's beside the other's; refused to whoever may not choose.
Json conflictsDialog(Exchange& exchange, Reader& reader, const Evaluation& evaluation)
{
    auto conflicts = gradeConflicts(reader, evaluation.id);
    Json data = dialogBase(reader, evaluation);
    Json rows = Json::array();
    for (const auto& conflict : conflicts) {
        // One conflict the user may not settle refuses the whole dialog with PermissionError.
        if (!mayResolveConflict(reader, exchange.app.session().actor(), conflict))
            throw PermissionError("Ce conflit ne peut être tranché que par l’enseignant de la classe, le directeur ou l’admin.");
        auto key = conflict.value("key", "");
        // The student id is whatever follows the first ':' of the key.
        auto student = getRecord<Student>(reader, key.substr(key.find(':') + 1));
        auto [mine, theirs] = gradeConflictSides(reader, conflict);
        rows.push_back({ { "id", conflict.value("id", "") }, { "name", student ? displayName(*student) : std::string("Élève") },
            { "local", "Ce poste : " + mine }, { "remote", "Autre poste : " + theirs } });
    }
    data["rows"] = rows;
    return data;
}

Response conflictsScreen(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto evaluation = evaluationOf(reader, exchange.request.queryValue("evaluation"));
    return exchange.fragment("assessment/conflicts", conflictsDialog(exchange, reader, evaluation));
}

// Keeps, for every student chosen, the mark of this workstation or the other's, all in one transaction.
Response postConflictChoices(Exchange& exchange)
{
    Json data;
    std::vector<std::pair<std::string, std::string>> choices;
    {
        ReadTx reader(exchange.app.store());
        auto evaluation = evaluationOf(reader, exchange.request.formValue("evaluation"));
        // Building the dialog checks the right to settle every conflict before anything is
        // written.
        data = conflictsDialog(exchange, reader, evaluation);
        for (const auto& row : data["rows"]) {
            auto id = row["id"].get<std::string>();
            auto choice = exchange.request.formValue("choix-" + id);
            // Only conflicts shown and answered with local or remote are kept; the others stay
            // unresolved.
            if (choice == "local" || choice == "remote")
                choices.emplace_back(id, choice);
        }
    }
    try {
        if (choices.empty())
            throw UserError("Choisissez la note à garder pour au moins un élève.");
        auto ctx = exchange.context();
        // All choices share one Tx. commit runs only after every resolveConflict has returned, and
        // a UserError skips it.
        Tx tx(ctx.store);
        for (const auto& [id, choice] : choices)
            resolveConflict(ctx, id, choice);
        tx.commit();
    } catch (const UserError& refused) {
        data["error"] = refused.what();
        return exchange.fragment("assessment/conflicts", data);
    }
    // Runs only after a commit: the sync counters are refreshed and a sync run is requested.
    exchange.app.sync().refreshCounters();
    exchange.app.sync().requestRun();
    auto n = choices.size();
    exchange.notify(n == 1 ? std::string("Conflit résolu.") : std::to_string(n) + " conflits résolus.", Tone::Success);
    return goTo(exchange.request, data["back"].get<std::string>());
}

Response newEvaluationScreen(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    NewEvaluationForm form;
    form.classId = exchange.request.queryValue("classe");
    form.subjectId = exchange.request.queryValue("matiere");
    // The dialog opens with today's date and the default scale of 20.
    form.date = exchange.app.clock().today();
    return exchange.fragment("assessment/new_evaluation", newEvaluationDialog(exchange, reader, form, true));
}

Response postNewEvaluationCheck(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    return exchange.fragment("assessment/_new_evaluation_check", newEvaluationDialog(exchange, reader, readNewEvaluation(exchange.request), true));
}

Response postNewEvaluation(Exchange& exchange)
{
    auto form = readNewEvaluation(exchange.request);
    Json data;
    std::string termId;
    {
        ReadTx reader(exchange.app.store());
        // The class and subject for creation come from the dialog data, where select may have
        // substituted fallbacks; the term comes from a second select on the same form.
        data = newEvaluationDialog(exchange, reader, form, true);
        auto s = select(exchange, reader, form.classId, form.subjectId, {});
        termId = s.term ? s.term->id : std::string();
    }
    try {
        auto ctx = exchange.context();
        auto created = createEvaluation(ctx,
            { data["classId"].get<std::string>(), data["subjectId"].get<std::string>(), termId, form.kind, form.date, form.maxScore });
        exchange.notify(created.label + " créée.", Tone::Success);
        return goTo(exchange.request, address(created.classId, created.subjectId, created.id));
    } catch (const UserError& refused) {
        data["problem"] = refused.what();
        return exchange.fragment("assessment/new_evaluation", data);
    }
}

}

// Every entry route needs kEntryKeys except reopening, which needs grades.reopen; history has only
// a GET route.
void addGradeEntryRoutes(Router& router)
{
    router.get("/notes/saisie", kEntryKeys, entryPage);
    router.post("/notes/saisie/ecrire", kEntryKeys, postCells);
    router.post("/notes/saisie/coller", kEntryKeys, postPaste);
    router.post("/notes/saisie/pied", kEntryKeys, postFooter);

    router.get("/notes/saisie/valider", kEntryKeys, showDialog(kValidateDialog));
    router.post("/notes/saisie/valider", kEntryKeys, submitDialog(kValidateDialog));
    router.get("/notes/saisie/rouvrir", { "grades.reopen" }, showDialog(kReopenDialog));
    router.post("/notes/saisie/rouvrir", { "grades.reopen" }, submitDialog(kReopenDialog));
    router.get("/notes/saisie/demande", kEntryKeys, showDialog(kRequestDialog));
    router.post("/notes/saisie/demande", kEntryKeys, submitDialog(kRequestDialog));
    router.get("/notes/saisie/historique", kEntryKeys, showDialog(kHistoryDialog));
    router.get("/notes/saisie/supprimer", kEntryKeys, showDialog(kDeleteDialog));
    router.post("/notes/saisie/supprimer", kEntryKeys, submitDialog(kDeleteDialog));

    router.get("/notes/saisie/conflits", kEntryKeys, conflictsScreen);
    router.post("/notes/saisie/conflits", kEntryKeys, postConflictChoices);

    router.get("/notes/saisie/nouvelle", kEntryKeys, newEvaluationScreen);
    router.post("/notes/saisie/nouvelle/verifier", kEntryKeys, postNewEvaluationCheck);
    router.post("/notes/saisie/nouvelle", kEntryKeys, postNewEvaluation);
}

}
