/*
 * Exercises the grade-entry operations on a small prepared school: writing and clearing marks, who
 * may enter them, refusing forged changes, closed periods and validated entries, creating and
 * numbering evaluations, validation, correction requests and deletion. GradesSchool supplies the
 * actors, the term and evaluation creation, and reads back marks, audit entries and outbox
 * contents; refusal runs an operation and yields its refusal message, and the tests expect "aucun
 * refus" when the operation goes through. Marks are written in hundredths: markOf(1250) shows as
 * 12,5 in the audit text and markOf(800) as 8.
 */
#include "tests/assessment/grades_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using namespace moranda::support;

namespace {

using Audit = std::pair<std::string, std::string>;

}

TEST(WriteGrades, WritesClearsAndAuditsEachMark)
{
    GradesSchool s;
    Evaluation test = s.create(s.teacher, "devoir");
    auto applied = writeGrades(s.teacher, test.id,
        { { "s1", markOf(1250) }, { "s2", codeOf("N") }, { "s3", markOf(800) } });
    // All three marks are new, so all three count as applied; each is queued in the outbox under
    // the evaluation id, a colon and the student id.
    EXPECT_EQ(applied.size(), 3u);
    EXPECT_EQ(s.marks(test.id), (std::map<std::string, GradeValue> { { "s1", markOf(1250) }, { "s2", codeOf("N") },
                                    { "s3", markOf(800) } }));
    EXPECT_TRUE(s.outboxHolds("grades", test.id + ":s1"));

    // Unchanged marks are left out; a cleared mark loses its record.
    applied = writeGrades(s.teacher, test.id, { { "s1", markOf(1250) }, { "s3", {} }, { "s2", codeOf("A") } });
    // s1 is unchanged and dropped, leaving two; applied follows the order of the request, so s3
    // comes before s2.
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].studentId, "s3");
    EXPECT_EQ(applied[0].previous, markOf(800));
    // An empty next value is how a cleared mark appears.
    EXPECT_TRUE(applied[0].next.empty());
    EXPECT_EQ(s.marks(test.id), (std::map<std::string, GradeValue> { { "s1", markOf(1250) }, { "s2", codeOf("A") } }));

    auto audits = s.audits(test.id);
    // Messages use the student's name, "vide" for no mark, and show the codes N and A as "Abs. NJ"
    // and "Abs.".
    for (const Audit& expected : std::vector<Audit> {
             { "evaluation.create", "Évaluation créée : Mathématiques — Devoir 1" },
             { "grade.update", "SOW Awa : vide → 12,5" },
             { "grade.update", "BAH Mamadou : vide → Abs. NJ" },
             { "grade.update", "DIALLO Aïssatou : vide → 8" },
             { "grade.update", "DIALLO Aïssatou : 8 → vide" },
             { "grade.update", "BAH Mamadou : Abs. NJ → Abs." },
         })
        EXPECT_EQ(audits.count(expected), 1u) << expected.second;
    // Six entries: the creation, three first marks and two changes; the unchanged s1 wrote none.
    EXPECT_EQ(audits.size(), 6u);
}

TEST(WriteGrades, RightsAreCheckedByTheOperation)
{
    GradesSchool s;
    Evaluation own = s.create(s.teacher, "devoir");
    Evaluation other = s.create(s.otherTeacher, "devoir", "c7b");
    // Each case is one actor writing one mark; the expected text is the refusal, or "aucun refus"
    // when the write goes through.
    struct Case {
        const char* name;
        Context* ctx;
        std::string evaluationId;
        std::string studentId;
        const char* refusal;
    } cases[] = {
        { "teacher of another class", &s.otherTeacher, own.id, "s1",
            "Consultation seule : cette matière est attribuée à un autre enseignant." },
        { "teacher on a colleague's class", &s.teacher, other.id, "s9",
            "Consultation seule : cette matière est attribuée à un autre enseignant." },
        { "role without entry", &s.secretary, own.id, "s1", "Vous n'avez pas les droits pour cette action." },
        { "unknown evaluation", &s.teacher, "nope", "s1", "Évaluation introuvable." },
        { "assigned teacher", &s.teacher, own.id, "s1", "aucun refus" },
        { "director everywhere", &s.director, other.id, "s9", "aucun refus" },
    };
    for (auto& c : cases)
        EXPECT_EQ(refusal([&] { writeGrades(*c.ctx, c.evaluationId, { { c.studentId, markOf(1000) } }); }), c.refusal)
            << c.name;
    // Only two writes went through: the assigned teacher's on s1 of own and the director's on s9
    // of other, so own holds exactly one mark.
    EXPECT_EQ(s.marks(own.id).size(), 1u);
}

TEST(WriteGrades, ForgedChangesWriteNothing)
{
    GradesSchool s;
    Evaluation test = s.create(s.teacher, "devoir", "c7a", "maths", "10");
    // Each case sends a valid mark for s1 together with one forged entry; the maximum score is 10,
    // so markOf(1001), that is 10,01, is over it and markOf(-1) is under 0. The last case repeats
    // s1 within the same change.
    struct Case {
        std::string studentId;
        GradeValue grade;
        const char* refusal;
    } cases[] = {
        { "s9", markOf(500), "Cet élève n'est pas dans la classe de l'évaluation." },
        { "ghost", markOf(500), "Cet élève n'est pas dans la classe de l'évaluation." },
        { "s2", markOf(1001), "la note doit être entre 0 et 10" },
        { "s2", markOf(-1), "la note doit être entre 0 et 10" },
        { "s2", codeOf("X"), "« X » n'est pas un code d'absence valide" },
        { "s2", { 500, std::string("A") }, "Une note est une valeur ou un code d'absence, pas les deux." },
        { "s1", markOf(700), "Une même note ne peut être écrite deux fois dans une modification." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { writeGrades(s.teacher, test.id, { { "s1", markOf(900) }, { c.studentId, c.grade } }); }),
            c.refusal)
            << c.studentId;
    // The valid change sent with each forged one was not written either.
    EXPECT_TRUE(s.marks(test.id).empty());
    EXPECT_FALSE(s.outboxHolds("grades", test.id + ":s1"));
    // A valid change still goes through afterwards, so the refusals left nothing behind.
    writeGrades(s.teacher, test.id, { { "s2", markOf(1000) } });
    EXPECT_EQ(s.marks(test.id).at("s2"), markOf(1000));
}

TEST(WriteGrades, ClosedPeriodAndValidatedEvaluation)
{
    GradesSchool s;
    Evaluation test = s.create(s.teacher, "devoir");
    writeGrades(s.teacher, test.id, { { "s1", markOf(1000) }, { "s2", markOf(1100) }, { "s3", codeOf("D") } });
    // A complete entry (two marks and a code) can be validated by its teacher, who is recorded as
    // validator.
    EXPECT_EQ(validateEvaluation(s.teacher, test.id), "Saisie validée.");
    EXPECT_EQ(s.evaluation(test.id).status, "validee");
    EXPECT_EQ(s.evaluation(test.id).validatedBy, "u-prof");

    EXPECT_EQ(refusal([&] { writeGrades(s.teacher, test.id, { { "s1", markOf(1200) } }); }),
        "Saisie validée : seule la Direction peut corriger une note.");
    // The Direction may still correct; the evaluation stays validated and the change is audited as
    // a correction with old and new values, 10 → 12 for marks 1000 and 1200.
    writeGrades(s.director, test.id, { { "s1", markOf(1200) } });
    EXPECT_EQ(s.marks(test.id).at("s1"), markOf(1200));
    EXPECT_EQ(s.evaluation(test.id).status, "validee");
    EXPECT_EQ(s.audits(test.id).count(
                  { "grade.correct", "Correction après validation (Direction) — SOW Awa : 10 → 12" }),
        1u);

    Evaluation draft = s.create(s.teacher, "devoir");
    // Once the term is closed, a teacher can neither write, create nor validate.
    s.closeTerm();
    EXPECT_EQ(refusal([&] { writeGrades(s.teacher, draft.id, { { "s1", markOf(1200) } }); }),
        "La saisie est fermée pour cette période.");
    EXPECT_EQ(refusal([&] { s.create(s.teacher, "composition"); }), "La saisie est fermée pour cette période.");
    EXPECT_EQ(refusal([&] { validateEvaluation(s.teacher, draft.id); }), "La saisie est fermée pour cette période.");
    // The Direction still writes in a closed term, audited as an ordinary update because this
    // evaluation is a draft, not validated.
    writeGrades(s.director, draft.id, { { "s1", markOf(1500) } });
    EXPECT_EQ(s.marks(draft.id).at("s1"), markOf(1500));
    EXPECT_EQ(s.audits(draft.id).count({ "grade.update", "SOW Awa : vide → 15" }), 1u);
}

TEST(Evaluations, CreationLabelsAndChecks)
{
    GradesSchool s;
    // Devoirs are numbered 1, 2, 3 in creation order; a composition takes the label "Composition"
    // and order 9 and uses no devoir number, so the next devoir is still 3.
    EXPECT_EQ(s.create(s.teacher, "devoir").label, "Devoir 1");
    Evaluation second = s.create(s.teacher, "devoir", "c7a", "maths", "40");
    EXPECT_EQ(second.label, "Devoir 2");
    EXPECT_EQ(second.order, 2);
    // The maximum score comes from the text "40" as the integer 40, and a new evaluation starts as
    // a draft.
    EXPECT_EQ(second.maxScore, 40);
    EXPECT_EQ(second.status, "brouillon");
    Evaluation composition = s.create(s.teacher, "composition");
    EXPECT_EQ(composition.label, "Composition");
    EXPECT_EQ(composition.order, 9);
    EXPECT_EQ(s.create(s.teacher, "devoir").label, "Devoir 3");

    // Input fields in order: class, subject, term, kind, date, maximum score. The cases fix 5 and
    // 100 as accepted bounds and 4, 101 and "2O" (letter O) as refused; a blank date is refused
    // while "02/03/2026" passes; a second composition in c7a maths is refused because one was
    // created above.
    struct Case {
        EvaluationInput input;
        Context* ctx;
        const char* refusal;
    } cases[] = {
        { { "c7a", "maths", s.term, "composition", "2026-03-02", "20" }, &s.teacher,
            "Une composition existe déjà pour cette période." },
        { { "c7a", "philo", s.term, "devoir", "2026-03-02", "20" }, &s.otherTeacher,
            "Philosophie est une matière à note unique : seule une composition est possible." },
        { { "c7b", "maths", s.term, "devoir", "2026-03-02", "4" }, &s.otherTeacher,
            "Le barème doit être un nombre entier entre 5 et 100." },
        { { "c7b", "maths", s.term, "devoir", "2026-03-02", "101" }, &s.otherTeacher,
            "Le barème doit être un nombre entier entre 5 et 100." },
        { { "c7b", "maths", s.term, "devoir", "2026-03-02", "2O" }, &s.otherTeacher,
            "Le barème doit être un nombre entier entre 5 et 100." },
        { { "c7b", "maths", s.term, "devoir", " ", "20" }, &s.otherTeacher, "Indiquez la date." },
        { { "c7b", "maths", s.term, "devoir", "2026-03-02", "20" }, &s.teacher,
            "Consultation seule : cette matière est attribuée à un autre enseignant." },
        { { "c7b", "philo", s.term, "composition", "2026-03-02", "20" }, &s.director,
            "Cette matière n'est pas enseignée dans la classe." },
        { { "c7b", "maths", s.term, "examen", "2026-03-02", "20" }, &s.director, "Choisissez le type de l'évaluation." },
        { { "c7b", "maths", s.term, "devoir", "2026-03-02", "5" }, &s.otherTeacher, "aucun refus" },
        { { "c7a", "philo", s.term, "composition", "02/03/2026", "100" }, &s.otherTeacher, "aucun refus" },
    };
    for (auto& c : cases)
        EXPECT_EQ(refusal([&] { createEvaluation(*c.ctx, c.input); }), c.refusal) << c.input.kind << c.input.maxScore;
}

TEST(Evaluations, ProposedKind)
{
    auto evaluation = [](const char* kind) {
        Evaluation e;
        e.kind = kind;
        return e;
    };
    // The cases show the rule: a devoir is proposed until two devoirs exist without a composition,
    // then a composition; once a composition exists, a devoir again; a single-mark subject is
    // always offered a composition.
    struct Case {
        std::vector<Evaluation> existing;
        bool single;
        const char* proposed;
    } cases[] = {
        { {}, false, "devoir" },
        { { evaluation("devoir") }, false, "devoir" },
        { { evaluation("devoir"), evaluation("devoir") }, false, "composition" },
        { { evaluation("composition") }, false, "devoir" },
        { { evaluation("devoir"), evaluation("devoir"), evaluation("composition") }, false, "devoir" },
        { {}, true, "composition" },
        { { evaluation("composition") }, true, "composition" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(proposedKind(c.existing, c.single), c.proposed) << c.existing.size() << c.single;
}

TEST(Evaluations, ValidationNeedsEveryMark)
{
    GradesSchool s;
    Evaluation test = s.create(s.teacher, "devoir");
    // The class has three students, so after one mark two are missing; the message turns singular
    // when one is left.
    writeGrades(s.teacher, test.id, { { "s1", markOf(1000) } });
    EXPECT_EQ(refusal([&] { validateEvaluation(s.teacher, test.id); }),
        "2 notes manquantes : complétez ou marquez les absents");
    // An absence code counts as a mark for completeness.
    writeGrades(s.teacher, test.id, { { "s2", codeOf("A") } });
    EXPECT_EQ(refusal([&] { validateEvaluation(s.teacher, test.id); }),
        "1 note manquante : complétez ou marquez les absents");
    EXPECT_EQ(refusal([&] { validateEvaluation(s.otherTeacher, test.id); }),
        "Consultation seule : cette matière est attribuée à un autre enseignant.");
    writeGrades(s.teacher, test.id, { { "s3", codeOf("N") } });
    validateEvaluation(s.teacher, test.id);
    // Validating twice is refused rather than repeated, and the validation is audited exactly
    // once.
    EXPECT_EQ(refusal([&] { validateEvaluation(s.teacher, test.id); }), "Cette saisie est déjà validée.");
    EXPECT_EQ(s.audits(test.id).count({ "evaluation.validate", "Validation : Mathématiques — Devoir 1 T2 (7e A)" }), 1u);
}

TEST(CorrectionRequests, RequestAcceptRefuseAndReopen)
{
    GradesSchool s;
    Evaluation test = s.create(s.teacher, "devoir");
    writeGrades(s.teacher, test.id, { { "s1", markOf(1000) }, { "s2", markOf(1100) }, { "s3", markOf(900) } });
    // A request needs a validated entry, since a draft's marks can still be changed directly.
    EXPECT_EQ(refusal([&] { requestCorrection(s.teacher, test.id, "Erreur de saisie"); }),
        "La saisie n'est pas validée : les notes restent modifiables.");
    validateEvaluation(s.teacher, test.id);
    // The reason is trimmed before its length is checked: "  abc  " leaves three characters, under
    // the minimum of five.
    EXPECT_EQ(refusal([&] { requestCorrection(s.teacher, test.id, "  abc  "); }),
        "Indiquez un motif d'au moins 5 caractères.");
    EXPECT_EQ(refusal([&] { requestCorrection(s.otherTeacher, test.id, "Erreur de saisie"); }),
        "Consultation seule : cette matière est attribuée à un autre enseignant.");
    // The stored reason is the trimmed text, as the read below shows.
    EXPECT_EQ(requestCorrection(s.teacher, test.id, "  SOW Awa : 14 et non 10  "), "Demande envoyée au directeur.");
    // Only one pending request per evaluation.
    EXPECT_EQ(refusal([&] { requestCorrection(s.teacher, test.id, "Une autre demande"); }),
        "Une demande de modification est déjà en attente pour cette évaluation.");
    EXPECT_EQ(s.audits(test.id).count({ "grade.request",
                  "Demande de modification : Mathématiques — Devoir 1 (7e A) — SOW Awa : 14 et non 10" }),
        1u);

    std::optional<GradeRequest> pending;
    {
        // Scoped so that the read transaction ends before the writes that follow.
        ReadTx read(*s.school.store);
        pending = pendingRequest(read, test.id);
    }
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->reason, "SOW Awa : 14 et non 10");
    EXPECT_EQ(refusal([&] { acceptRequest(s.teacher, pending->id); }), "Vous n'avez pas les droits pour cette action.");
    EXPECT_EQ(refusal([&] { refuseRequest(s.teacher, pending->id); }), "Vous n'avez pas les droits pour cette action.");
    // Only the Direction accepts or refuses; accepting reopens the entry as a draft with
    // validation time and author cleared, and a handled request cannot be handled again.
    EXPECT_EQ(acceptRequest(s.director, pending->id), "Demande acceptée : la saisie est rouverte.");
    EXPECT_EQ(refusal([&] { refuseRequest(s.director, pending->id); }), "Cette demande a déjà été traitée.");
    Evaluation reopened = s.evaluation(test.id);
    EXPECT_EQ(reopened.status, "brouillon");
    EXPECT_FALSE(reopened.validatedAt);
    EXPECT_FALSE(reopened.validatedBy);
    auto audits = s.audits(test.id);
    EXPECT_EQ(audits.count({ "grade.request.accept", "Demande de modification acceptée : Mathématiques — Devoir 1 · 7e A" }), 1u);
    EXPECT_EQ(audits.count({ "evaluation.reopen", "Saisie rouverte suite à une demande : Mathématiques — Devoir 1 · 7e A" }), 1u);
    writeGrades(s.teacher, test.id, { { "s1", markOf(1400) } });

    // A refused request leaves the entry validated; reopening marks a pending request accepted.
    validateEvaluation(s.teacher, test.id);
    requestCorrection(s.teacher, test.id, "Deuxième erreur");
    {
        ReadTx read(*s.school.store);
        pending = pendingRequest(read, test.id);
    }
    EXPECT_EQ(refuseRequest(s.director, pending->id), "Demande refusée.");
    EXPECT_EQ(s.evaluation(test.id).status, "validee");
    requestCorrection(s.teacher, test.id, "Troisième demande");
    // Reopening directly is the Direction's; it marks the third request accepted, hence two
    // "acceptee" and one "refusee" below, and no request stays pending.
    EXPECT_EQ(refusal([&] { reopenEvaluation(s.teacher, test.id); }), "Vous n'avez pas les droits pour cette action.");
    EXPECT_EQ(reopenEvaluation(s.director, test.id), "Saisie rouverte : les notes sont de nouveau modifiables.");
    EXPECT_EQ(refusal([&] { reopenEvaluation(s.director, test.id); }), "Cette saisie n'est pas validée.");
    ReadTx read(*s.school.store);
    EXPECT_FALSE(pendingRequest(read, test.id));
    auto requests = findRecords<GradeRequest>(read, "evaluationId", test.id);
    std::multiset<std::string> statuses;
    for (const auto& request : requests)
        statuses.insert(request.status);
    EXPECT_EQ(statuses, (std::multiset<std::string> { "acceptee", "acceptee", "refusee" }));
    // A direct reopen is audited with a different message from a request-driven one.
    EXPECT_EQ(s.audits(test.id).count({ "evaluation.reopen", "Saisie rouverte : Mathématiques — Devoir 1 (7e A)" }), 1u);
}

TEST(Evaluations, OnlyAnEmptyEvaluationIsDeleted)
{
    GradesSchool s;
    Evaluation marked = s.create(s.teacher, "devoir");
    writeGrades(s.teacher, marked.id, { { "s1", codeOf("A") } });
    Evaluation empty = s.create(s.teacher, "devoir");
    Evaluation byDirector = s.create(s.director, "composition");

    // Any mark, even an absence code, blocks deletion, for the Direction too.
    EXPECT_EQ(refusal([&] { deleteEvaluation(s.teacher, marked.id); }),
        "Cette évaluation contient des notes : elle ne peut pas être supprimée.");
    EXPECT_EQ(refusal([&] { deleteEvaluation(s.director, marked.id); }),
        "Cette évaluation contient des notes : elle ne peut pas être supprimée.");
    // Only the author or the Direction may delete: another teacher may not delete an empty one,
    // nor may the teacher delete the director's.
    EXPECT_EQ(refusal([&] { deleteEvaluation(s.otherTeacher, empty.id); }),
        "Seul l'auteur de l'évaluation ou la Direction peut la supprimer.");
    EXPECT_EQ(refusal([&] { deleteEvaluation(s.teacher, byDirector.id); }),
        "Seul l'auteur de l'évaluation ou la Direction peut la supprimer.");

    // A mark entered then cleared leaves the evaluation empty again.
    writeGrades(s.teacher, empty.id, { { "s2", markOf(1000) } });
    writeGrades(s.teacher, empty.id, { { "s2", {} } });
    EXPECT_EQ(deleteEvaluation(s.teacher, empty.id), "Évaluation « Devoir 2 » supprimée.");
    EXPECT_EQ(deleteEvaluation(s.director, byDirector.id), "Évaluation « Composition » supprimée.");
    ReadTx read(*s.school.store);
    EXPECT_FALSE(getRecord<Evaluation>(read, empty.id));
    EXPECT_TRUE(getRecord<Evaluation>(read, marked.id));
    // A deleted evaluation stays queued in the outbox under its id, so the deletion is pushed to
    // the server like any other change.
    EXPECT_TRUE(s.outboxHolds("evaluations", empty.id));
    EXPECT_EQ(s.audits(empty.id).count({ "evaluation.delete", "Évaluation supprimée : Mathématiques — Devoir 2 (7e A)" }), 1u);
    // The next test takes the number after the highest one still in use.
    EXPECT_EQ(evaluationsOf(read, "c7a", "maths", s.term).size(), 1u);
}
