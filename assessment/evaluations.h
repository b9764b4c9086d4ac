#pragma once

// Evaluations and the writing of marks. Every operation checks the rights itself, whatever the screen showed:
// a user writes marks with `grades.enter_all`, or with `grades.enter_own` in a class subject whose teaching
// assignment names them; a closed period and a validated evaluation are written only with `grades.reopen`
// (the latter in correction mode, audited as such). Each operation runs in one transaction through the write
// path, with its audit entries; a refusal is a UserError carrying the sentence to show.

#include "assessment/grades.h"
#include "core/records.h"

#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;
struct Actor;
struct Context;

// "devoir" → "Devoir", "composition" → "Composition".
std::string evaluationKindLabel(const std::string& kind);

// A class subject the user may work on, with its class and subject.
struct Assignment {
    SchoolClass schoolClass;
    Subject subject;
    ClassSubject classSubject;
};
// The class subjects of the year's non-archived classes: every one with `grades.enter_all` (or, when asked,
// `grades.view_all`), else those whose teacher is the user; by class order, then subject order.
enum class AssignmentScope { Entry, Follow };
std::vector<Assignment> assignmentsFor(Reader& reader, const Actor& actor, const std::string& yearId,
    AssignmentScope scope = AssignmentScope::Entry);

// The evaluations of a class subject in a period, by date then order.
std::vector<Evaluation> evaluationsOf(
    Reader& reader, const std::string& classId, const std::string& subjectId, const std::string& termId);
// The grade records of an evaluation.
std::vector<Grade> gradesOf(Reader& reader, const std::string& evaluationId);

// What the user may do on an evaluation.
struct EntryRights {
    // `grades.enter_all`, or `grades.enter_own` and assigned to the class subject.
    bool mayEnter = false;
    bool canReopen = false;
    bool periodClosed = false;
    bool validated = false;
    // The period is closed and the user cannot reopen.
    bool locked() const { return periodClosed && !canReopen; }
    // Marks can be written now: normally in a draft, in correction mode in a validated one.
    bool mayWrite() const { return mayEnter && !locked() && (!validated || canReopen); }
};
EntryRights entryRights(Reader& reader, const Actor& actor, const Evaluation& evaluation);
// Whether the user may enter marks in that class subject.
bool mayEnterFor(Reader& reader, const Actor& actor, const std::string& classId, const std::string& subjectId);

// "{subject} — {label} ({class})".
std::string evaluationTitle(Reader& reader, const Evaluation& evaluation);

// One mark to write: the student and the new grade (empty clears it).
struct GradeChange {
    std::string studentId;
    GradeValue grade;
};
// A mark as written: its grade before and after.
struct AppliedChange {
    std::string studentId;
    GradeValue previous;
    GradeValue next;
};
// Writes the marks of one change group: records with a grade in one bulk write, cleared ones deleted one by
// one, each with its audit entry ("grade.update", or "grade.correct" in a validated evaluation). Changes equal
// to the stored mark are left out. Every student must be of the evaluation's class and every mark within its
// scale; nothing is written when one change is refused.
std::vector<AppliedChange> writeGrades(Context& ctx, const std::string& evaluationId, const std::vector<GradeChange>& changes);

struct EvaluationInput {
    std::string classId;
    std::string subjectId;
    std::string termId;
    // "devoir" or "composition".
    std::string kind;
    std::string date;
    // As typed.
    std::string maxScore;
};
// The type the dialog proposes: "devoir" when a composition exists and the subject is not single-grade;
// otherwise "composition" for a single-grade subject or from two tests on; otherwise "devoir".
std::string proposedKind(const std::vector<Evaluation>& existing, bool singleGrade);
// The first failing check of the dialog, or none.
std::optional<std::string> evaluationInputProblem(
    const EvaluationInput& input, const std::vector<Evaluation>& existing, const Subject& subject);
// Creates the evaluation as a draft ("Devoir {n}" or "Composition").
Evaluation createEvaluation(Context& ctx, const EvaluationInput& input);
// Deletes an evaluation that holds no mark, by its author or with `grades.reopen`; returns the notice.
std::string deleteEvaluation(Context& ctx, const std::string& evaluationId);

// Validates a draft with every student of the class marked; returns "Saisie validée.".
std::string validateEvaluation(Context& ctx, const std::string& evaluationId);
// Back to draft (`grades.reopen`); pending requests of the evaluation become accepted.
enum class ReopenFrom { EntryScreen, FollowUp };
std::string reopenEvaluation(Context& ctx, const std::string& evaluationId, ReopenFrom from = ReopenFrom::EntryScreen);

// A request to change the marks of a validated evaluation; returns "Demande envoyée au directeur.".
std::string requestCorrection(Context& ctx, const std::string& evaluationId, const std::string& reason);
// The pending request of an evaluation, if any.
std::optional<GradeRequest> pendingRequest(Reader& reader, const std::string& evaluationId);
// "{subject} — {label} · {class}", or "Évaluation supprimée".
std::string requestSubject(Reader& reader, const GradeRequest& request);
// Accepting reopens a validated evaluation; both need `grades.reopen`. They return the notice.
std::string acceptRequest(Context& ctx, const std::string& requestId);
std::string refuseRequest(Context& ctx, const std::string& requestId);

}
