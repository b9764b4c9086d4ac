/*
 * Tests the school-year structure: changing how a cycle splits its year into semestres or
 * trimestres, what blocks that change, and how a blocked change waits for the next year. It also
 * covers closing and reopening periods, choosing the current year, editing year and period dates,
 * and proposing and creating a new year. YearsSchool wraps a TestSchool and one context, with
 * helpers that seed settings, years, classes and raw records. It then reads back terms, audit
 * summaries and the pending "decoupage.next" setting. The Years fixture mixes it into a gtest
 * fixture, while tests that need a fresh school per case build their own YearsSchool.
 */
#include "core/settings.h"
#include "core/typed.h"
#include "structure/years.h"
#include "tests/structure/school_years.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <functional>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

// A school teaching the given cycles, with years, periods, classes and whatever else a test writes.
struct YearsSchool {
    TestSchool school;
    // The default context acts for every call here; the tests show it may change the division,
    // create years and reopen periods.
    Context ctx = school.context();

    void teach(const std::vector<std::string>& cycleKeys)
    {
        // Writes the "identity" settings record, whose "cycles" list names the cycles the school
        // teaches.
        saveRecord(ctx, "settings", Json { { "id", "identity" }, { "value", { { "cycles", cycleKeys } } } });
    }

    SchoolYear addYear(const std::string& id, const std::string& label, int startYear, bool current,
        const std::vector<std::string>& cycleKeys, const CycleKinds& kinds = {})
    {
        // Built with no kinds, the year gets two semestre terms with ids such as "y1:semestre:1"
        // that name no cycle, as the expectations of the later tests show.
        return support::addSchoolYear(ctx, id, label, startYear, current, cycleKeys, kinds);
    }

    void addClass(const std::string& id, const std::string& yearId, const std::string& name, const std::string& cycle,
        bool archived = false)
    {
        SchoolClass c;
        c.id = id;
        c.yearId = yearId;
        c.name = name;
        // The level is the name up to its first space: "7e A" gives "7e" and "11e SE" gives "11e".
        // A name without a space is kept whole, since find returns npos.
        c.level = name.substr(0, name.find(' '));
        c.cycle = cycle;
        // archived is set only when asked, so an unarchived class leaves the field untouched.
        if (archived)
            c.archived = true;
        saveRecord(ctx, c);
    }

    void write(const std::string& table, const Json& doc) { saveRecord(ctx, table, doc); }

    std::vector<Term> termsOf(const std::string& yearId)
    {
        ReadTx read(*school.store);
        return findRecords<Term>(read, "yearId", yearId);
    }

    std::vector<std::string> summaries(const std::string& action)
    {
        ReadTx read(*school.store);
        std::vector<std::string> out;
        for (const auto& entry : findRecords<AuditEntry>(read, "action", action))
            out.push_back(entry.summary);
        return out;
    }

    Json pending()
    {
        ReadTx read(*school.store);
        // Yields the pending next-year choices from the "decoupage" settings, or an empty object
        // when none are stored.
        return loadSettings(read)["decoupage"].value("next", Json::object());
    }

    std::string cyclesOf(const std::vector<Term>& terms)
    {
        std::string out;
        for (const auto& t : terms) {
            out += t.id + "=";
            // A term with no cycle list prints "*". For example, semestre 1 for lycée alone
            // renders as "y1:semestre:1=lycee, ", and a term with no cycle list as
            // "y1:semestre:1=*, ".
            for (const auto& c : t.cycles.value_or(std::vector<std::string> { "*" }))
                out += c + ",";
            out += " ";
        }
        return out;
    }
};

class Years : public ::testing::Test, public YearsSchool { };

}

TEST_F(Years, DivisionChangeAppliesToThisYearWhenNothingFixesIt)
{
    teach({ "college", "lycee" });
    addYear("y1", "2025–2026", 2025, true, { "college", "lycee" });
    addClass("c7", "y1", "7e A", "college");

    EXPECT_EQ(
        applyDivisionChange(ctx, "y1", "college", TermKind::Trimestre), "Collège : trimestres pour l'année 2025–2026.");
    EXPECT_EQ(cyclesOf(termsOf("y1")),
        "y1:semestre:1=lycee, y1:semestre:2=lycee, y1:trimestre:1=college, y1:trimestre:2=college, "
        "y1:trimestre:3=college, ");
    EXPECT_EQ(summaries("term.division"), std::vector<std::string> { "Découpage 2025–2026 : collège en trimestres" });

    auto accountant = school.context("u-cpt", "Mme Bah", "comptable");
    // Only the general director and the founder may change the division, so an accountant is
    // refused; an unknown year id is refused before anything is written.
    EXPECT_EQ(refusal([&] { applyDivisionChange(accountant, "y1", "college", TermKind::Semestre); }),
        "Seuls le directeur général et le fondateur changent le découpage de l’année.");
    EXPECT_EQ(
        refusal([&] { applyDivisionChange(ctx, "y9", "college", TermKind::Semestre); }), "Année scolaire introuvable.");
}

TEST_F(Years, WhatFixesTheDivisionOfACycle)
{
    const std::string s1 = "y1:semestre:1", s2 = "y1:semestre:2";
    // Appreciations, council decisions and report cards point at a student rather than a class, so
    // these cases first seed a student in c7.
    auto student = [](YearsSchool& t) {
        t.write("students", { { "id", "st1" }, { "classId", "c7" }, { "lastName", "BAH" }, { "firstName", "Awa" } });
    };
    struct Case {
        const char* what;
        std::function<void(YearsSchool&)> seed;
        const char* expected;
    };
    // Each case seeds one record into an otherwise empty school and expects the message that
    // blocks college in y1. The last two cases expect nothing: a record in a lycée class, or in
    // another year's period, does not fix college's division in y1.
    const Case cases[] = {
        { "a closed period",
            [&](YearsSchool& t) {
                updateRecord(t.ctx, "terms", s1, Json { { "closed", true } });
            },
            "Une période de ce cycle est clôturée." },
        { "an evaluation",
            [&](YearsSchool& t) {
                t.write("evaluations", { { "id", "e1" }, { "classId", "c7" }, { "termId", s1 } });
            },
            "Des évaluations ou des notes existent déjà pour ce cycle." },
        { "a catch-up",
            [&](YearsSchool& t) {
                t.write("catchUps", { { "id", "k1" }, { "classId", "c7" }, { "termId", s2 } });
            },
            "Des rattrapages existent déjà pour ce cycle." },
        { "an exam slot",
            [&](YearsSchool& t) {
                t.write("examSlots", { { "id", "x1" }, { "classId", "c7" }, { "termId", s2 } });
            },
            "Des compositions sont déjà programmées pour ce cycle." },
        { "an appreciation",
            [&](YearsSchool& t) {
                student(t);
                t.write("appreciations", { { "id", "a1" }, { "termId", s1 }, { "studentId", "st1" } });
            },
            "Des appréciations, des décisions ou des bulletins existent déjà pour ce cycle." },
        { "a council decision",
            [&](YearsSchool& t) {
                student(t);
                t.write("council", { { "id", "d1" }, { "termId", s2 }, { "studentId", "st1" } });
            },
            "Des appréciations, des décisions ou des bulletins existent déjà pour ce cycle." },
        { "an archived report card",
            [&](YearsSchool& t) {
                student(t);
                // A report card names its period in "period", not "termId", yet still blocks the
                // division.
                t.write("reportCards", { { "id", "r1" }, { "period", s1 }, { "studentId", "st1" } });
            },
            "Des appréciations, des décisions ou des bulletins existent déjà pour ce cycle." },
        { "an evaluation of a lycée class",
            [&](YearsSchool& t) {
                t.write("evaluations", { { "id", "e1" }, { "classId", "c11" }, { "termId", s1 } });
            },
            "aucun" },
        { "an appreciation of another year",
            [&](YearsSchool& t) {
                student(t);
                t.write("appreciations", { { "id", "a1" }, { "termId", "y0:semestre:1" }, { "studentId", "st1" } });
            },
            "aucun" },
    };
    for (const auto& c : cases) {
        // A fresh school per case keeps one seed from blocking the next case.
        YearsSchool t;
        t.teach({ "college", "lycee" });
        t.addYear("y1", "2025–2026", 2025, true, { "college", "lycee" });
        t.addClass("c7", "y1", "7e A", "college");
        t.addClass("c11", "y1", "11e SE", "lycee");
        c.seed(t);
        ReadTx read(*t.school.store);
        EXPECT_EQ(divisionBlocker(read, "y1", "college").value_or("aucun"), c.expected) << c.what;
    }
}

TEST_F(Years, AFixedDivisionWaitsForTheNextYear)
{
    teach({ "college", "lycee" });
    addYear("y1", "2025–2026", 2025, true, { "college", "lycee" });
    addClass("c7", "y1", "7e A", "college");
    write("evaluations", { { "id", "e1" }, { "classId", "c7" }, { "termId", "y1:semestre:1" } });

    // A blocked change is refused with the blocker's message followed by the note that it will
    // apply to the next year.
    EXPECT_EQ(refusal([&] { applyDivisionChange(ctx, "y1", "college", TermKind::Trimestre); }),
        "Des évaluations ou des notes existent déjà pour ce cycle. Le changement vaudra pour l'année suivante.");

    // With no later year yet, the choice is stored as pending under decoupage.next and y1's terms
    // stay as they were.
    auto stored = chooseNextDivision(ctx, "y1", "college", TermKind::Trimestre);
    EXPECT_EQ(stored.outcome, NextDivision::Pending);
    EXPECT_EQ(stored.notice, "Collège : trimestres à la création de l'année suivante.");
    EXPECT_EQ(pending(), (Json { { "college", "trimestre" } }));
    EXPECT_EQ(summaries("term.division"),
        std::vector<std::string> { "Découpage de l'année suivante : collège en trimestres" });
    EXPECT_EQ(cyclesOf(termsOf("y1")), "y1:semestre:1=*, y1:semestre:2=*, ") << "this year is left as it was";

    addYear("y2", "2026–2027", 2026, false, { "college", "lycee" });
    // Once a later year y2 exists, the same call applies the choice to y2's terms and clears the
    // pending entry.
    auto applied = chooseNextDivision(ctx, "y1", "college", TermKind::Trimestre);
    EXPECT_EQ(applied.outcome, NextDivision::Applied);
    EXPECT_EQ(applied.notice, "Collège : trimestres pour l'année suivante.");
    EXPECT_EQ(cyclesOf(termsOf("y2")),
        "y2:semestre:1=lycee, y2:semestre:2=lycee, y2:trimestre:1=college, y2:trimestre:2=college, "
        "y2:trimestre:3=college, ");
    EXPECT_EQ(pending(), Json::object()) << "the pending choice is now applied to the later year";
}

TEST_F(Years, APeriodClosesOnceEveryEvaluationIsValidated)
{
    teach({ "college" });
    addYear("y1", "2025–2026", 2025, true, { "college" });
    addClass("c7", "y1", "7e A", "college");
    Subject maths;
    maths.id = "s1";
    maths.name = "Mathématiques";
    saveRecord(ctx, maths);
    const std::string s1 = "y1:semestre:1";
    write("evaluations",
        { { "id", "e1" }, { "classId", "c7" }, { "subjectId", "s1" }, { "termId", s1 }, { "label", "Devoir 1" },
            { "status", "brouillon" } });
    // e2 points at a class and a subject that do not exist, so its blocker line falls back to
    // "Matière" and "classe". e3 belongs to semestre 2 and is not listed.
    write("evaluations",
        { { "id", "e2" }, { "classId", "gone" }, { "subjectId", "gone" }, { "termId", s1 }, { "label", "Composition" },
            { "status", "brouillon" } });
    write("evaluations",
        { { "id", "e3" }, { "classId", "c7" }, { "termId", "y1:semestre:2" }, { "status", "brouillon" } });
    {
        ReadTx read(*school.store);
        EXPECT_EQ(closeBlockers(read, s1),
            (std::vector<std::string> { "Mathématiques — Devoir 1 (7e A)", "Matière — Composition (classe)" }));
    }
    EXPECT_EQ(refusal([&] { closeTerm(ctx, s1); }), "Toutes les évaluations doivent être validées avant la clôture.");

    updateRecord(ctx, "evaluations", "e1", Json { { "status", "validee" } });
    updateRecord(ctx, "evaluations", "e2", Json { { "status", "validee" } });
    // The demo date is pinned, yet closedAt must hold the real instant from the test clock.
    school.clock.setDemoDate("2025-12-01");
    EXPECT_EQ(closeTerm(ctx, s1), "Semestre 1 clôturé. La saisie des notes est verrouillée.");
    {
        ReadTx read(*school.store);
        auto closed = getRecord<Term>(read, s1);
        EXPECT_TRUE(closed->closed);
        EXPECT_EQ(closed->closedAt, "2026-03-09T09:41:00.000Z") << "the real instant, not the pinned date";
    }
    EXPECT_EQ(summaries("term.close"), std::vector<std::string> { "Semestre 1 clôturé" });
    // A second close of the same period is refused.
    EXPECT_EQ(refusal([&] { closeTerm(ctx, s1); }), "Cette période est déjà clôturée.");

    auto secretary = school.context("u-sec", "Mme Sow", "secretaire");
    // A secretary may not reopen a period; reopening by the director clears both closed and
    // closedAt.
    EXPECT_EQ(refusal([&] { reopenTerm(secretary, s1); }), "Vous n'avez pas les droits pour cette action.");
    EXPECT_EQ(reopenTerm(ctx, s1), "Semestre 1 rouvert.");
    ReadTx read(*school.store);
    auto reopened = getRecord<Term>(read, s1);
    EXPECT_FALSE(reopened->closed);
    EXPECT_FALSE(reopened->closedAt);
    EXPECT_EQ(summaries("term.reopen"), std::vector<std::string> { "Semestre 1 rouvert" });
}

TEST_F(Years, OneYearIsCurrent)
{
    teach({ "lycee" });
    addYear("y1", "2025–2026", 2025, true, { "lycee" });
    addYear("y2", "2026–2027", 2026, false, { "lycee" });
    // Making y2 current also clears y1's current flag, leaving one current year.
    EXPECT_EQ(setCurrentYear(ctx, "y2"), "Année 2026–2027 définie comme année en cours.");
    ReadTx read(*school.store);
    EXPECT_FALSE(getRecord<SchoolYear>(read, "y1")->current);
    EXPECT_TRUE(getRecord<SchoolYear>(read, "y2")->current);
    EXPECT_EQ(
        summaries("year.set_current"), std::vector<std::string> { "Année 2026–2027 définie comme année en cours" });
}

TEST_F(Years, EditingAYearOrAPeriodChecksItsDates)
{
    teach({ "lycee" });
    addYear("y1", "2025–2026", 2025, true, { "lycee" });
    struct Case {
        std::function<std::string()> edit;
        const char* expected;
    };
    // The cases run in order on the same year, and only the last two succeed, so they alone shape
    // the final checks. An empty start date and equal start and end dates both get the
    // end-after-start message. The period edit runs before the year is widened, so 2025-09-30 is
    // checked against the original 01/10/2025 – 15/07/2026 bounds.
    const Case cases[] = {
        { [&] { return updateYear(ctx, "y1", "  ", "2025-10-01", "2026-07-15"); }, "Le libellé est obligatoire." },
        { [&] { return updateYear(ctx, "y1", "2025–2026", "", "2026-07-15"); },
            "La date de fin doit suivre la date de début." },
        { [&] { return updateYear(ctx, "y1", "2025–2026", "2026-07-15", "2026-07-15"); },
            "La date de fin doit suivre la date de début." },
        { [&] { return updateTermDates(ctx, "y1:semestre:1", "2026-02-15", "2025-10-01"); },
            "La date de fin doit suivre la date de début." },
        { [&] { return updateTermDates(ctx, "y1:semestre:1", "2025-09-30", "2026-02-15"); },
            "Les dates doivent être comprises dans l'année (01/10/2025 – 15/07/2026)." },
        { [&] { return updateTermDates(ctx, "y1:semestre:9", "2025-10-01", "2026-02-15"); }, "Période introuvable." },
        { [&] { return updateTermDates(ctx, "y1:semestre:1", "2025-10-06", "2026-02-13"); },
            "Dates de la période modifiées." },
        { [&] { return updateYear(ctx, "y1", " Année 2025 ", "2025-09-01", "2026-07-31"); },
            "Année scolaire modifiée." },
    };
    for (const auto& c : cases) {
        std::string outcome;
        try {
            // A case's outcome is either the returned notice or the text of the UserError it
            // throws.
            outcome = c.edit();
        } catch (const UserError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.expected);
    }
    ReadTx read(*school.store);
    auto year = getRecord<SchoolYear>(read, "y1");
    // The label is stored trimmed: " Année 2025 " becomes "Année 2025".
    EXPECT_EQ(year->label + " " + year->startDate + " " + year->endDate, "Année 2025 2025-09-01 2026-07-31");
    auto s1 = getRecord<Term>(read, "y1:semestre:1");
    EXPECT_EQ(s1->startDate + " " + s1->endDate, "2025-10-06 2026-02-13");
    EXPECT_EQ(summaries("term.update"), std::vector<std::string> { "Semestre 1 : du 06/10/2025 au 13/02/2026" });
    EXPECT_EQ(summaries("year.update"), std::vector<std::string> { "Année Année 2025 modifiée" });
}

TEST_F(Years, TheProposedYearFollowsTheBaseYear)
{
    teach({ "college" });
    addYear("y1", "2023-2024", 2023, true, { "college" });
    // Semestre 1 is made to end on 29 February 2024, a leap day, so the proposal must shift it
    // into the non-leap year 2025.
    updateRecord(ctx, "terms", "y1:semestre:1", Json { { "endDate", "2024-02-29" } });
    updateRecord(ctx, "terms", "y1:semestre:2", Json { { "startDate", "2024-03-01" } });

    struct Case {
        const char* label;
        const char* proposed;
    };
    // Labels of the form "2023-2024", "2023–2024" or "2023/2024" move on one year and are written
    // with an en dash, keeping any prefix such as "Année". A label with a single year, such as
    // "Promotion 2023", is proposed unchanged.
    const Case cases[] = {
        { "2023-2024", "2024–2025" },
        { "2023–2024", "2024–2025" },
        { "Année 2023/2024", "Année 2024–2025" },
        { "Promotion 2023", "Promotion 2023" },
    };
    for (const auto& c : cases) {
        updateRecord(ctx, "years", "y1", Json { { "label", c.label } });
        ReadTx read(*school.store);
        EXPECT_EQ(proposeNewYear(read, "2024-05-02").year.label, c.proposed);
    }

    ReadTx read(*school.store);
    auto proposal = proposeNewYear(read, "2024-05-02");
    ASSERT_TRUE(proposal.base);
    EXPECT_EQ(proposal.base->id, "y1");
    // Year and period dates move forward one year from y1, and 2024-02-29 becomes 2025-02-28.
    EXPECT_EQ(proposal.year.startDate + " " + proposal.year.endDate, "2024-10-01 2025-07-15");
    EXPECT_EQ(proposal.year.kinds, (CycleKinds { { "college", TermKind::Semestre } }));
    EXPECT_EQ(proposal.year.dates.at(TermKind::Semestre),
        (std::vector<DateRange> { { "2024-10-01", "2025-02-28" }, { "2025-03-01", "2025-06-30" } }))
        << "29 February becomes 28 February";
    EXPECT_TRUE(proposal.year.copyFromBase);
    EXPECT_TRUE(proposal.year.makeCurrent);
}

TEST_F(Years, WithoutAnyYearTheCalendarYearIsProposed)
{
    ReadTx read(*school.store);
    // With no year stored, a date in March 2026 still proposes 2026–2027, starting on 2026-10-01,
    // and nothing is copied.
    auto proposal = proposeNewYear(read, "2026-03-09");
    EXPECT_FALSE(proposal.base);
    EXPECT_EQ(proposal.year.label, "2026–2027");
    EXPECT_EQ(proposal.year.startDate + " " + proposal.year.endDate, "2026-10-01 2027-07-15");
    EXPECT_FALSE(proposal.year.copyFromBase);
}

TEST_F(Years, ANewYearCopiesTheClassesThatAreNotArchived)
{
    teach({ "college" });
    addYear("y1", "2025-2026", 2025, true, { "college" });
    addClass("c7a", "y1", "7e A", "college");
    // c7b is archived, so neither it nor its class subject cs2 nor its fee schedule f2 should
    // reach the new year.
    addClass("c7b", "y1", "7e B", "college", true);
    updateRecord(ctx, "classes", "c7a", Json { { "order", 3 }, { "mainTeacherId", "t1" }, { "room", "Salle 3" } });
    write("classSubjects",
        { { "id", "cs1" }, { "classId", "c7a" }, { "subjectId", "s1" }, { "coefficient", 4 }, { "teacherId", "t1" } });
    write("classSubjects", { { "id", "cs2" }, { "classId", "c7b" }, { "subjectId", "s1" }, { "coefficient", 4 } });
    write("feeSchedules",
        { { "id", "f1" }, { "yearId", "y1" }, { "classId", "c7a" },
            { "tranches",
                Json::array({ Json { { "id", "tr-a" }, { "label", "Tranche 1" }, { "amount", 250000 },
                    { "dueDate", "2025-10-15" } } }) } });
    write("feeSchedules", { { "id", "f2" }, { "yearId", "y1" }, { "classId", "c7b" }, { "tranches", Json::array() } });
    // y1 has no later year, so this stores trimestres for college as the pending choice that the
    // proposal then picks up.
    chooseNextDivision(ctx, "y1", "college", TermKind::Trimestre);

    YearProposal proposal;
    {
        ReadTx read(*school.store);
        // The read transaction is scoped so it is closed before createYear writes.
        proposal = proposeNewYear(read, "2026-03-09");
    }
    EXPECT_EQ(proposal.year.label, "2026–2027");
    EXPECT_EQ(proposal.year.kinds, (CycleKinds { { "college", TermKind::Trimestre } })) << "the pending choice wins";
    EXPECT_EQ(proposal.year.dates.at(TermKind::Trimestre).front(), (DateRange { "2026-10-01", "2026-12-20" }));
    EXPECT_EQ(createYear(ctx, proposal.year), "Année 2026–2027 créée.");

    ReadTx read(*school.store);
    // The new year's id is generated, so it is found by its label.
    auto years = selectRecords<SchoolYear>(read, Query {}.eq("label", "2026–2027"));
    ASSERT_EQ(years.size(), 1u);
    const auto& year = years.front();
    EXPECT_TRUE(year.current);
    EXPECT_FALSE(getRecord<SchoolYear>(read, "y1")->current);
    // The new year has only the three trimestres, and they name no cycle.
    EXPECT_EQ(cyclesOf(findRecords<Term>(read, "yearId", year.id)),
        year.id + ":trimestre:1=*, " + year.id + ":trimestre:2=*, " + year.id + ":trimestre:3=*, ");

    auto classes = findRecords<SchoolClass>(read, "yearId", year.id);
    ASSERT_EQ(classes.size(), 1u) << "the archived class stays behind";
    const auto& copy = classes.front();
    // The copied class gets a new id but keeps its order, titular and room.
    EXPECT_NE(copy.id, "c7a");
    EXPECT_EQ(copy.name + " " + copy.level + " " + copy.cycle + " " + std::to_string(copy.order), "7e A 7e college 3");
    EXPECT_EQ(copy.mainTeacherId, "t1");
    EXPECT_EQ(copy.room, "Salle 3");

    auto subjects = findRecords<ClassSubject>(read, "classId", copy.id);
    ASSERT_EQ(subjects.size(), 1u);
    EXPECT_NE(subjects[0].id, "cs1");
    EXPECT_EQ(subjects[0].subjectId + " " + std::to_string(subjects[0].coefficient) + " " + *subjects[0].teacherId,
        "s1 4 t1");

    auto schedules = findRecords<FeeSchedule>(read, "yearId", year.id);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].classId, copy.id);
    ASSERT_EQ(schedules[0].tranches.size(), 1u);
    const auto& tranche = schedules[0].tranches[0];
    // The tranche keeps its id and amount, and its due date moves one year, from 2025-10-15 to
    // 2026-10-15.
    EXPECT_EQ(*tranche.id + " " + tranche.label + " " + std::to_string(tranche.amount) + " " + tranche.dueDate,
        "tr-a Tranche 1 250000 2026-10-15");

    EXPECT_EQ(loadSettings(read)["decoupage"]["next"], Json::object());
    EXPECT_EQ(summaries("year.create"), std::vector<std::string> { "Année 2026–2027 créée (copie de 2025-2026)" });
}

TEST_F(Years, ANewYearIsRefusedWithTheFirstProblem)
{
    teach({ "college" });
    addYear("y1", "2025–2026", 2025, true, { "college" });
    // Each case starts from a fresh valid NewYear with the default semestre dates for 2026, then
    // breaks one thing.
    auto valid = [] {
        NewYear y;
        y.label = "2026–2027";
        y.startDate = "2026-10-01";
        y.endDate = "2027-07-15";
        y.dates[TermKind::Semestre] = defaultPeriodDates(TermKind::Semestre, 2026);
        return y;
    };
    struct Case {
        std::function<void(NewYear&)> change;
        const char* expected;
    };
    // A label trimmed to "2025–2026" matches the existing year. Dropping the second semestre is
    // reported as Semestre 2's end not following its start.
    const Case cases[] = {
        { [](NewYear& y) { y.label = " "; }, "Le libellé est obligatoire." },
        { [](NewYear& y) { y.label = " 2025–2026 "; }, "Cette année existe déjà." },
        { [](NewYear& y) { y.endDate = "2026-09-30"; }, "La date de fin de l'année doit suivre la date de début." },
        { [](NewYear& y) { y.dates[TermKind::Semestre][0].end = "2026-09-30"; },
            "Semestre 1 : la date de fin doit suivre la date de début." },
        { [](NewYear& y) { y.dates[TermKind::Semestre][1].end = "2027-07-16"; },
            "Semestre 2 : dates hors de l'année scolaire." },
        { [](NewYear& y) { y.dates[TermKind::Semestre][1].start = "2027-02-15"; },
            "Semestre 2 : doit commencer après la fin de la période précédente." },
        { [](NewYear& y) { y.dates[TermKind::Semestre].pop_back(); },
            "Semestre 2 : la date de fin doit suivre la date de début." },
    };
    for (const auto& c : cases) {
        NewYear input = valid();
        c.change(input);
        EXPECT_EQ(refusal([&] { createYear(ctx, input); }), c.expected);
    }
    auto accountant = school.context("u-cpt", "Mme Bah", "comptable");
    EXPECT_EQ(refusal([&] { createYear(accountant, valid()); }), "Vous n'avez pas les droits pour cette action.");
    ReadTx read(*school.store);
    // None of the refused attempts wrote anything: only y1 and its two terms remain.
    EXPECT_EQ(read.count("years"), 1);
    EXPECT_EQ(read.count("terms"), 2);
}
