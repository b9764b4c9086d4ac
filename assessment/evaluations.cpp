/*
 * Manages a class subject's evaluations and their marks through a lifecycle. An evaluation is
 * created as draft ("brouillon") and filled by writeGrades. It is validated ("validee") once every
 * roster student has a mark or an absence code, and after that it is corrected only by a role
 * holding grades.reopen, or reopened, either directly or by accepting a teacher's pending
 * correction request. Each write opens a Tx on the store, runs its checks (role permissions, the
 * actor's assignment to the class subject, closed period, status) before its first write, writes
 * with an audit description, and commits last, so a thrown error leaves the transaction
 * uncommitted. entryRights is the shared view of those rights for screens and for requireEntry.
 */
#include "assessment/evaluations.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "structure/periods.h"
#include "students/students.h"

#include <algorithm>
#include <map>
#include <set>

namespace moranda {

namespace {

    const char* kNotAssigned = "Consultation seule : cette matière est attribuée à un autre enseignant.";
    const char* kPeriodClosed = "La saisie est fermée pour cette période.";
    const char* kValidated = "Saisie validée : seule la Direction peut corriger une note.";

    bool canEnterAll(const Actor& actor) { return hasPermission(actor.role, "grades.enter_all"); }
    bool canReopen(const Actor& actor) { return hasPermission(actor.role, "grades.reopen"); }

    // The class subject linking the class and the subject, read through the [classId+subjectId]
    // index; none when the subject is not taught in the class, and the first row when several
    // match.
    std::optional<ClassSubject> classSubjectOf(Reader& reader, const std::string& classId, const std::string& subjectId)
    {
        auto rows = reader.whereTuple(ClassSubject::kTable, { "classId", "subjectId" }, { classId, subjectId });
        if (rows.empty())
            return std::nullopt;
        return rows.front().get<ClassSubject>();
    }

    std::string subjectName(Reader& reader, const std::string& subjectId)
    {
        auto subject = getRecord<Subject>(reader, subjectId);
        // A deleted subject or class still yields a title: "Matière" for the subject, an empty
        // name for the class.
        return subject ? subject->name : std::string("Matière");
    }

    std::string className(Reader& reader, const std::string& classId)
    {
        auto schoolClass = getRecord<SchoolClass>(reader, classId);
        return schoolClass ? schoolClass->name : std::string();
    }

    // Audit form of a mark: null for an empty mark, otherwise an object holding both keys with the
    // absent one null; for example, an absence "A" gives value null and code "A".
    Json gradeJson(const GradeValue& grade)
    {
        if (grade.empty())
            return Json();
        return Json { { "value", grade.value ? Json(*grade.value) : Json() },
            { "code", grade.code ? Json(*grade.code) : Json() } };
    }

    Evaluation requireEvaluation(Reader& reader, const std::string& id)
    {
        return requireRecord<Evaluation>(reader, id, "Évaluation introuvable.");
    }

    // The checks every write on an evaluation's marks or state shares: the right to enter and the period.
    void requireEntry(Reader& reader, const Actor& actor, const Evaluation& evaluation)
    {
        // A role with neither entry permission gets the generic refusal; a role with one that is
        // not assigned to the class subject gets kNotAssigned; only then does a locked period
        // refuse with kPeriodClosed.
        if (!hasAnyPermission(actor.role, { "grades.enter_own", "grades.enter_all" }))
            throw PermissionError();
        EntryRights rights = entryRights(reader, actor, evaluation);
        if (!rights.mayEnter)
            throw PermissionError(kNotAssigned);
        if (rights.locked())
            throw StateError(kPeriodClosed);
    }

    // The only three absence codes a mark may carry.
    bool isCode(const std::string& code) { return code == "A" || code == "N" || code == "D"; }

    std::string requestWhat(Reader& reader, const Evaluation& evaluation)
    {
        return subjectName(reader, evaluation.subjectId) + " — " + evaluation.label + " · "
            + className(reader, evaluation.classId);
    }

    // Both the noun and the adjective take an "s" above one: 1 gives "1 note manquante", 3 gives
    // "3 notes manquantes".
    std::string countText(std::int64_t n, const char* noun, const char* adjective)
    {
        std::string s = n > 1 ? "s" : "";
        return std::to_string(n) + " " + noun + s + " " + adjective + s;
    }

}

std::string evaluationKindLabel(const std::string& kind)
{
    if (kind == "devoir")
        return "Devoir";
    if (kind == "composition")
        return "Composition";
    return kind;
}

std::vector<Assignment> assignmentsFor(Reader& reader, const Actor& actor, const std::string& yearId, AssignmentScope scope)
{
    // Holders of grades.enter_all see every class subject, and in Follow scope grades.view_all
    // does the same; everyone else sees only the class subjects whose teacher is the actor.
    bool all = canEnterAll(actor) || (scope == AssignmentScope::Follow && hasPermission(actor.role, "grades.view_all"));
    std::vector<Assignment> out;
    for (const auto& schoolClass : classesOfYear(reader, yearId)) {
        // Archived classes are left out whatever the rights.
        if (schoolClass.archived.value_or(false))
            continue;
        for (const auto& row : classSubjectsOf(reader, schoolClass.id))
            if (all || row.classSubject.teacherId == actor.id)
                out.push_back({ schoolClass, row.subject, row.classSubject });
    }
    return out;
}

std::vector<Evaluation> evaluationsOf(
    Reader& reader, const std::string& classId, const std::string& subjectId, const std::string& termId)
{
    std::vector<Evaluation> out;
    for (const auto& doc : reader.whereTuple(Evaluation::kTable, { "classId", "subjectId", "termId" },
             { classId, subjectId, termId }))
        out.push_back(doc.get<Evaluation>());
    // Sorted by date, with the stored order breaking ties between evaluations of the same date.
    std::sort(out.begin(), out.end(), [](const Evaluation& a, const Evaluation& b) {
        return a.date != b.date ? a.date < b.date : a.order < b.order;
    });
    return out;
}

std::vector<Grade> gradesOf(Reader& reader, const std::string& evaluationId)
{
    return findRecords<Grade>(reader, "evaluationId", evaluationId);
}

bool mayEnterFor(Reader& reader, const Actor& actor, const std::string& classId, const std::string& subjectId)
{
    // enter_all covers every class subject; enter_own covers only those whose class subject names
    // the actor as teacher, and none when the subject is not taught in the class.
    if (canEnterAll(actor))
        return true;
    if (!hasPermission(actor.role, "grades.enter_own"))
        return false;
    auto classSubject = classSubjectOf(reader, classId, subjectId);
    return classSubject && classSubject->teacherId == actor.id;
}

EntryRights entryRights(Reader& reader, const Actor& actor, const Evaluation& evaluation)
{
    EntryRights rights;
    rights.mayEnter = mayEnterFor(reader, actor, evaluation.classId, evaluation.subjectId);
    rights.canReopen = canReopen(actor);
    auto term = getRecord<Term>(reader, evaluation.termId);
    // periodClosed is false when the period record is missing.
    rights.periodClosed = term && term->closed;
    rights.validated = evaluation.status == "validee";
    return rights;
}

std::string evaluationTitle(Reader& reader, const Evaluation& evaluation)
{
    return subjectName(reader, evaluation.subjectId) + " — " + evaluation.label + " ("
        + className(reader, evaluation.classId) + ")";
}

std::vector<AppliedChange> writeGrades(Context& ctx, const std::string& evaluationId, const std::vector<GradeChange>& changes)
{
    // Every check and every mark is read inside the transaction, and all checks of the batch run
    // before the first write, so a refused change leaves none of the batch written.
    Tx tx(ctx.store);
    Evaluation evaluation = requireEvaluation(tx, evaluationId);
    requireEntry(tx, ctx.actor, evaluation);
    EntryRights rights = entryRights(tx, ctx.actor, evaluation);
    // A validated evaluation may still be written, but only by a role with grades.reopen; such
    // writes are audited as grade.correct, with the correction prefix on each summary.
    bool correction = rights.validated;
    if (correction && !rights.canReopen)
        throw StateError(kValidated);

    // The roster and the stored marks are keyed by student id, so each change finds its student
    // and its previous mark in one lookup.
    std::map<std::string, Student> roster;
    for (auto& student : classRoster(tx, evaluation.classId))
        roster.emplace(student.id, std::move(student));
    std::map<std::string, Grade> stored;
    for (auto& grade : gradesOf(tx, evaluationId))
        stored.emplace(grade.studentId, std::move(grade));

    std::vector<AppliedChange> applied;
    std::vector<Grade> toSave;
    std::vector<AuditDescription> saveAudits;
    std::vector<std::pair<std::string, AuditDescription>> toDelete;
    std::set<std::string> seen;
    std::string prefix = correction ? "Correction après validation (Direction) — " : "";
    for (const auto& change : changes) {
        auto student = roster.find(change.studentId);
        if (student == roster.end())
            throw UserError("Cet élève n'est pas dans la classe de l'évaluation.");
        // Each student may appear only once in a batch; a second change for the same student
        // refuses the whole batch.
        if (!seen.insert(change.studentId).second)
            throw UserError("Une même note ne peut être écrite deux fois dans une modification.");
        const GradeValue& next = change.grade;
        if (next.value && next.code)
            throw UserError("Une note est une valeur ou un code d'absence, pas les deux.");
        if (next.code && !isCode(*next.code))
            throw UserError("« " + *next.code + " » n'est pas un code d'absence valide");
        // The value is checked against maxScore × 100, while the message shows the bound as
        // maxScore: with maxScore 20, values 0 to 2000 pass and 2001 is refused.
        if (next.value && (*next.value < 0 || *next.value > evaluation.maxScore * 100))
            throw UserError("la note doit être entre 0 et " + std::to_string(evaluation.maxScore));
        auto it = stored.find(change.studentId);
        GradeValue previous = it == stored.end() ? GradeValue {} : gradeValueOf(it->second);
        // An unchanged mark is skipped: it gets no write, no audit entry and no entry in the
        // returned list.
        if (previous == next)
            continue;
        AuditDescription audit { correction ? "grade.correct" : "grade.update", "evaluation", evaluationId,
            prefix + displayName(student->second) + " : " + gradeText(previous) + " → " + gradeText(next) };
        audit.before = gradeJson(previous);
        audit.after = gradeJson(next);
        // An empty mark removes the stored row rather than saving an empty one.
        if (next.empty()) {
            if (it != stored.end())
                toDelete.emplace_back(it->second.id, audit);
        } else {
            // Starting from the stored row keeps any field this loop does not set; the id is set
            // to evaluationId:studentId, so a student with id "s7" on evaluation "e1" gets the row
            // "e1:s7".
            Grade grade = it == stored.end() ? Grade {} : it->second;
            grade.id = evaluationId + ":" + change.studentId;
            grade.evaluationId = evaluationId;
            grade.studentId = change.studentId;
            grade.value = next.value;
            grade.code = next.code;
            toSave.push_back(grade);
            saveAudits.push_back(audit);
        }
        applied.push_back({ change.studentId, previous, next });
    }
    // The saves go in one call, with their audits paired by position; the deletions follow one by
    // one; all of this happens before the commit.
    if (!toSave.empty())
        saveRecords(ctx, toSave, saveAudits);
    for (const auto& [id, audit] : toDelete)
        deleteRecord(ctx, Grade::kTable, id, { audit });
    tx.commit();
    return applied;
}

std::string proposedKind(const std::vector<Evaluation>& existing, bool singleGrade)
{
    bool hasComposition = std::any_of(
        existing.begin(), existing.end(), [](const Evaluation& e) { return e.kind == "composition"; });
    auto tests = std::count_if(existing.begin(), existing.end(), [](const Evaluation& e) { return e.kind == "devoir"; });
    // Traced: an existing composition suggests a test unless the subject is single-grade; a
    // single-grade subject always suggests a composition; otherwise two or more tests suggest the
    // composition. For example, tests 1 and 2 with no composition give "composition", and a single
    // test gives "devoir".
    if (hasComposition && !singleGrade)
        return "devoir";
    if (singleGrade || tests >= 2)
        return "composition";
    return "devoir";
}

std::optional<std::string> evaluationInputProblem(
    const EvaluationInput& input, const std::vector<Evaluation>& existing, const Subject& subject)
{
    bool hasComposition = std::any_of(
        existing.begin(), existing.end(), [](const Evaluation& e) { return e.kind == "composition"; });
    // Only one composition may exist in the list given; createEvaluation passes the evaluations of
    // the same class, subject and period.
    if (input.kind == "composition" && hasComposition)
        return "Une composition existe déjà pour cette période.";
    if (input.kind != "composition" && subject.singleGrade.value_or(false))
        return subject.name + " est une matière à note unique : seule une composition est possible.";
    std::string scale = text::trim(input.maxScore);
    // The barème must be one to three digits, so std::stoi cannot overflow; "020" passes as 20,
    // while "4", "150" and "12.5" are refused.
    bool digits = !scale.empty() && scale.size() <= 3
        && std::all_of(scale.begin(), scale.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(scale) < 5 || std::stoi(scale) > 100)
        return "Le barème doit être un nombre entier entre 5 et 100.";
    if (text::trim(input.date).empty())
        return "Indiquez la date.";
    return std::nullopt;
}

Evaluation createEvaluation(Context& ctx, const EvaluationInput& input)
{
    // The kind is checked before the transaction opens. The other checks then run in order: the
    // records exist, the period and class share a year, the subject is taught, the entry rights
    // hold, the period is open (reopeners excepted), and finally the input itself.
    if (input.kind != "devoir" && input.kind != "composition")
        throw UserError("Choisissez le type de l'évaluation.");
    Tx tx(ctx.store);
    auto schoolClass = requireRecord<SchoolClass>(tx, input.classId, "Classe introuvable.");
    auto subject = requireRecord<Subject>(tx, input.subjectId, "Matière introuvable.");
    auto term = requireRecord<Term>(tx, input.termId, "Période introuvable.");
    if (term.yearId != schoolClass.yearId)
        throw UserError("Cette période n'est pas de l'année de la classe.");
    if (!classSubjectOf(tx, input.classId, input.subjectId))
        throw UserError("Cette matière n'est pas enseignée dans la classe.");
    if (!hasAnyPermission(ctx.actor.role, { "grades.enter_own", "grades.enter_all" }))
        throw PermissionError();
    if (!mayEnterFor(tx, ctx.actor, input.classId, input.subjectId))
        throw PermissionError(kNotAssigned);
    // A closed period refuses creation, except to a role holding grades.reopen.
    if (term.closed && !canReopen(ctx.actor))
        throw StateError(kPeriodClosed);
    auto existing = evaluationsOf(tx, input.classId, input.subjectId, input.termId);
    if (auto problem = evaluationInputProblem(input, existing, subject))
        throw UserError(*problem);
    std::string date = text::trim(input.date);
    auto read = fmt::readDate(date);
    if (!read)
        throw UserError("Date invalide.");

    Evaluation evaluation;
    evaluation.id = newUuid(ctx.store.random());
    evaluation.classId = input.classId;
    evaluation.subjectId = input.subjectId;
    evaluation.termId = input.termId;
    evaluation.kind = input.kind;
    evaluation.date = *read;
    // The trimmed barème was already accepted by evaluationInputProblem, so this conversion gives
    // a number from 5 to 100.
    evaluation.maxScore = std::stoi(text::trim(input.maxScore));
    evaluation.status = "brouillon";
    if (input.kind == "composition") {
        // A composition gets the fixed label and order 9; the order is the tie-break among
        // evaluations of the same date.
        evaluation.label = "Composition";
        evaluation.order = 9;
    } else {
        // A test's number follows those present; after a deleted test it never repeats a number still in use.
        std::int64_t n = 1;
        // n ends above every existing test's order and above their count. With tests of orders 1
        // then 3 in list order, n becomes max(2, 2) = 2, then max(3, 4) = 4, giving "Devoir 4".
        for (const auto& e : existing)
            if (e.kind == "devoir")
                n = std::max(n + 1, e.order + 1);
        evaluation.label = "Devoir " + std::to_string(n);
        evaluation.order = n;
    }
    AuditDescription audit { "evaluation.create", "evaluation", evaluation.id,
        "Évaluation créée : " + subject.name + " — " + evaluation.label };
    Evaluation saved = saveRecord(ctx, evaluation, { audit });
    tx.commit();
    return saved;
}

std::string deleteEvaluation(Context& ctx, const std::string& evaluationId)
{
    Tx tx(ctx.store);
    Evaluation evaluation = requireEvaluation(tx, evaluationId);
    std::string author;
    // The author is the user of an evaluation.create audit entry for this id; with several such
    // entries the last one read wins, and with none only a reopener may delete.
    Query query;
    query.eq("entityId", evaluationId);
    for (const auto& entry : selectRecords<AuditEntry>(tx, query))
        if (entry.action == "evaluation.create")
            author = entry.userId;
    // Holders of grades.reopen may delete in any period; anyone else must be the recorded author,
    // and the period must be open.
    bool direction = canReopen(ctx.actor);
    if (!direction && (author.empty() || author != ctx.actor.id))
        throw PermissionError("Seul l'auteur de l'évaluation ou la Direction peut la supprimer.");
    if (!direction) {
        auto term = getRecord<Term>(tx, evaluation.termId);
        if (term && term->closed)
            throw StateError(kPeriodClosed);
    }
    auto grades = gradesOf(tx, evaluationId);
    // Any stored non-empty mark blocks deletion; rows holding an empty mark are deleted first,
    // then the evaluation with its audit entry.
    if (std::any_of(grades.begin(), grades.end(), [](const Grade& g) { return !gradeValueOf(g).empty(); }))
        throw StateError("Cette évaluation contient des notes : elle ne peut pas être supprimée.");
    std::string title = evaluationTitle(tx, evaluation);
    for (const auto& grade : grades)
        deleteRecord(ctx, Grade::kTable, grade.id);
    AuditDescription audit { "evaluation.delete", "evaluation", evaluationId, "Évaluation supprimée : " + title };
    audit.before = Json(evaluation);
    deleteRecord(ctx, Evaluation::kTable, evaluationId, { audit });
    tx.commit();
    return "Évaluation « " + evaluation.label + " » supprimée.";
}

std::string validateEvaluation(Context& ctx, const std::string& evaluationId)
{
    Tx tx(ctx.store);
    Evaluation evaluation = requireEvaluation(tx, evaluationId);
    requireEntry(tx, ctx.actor, evaluation);
    if (evaluation.status == "validee")
        throw StateError("Cette saisie est déjà validée.");
    auto roster = classRoster(tx, evaluation.classId);
    // An empty roster is refused, so a validation always covers at least one student.
    if (roster.empty())
        throw StateError("La classe n'a aucun élève.");
    std::map<std::string, GradeValue> marks;
    for (const auto& grade : gradesOf(tx, evaluationId))
        marks[grade.studentId] = gradeValueOf(grade);
    // A student counts as missing with no row or with an empty mark, while an absence code counts
    // as entered; for example, 30 students on the roster with 28 marks gives "2 notes manquantes".
    std::int64_t missing = std::count_if(roster.begin(), roster.end(),
        [&](const Student& s) { return !marks.contains(s.id) || marks[s.id].empty(); });
    if (missing)
        throw StateError(countText(missing, "note", "manquante") + " : complétez ou marquez les absents");
    auto term = requireRecord<Term>(tx, evaluation.termId, "Période introuvable.");
    std::string now = ctx.store.clock().nowInstant();
    AuditDescription audit { "evaluation.validate", "evaluation", evaluationId,
        "Validation : " + subjectName(tx, evaluation.subjectId) + " — " + evaluation.label + " " + termCode(term)
            + " (" + className(tx, evaluation.classId) + ")" };
    audit.before = Json { { "status", evaluation.status } };
    audit.after = Json { { "status", "validee" } };
    // Validation records the time from the store's clock and the validating user, alongside the
    // status.
    updateRecord(ctx, Evaluation::kTable, evaluationId,
        Json { { "status", "validee" }, { "validatedAt", now }, { "validatedBy", ctx.actor.id } }, { audit });
    tx.commit();
    return "Saisie validée.";
}

namespace {

    // The evaluation back to draft, with the audit entry of the caller's wording.
    void reopen(Context& ctx, const std::string& evaluationId, const std::string& summary)
    {
        AuditDescription audit { "evaluation.reopen", "evaluation", evaluationId, summary };
        audit.before = Json { { "status", "validee" } };
        audit.after = Json { { "status", "brouillon" } };
        // Reopening clears the validation time and user along with the status.
        updateRecord(ctx, Evaluation::kTable, evaluationId,
            Json { { "status", "brouillon" }, { "validatedAt", nullptr }, { "validatedBy", nullptr } }, { audit });
    }

    // Marks a request as accepted or refused, stamped with the deciding user and time; the audit
    // entry is attached to the evaluation, not to the request.
    void decide(Context& ctx, const GradeRequest& request, const char* status, const char* action, const std::string& summary)
    {
        AuditDescription audit { action, "evaluation", request.evaluationId, summary };
        audit.before = Json { { "status", request.status } };
        audit.after = Json { { "status", status } };
        updateRecord(ctx, GradeRequest::kTable, request.id,
            Json { { "status", status }, { "decidedBy", ctx.actor.id },
                { "decidedAt", ctx.store.clock().nowInstant() } },
            { audit });
    }

    // The requests still awaiting a decision ("en_attente") for the evaluation, in the order
    // findRecords returns them.
    std::vector<GradeRequest> pendingRequests(Reader& reader, const std::string& evaluationId)
    {
        std::vector<GradeRequest> out;
        for (auto& request : findRecords<GradeRequest>(reader, "evaluationId", evaluationId))
            if (request.status == "en_attente")
                out.push_back(std::move(request));
        return out;
    }

}

std::string reopenEvaluation(Context& ctx, const std::string& evaluationId, ReopenFrom from)
{
    // The permission is checked before the transaction opens, and every pending request of the
    // evaluation is accepted along with the reopening, so none stays waiting once the entry is
    // editable again.
    requirePermission(ctx.actor.role, "grades.reopen");
    Tx tx(ctx.store);
    Evaluation evaluation = requireEvaluation(tx, evaluationId);
    if (evaluation.status != "validee")
        throw StateError("Cette saisie n'est pas validée.");
    std::string title = evaluationTitle(tx, evaluation);
    reopen(ctx, evaluationId, "Saisie rouverte : " + title);
    for (const auto& request : pendingRequests(tx, evaluationId))
        decide(ctx, request, "acceptee", "grade.request.accept",
            "Demande de modification acceptée : " + requestWhat(tx, evaluation));
    tx.commit();
    return from == ReopenFrom::FollowUp ? "Saisie rouverte." : "Saisie rouverte : les notes sont de nouveau modifiables.";
}

std::string requestCorrection(Context& ctx, const std::string& evaluationId, const std::string& reason)
{
    Tx tx(ctx.store);
    Evaluation evaluation = requireEvaluation(tx, evaluationId);
    if (!hasAnyPermission(ctx.actor.role, { "grades.enter_own", "grades.enter_all" }))
        throw PermissionError();
    if (!mayEnterFor(tx, ctx.actor, evaluation.classId, evaluation.subjectId))
        throw PermissionError(kNotAssigned);
    // Requests are refused on an entry that is not validated, and a second request is refused
    // while one is pending.
    if (evaluation.status != "validee")
        throw StateError("La saisie n'est pas validée : les notes restent modifiables.");
    std::string motive = text::trim(reason);
    // The reason is trimmed before its length is checked, and the trimmed text is what is stored
    // and audited.
    if (motive.size() < 5)
        throw UserError("Indiquez un motif d'au moins 5 caractères.");
    if (!pendingRequests(tx, evaluationId).empty())
        throw StateError("Une demande de modification est déjà en attente pour cette évaluation.");
    GradeRequest request;
    request.id = newUuid(ctx.store.random());
    request.evaluationId = evaluationId;
    request.requestedBy = ctx.actor.id;
    request.reason = motive;
    request.status = "en_attente";
    AuditDescription audit { "grade.request", "evaluation", evaluationId,
        "Demande de modification : " + evaluationTitle(tx, evaluation) + " — " + motive };
    saveRecord(ctx, request, { audit });
    tx.commit();
    return "Demande envoyée au directeur.";
}

std::optional<GradeRequest> pendingRequest(Reader& reader, const std::string& evaluationId)
{
    auto pending = pendingRequests(reader, evaluationId);
    if (pending.empty())
        return std::nullopt;
    return pending.front();
}

std::string requestSubject(Reader& reader, const GradeRequest& request)
{
    auto evaluation = getRecord<Evaluation>(reader, request.evaluationId);
    // A request whose evaluation was deleted still gets a subject line.
    return evaluation ? requestWhat(reader, *evaluation) : std::string("Évaluation supprimée");
}

std::string acceptRequest(Context& ctx, const std::string& requestId)
{
    requirePermission(ctx.actor.role, "grades.reopen");
    Tx tx(ctx.store);
    auto request = requireRecord<GradeRequest>(tx, requestId, "Demande introuvable.");
    if (request.status != "en_attente")
        throw StateError("Cette demande a déjà été traitée.");
    std::string what = requestSubject(tx, request);
    // The request is decided even when its evaluation no longer exists or is no longer validated;
    // the reopening happens only while the evaluation is still validated.
    decide(ctx, request, "acceptee", "grade.request.accept", "Demande de modification acceptée : " + what);
    auto evaluation = getRecord<Evaluation>(tx, request.evaluationId);
    if (evaluation && evaluation->status == "validee")
        reopen(ctx, evaluation->id, "Saisie rouverte suite à une demande : " + what);
    tx.commit();
    return "Demande acceptée : la saisie est rouverte.";
}

std::string refuseRequest(Context& ctx, const std::string& requestId)
{
    requirePermission(ctx.actor.role, "grades.reopen");
    Tx tx(ctx.store);
    auto request = requireRecord<GradeRequest>(tx, requestId, "Demande introuvable.");
    if (request.status != "en_attente")
        throw StateError("Cette demande a déjà été traitée.");
    // A refusal changes only the request; the evaluation's status is left as it is.
    decide(ctx, request, "refusee", "grade.request.refuse",
        "Demande de modification refusée : " + requestSubject(tx, request));
    tx.commit();
    return "Demande refusée.";
}

}
