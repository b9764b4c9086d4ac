// The profile's "Notes" tab answered in-process: a class of two subjects with marks on several scales and
// codes, its averages, rank, mention and class figures, the provisional and unranked cases, a student off the
// class list, the annual view and the school's own weights.

#include "core/settings.h"
#include "core/store.h"
#include "structure/classes.h"
#include "structure/periods.h"
#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

namespace {

// Each test gets a fresh workstation and school. SetUp adds one college class whose maths
// coefficient is 4 and French coefficient is 2, and the tests' general averages are worked out
// from those two weights.
struct ProfileNotes : ::testing::Test {
    TestWorkstation station;
    std::string classId;
    std::vector<Term> terms;
    std::string maths, french;

    void SetUp() override
    {
        // The founder context performs every write in this fixture, whoever later logs in to read
        // the page.
        Context ctx = station.founder();
        std::string level;
        {
            // The read transaction lives only inside this block, so it has ended before
            // addClassSubject writes below.
            ReadTx read(station.app->store());
            // Takes the first school year whose current field is true; front() expects at least
            // one.
            auto year = findRecords<SchoolYear>(read, "current", true).front();
            // Only the college cycle's terms are kept; the tests use terms[0] and terms[1], hence
            // the assertion after the block.
            terms = termsOfCycle(findRecords<Term>(read, "yearId", year.id), "college");
            // The loop overwrites level each time, so it ends as the level of the last college
            // class listed; the new class shares that level.
            for (const auto& schoolClass : classesOfYear(read, year.id))
                if (schoolClass.cycle == "college")
                    level = schoolClass.level;
            // The first two subjects in order become maths and French; at() throws if fewer than
            // two exist.
            auto subjects = subjectsInOrder(read);
            maths = subjects.at(0).id;
            french = subjects.at(1).id;
            classId = createClass(ctx, year.id, ClassInput { "Essai B", level, "college", 30, std::nullopt, "" }).id;
        }
        // A fatal failure in SetUp stops gtest from running the test body, so no test indexes a
        // missing term.
        ASSERT_GE(terms.size(), 2u);
        addClassSubject(ctx, classId, maths, 4, std::nullopt);
        addClassSubject(ctx, classId, french, 2, std::nullopt);
    }

    // Reads the subject's name from the store so pages are checked without hard-coding names;
    // requireRecord raises with the given message when the id is unknown.
    std::string subjectName(const std::string& id)
    {
        ReadTx read(station.app->store());
        return requireRecord<Subject>(read, id, "Matière introuvable.").name;
    }

    // Every student goes into the fixture's class; the status text is turned into the enum by
    // Coded::fromText, and the matricule is built from the id.
    void addStudent(const std::string& id, const std::string& lastName, const std::string& status = "inscrit")
    {
        Student student;
        student.id = id;
        student.matricule = "ESS-" + id;
        student.lastName = lastName;
        student.firstName = "Awa";
        student.sex = "F";
        student.classId = classId;
        student.status = Coded<StudentStatus>::fromText(status);
        student.enrolledAt = "2025-10-01";
        Context ctx = station.founder();
        saveRecord(ctx, student);
    }

    // The label is "Composition" for a composition and "Devoir " plus the order otherwise. The
    // pages are checked for these exact labels, such as "Devoir 2" for order 2.
    void addEvaluation(const std::string& id, const std::string& subjectId, const Term& term, const std::string& kind,
        std::int64_t order, std::int64_t maxScore = 20)
    {
        Context ctx = station.founder();
        saveRecord(ctx, "evaluations",
            Json { { "id", id }, { "classId", classId }, { "subjectId", subjectId }, { "termId", term.id }, { "kind", kind },
                { "label", kind == "composition" ? "Composition" : "Devoir " + std::to_string(order) }, { "date", "2025-11-10" },
                { "maxScore", maxScore }, { "status", "brouillon" }, { "order", order } });
    }

    // "1450" is a value in hundredths, "A", "N" or "D" a code.
    void addGrades(const std::string& evaluationId, const std::vector<std::pair<std::string, std::string>>& grades)
    {
        Context ctx = station.founder();
        for (const auto& [studentId, entered] : grades) {
            // The id joins evaluation and student, e.g. "m1:awa", so a student holds one grade id
            // per evaluation.
            Json grade = { { "id", evaluationId + ":" + studentId }, { "evaluationId", evaluationId }, { "studentId", studentId } };
            // Only these three letters are stored as a code. Any other text is parsed by
            // std::stoll into the value field, so "3050" stores 3050, and non-numeric text throws.
            if (entered == "A" || entered == "N" || entered == "D")
                grade["code"] = entered;
            else
                grade["value"] = std::stoll(entered);
            saveRecord(ctx, "grades", grade);
        }
    }

    // Maths (coefficient 4): two tests, the second on 40, and a composition. French (coefficient 2): a test and
    // a composition.
    void markFirstTerm()
    {
        addStudent("awa", "BAH");
        addStudent("binta", "CAMARA");
        addStudent("cira", "DIALLO");
        addEvaluation("m1", maths, terms[0], "devoir", 1);
        addEvaluation("m2", maths, terms[0], "devoir", 2, 40);
        addEvaluation("mc", maths, terms[0], "composition", 9);
        addEvaluation("f1", french, terms[0], "devoir", 1);
        addEvaluation("fc", french, terms[0], "composition", 9);
        addGrades("m1", { { "awa", "1400" }, { "binta", "1000" }, { "cira", "N" } });
        addGrades("m2", { { "awa", "3050" }, { "binta", "A" }, { "cira", "2000" } });
        // cira has no composition mark in maths, which makes her term average provisional in the
        // tests below.
        addGrades("mc", { { "awa", "1525" }, { "binta", "1200" } });
        // cira is coded D in both French evaluations, so French is removed from her total.
        addGrades("f1", { { "awa", "1200" }, { "binta", "1100" }, { "cira", "D" } });
        addGrades("fc", { { "awa", "1375" }, { "binta", "1000" }, { "cira", "D" } });
    }

    // An empty period sends no query. EXPECT_EQ is not fatal, so the body is returned even on
    // another status. The period id is put in the address as written, without encoding.
    std::string notes(const std::string& studentId, const std::string& period)
    {
        auto response = station.get("/eleves/" + studentId + (period.empty() ? "" : "?periode=" + period));
        EXPECT_EQ(response.status, 200);
        return response.body;
    }
};

}

TEST_F(ProfileNotes, APeriodShowsAveragesRankMentionAndTheMarksAsEntered)
{
    markFirstTerm();
    station.logIn("directeur");
    auto page = notes("awa", terms[0].id);
    // Maths: tests 14 and 30,5/40 = 15,25 average 14,63 (1462,5 up); with the composition 15,25: (14,63 + 30,50) ÷ 3 =
    // 15,04. French: (12 + 27,50) ÷ 3 = 13,17. General: (60,16 + 26,34) ÷ 6 = 14,42 (86,50 ÷ 6 = 14,4166...).
    // binta: maths (10 + 24) ÷ 3 = 11,33; French (11 + 20) ÷ 3 = 10,33; (45,32 + 20,66) ÷ 6 = 11,00.
    // cira: maths tests 0 and 10 average 5, no composition; French exempt: 5,00, provisional.
    for (const char* shown : { "14,42 / 20", "1er / 3", "🥇", "Bien", "Moyenne de la classe", "10,14", "30,5/40",
             "15,04", "13,17", "86,50 pts", "Moyenne générale : 14,42 · Mention Bien", "Devoir 1", "Devoir 2", "Composition",
             "Moy. classe", "Appréciation" })
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    // Both subject names must appear on awa's page.
    EXPECT_NE(page.find(subjectName(maths)), std::string::npos);
    EXPECT_NE(page.find(subjectName(french)), std::string::npos);
    // awa has a composition in both subjects, so no incompleteness warning is expected.
    EXPECT_EQ(page.find("Notes incomplètes"), std::string::npos);
    EXPECT_EQ(page.find("dispensé(e) — coefficient exclu du total"), std::string::npos) << "no code among awa's marks";
    // With no grading settings saved, the explanation shows test weight 1 and composition weight
    // 2.
    EXPECT_NE(page.find("Calcul : moyenne des devoirs × 1 + composition × 2, ÷ 3 · Barème défini par l&apos;établissement"),
        std::string::npos);
    EXPECT_NE(page.find("Absence justifiée : évaluation ignorée · Absence non justifiée : compte 0 · Dispensé : matière retirée du total"),
        std::string::npos);
    // The director sees the link to grade entry for this student's class.
    EXPECT_NE(page.find("Saisir les notes →"), std::string::npos);
    EXPECT_NE(page.find("/notes/saisie?classe=" + classId), std::string::npos);

    auto binta = notes("binta", terms[0].id);
    for (const char* shown : { "11,00 / 20", "2e / 3", "🥈", "Passable", "Abs.", "Moyenne générale : 11,00 · Mention Passable",
             "absent(e), absence justifiée — évaluation non comptée", "absence non justifiée — compte 0" })
        EXPECT_NE(binta.find(shown), std::string::npos) << shown;
}

TEST_F(ProfileNotes, AMissingCompositionMakesTheAverageProvisionalWithoutRankOrMention)
{
    markFirstTerm();
    station.logIn("directeur");
    auto page = notes("cira", terms[0].id);
    for (const char* shown : { "5,00 / 20", "Provisoire", "Notes incomplètes — moyenne provisoire (1 matière(s) sur 2 saisie(s))",
             "Abs. NJ", "Disp.", "Coefficient exclu du total", "Moyenne générale : 5,00 (provisoire)",
             "absence non justifiée — compte 0" })
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    // A missing composition makes cira provisional, which the page must not present as unranked.
    EXPECT_EQ(page.find("Non classé(e)"), std::string::npos) << "a provisional student is not called unranked";
    EXPECT_EQ(page.find("3e / 3"), std::string::npos);
}

TEST_F(ProfileNotes, AStudentOffTheClassListIsComputedAloneAndUnranked)
{
    markFirstTerm();
    // dalanda is archived, so she is off the class list while still placed in the class.
    addStudent("dalanda", "SYLLA", "archive");
    addGrades("mc", { { "dalanda", "1800" } });
    addGrades("fc", { { "dalanda", "1600" } });
    station.logIn("directeur");
    // With only compositions, 18 in maths and 16 in French: (18 × 4 + 16 × 2) ÷ 6 = 104 ÷ 6 =
    // 17,33.
    auto page = notes("dalanda", terms[0].id);
    // 10,14 is the class average of awa, binta and cira, (14,42 + 11,00 + 5,00) ÷ 3. It is
    // unchanged here, so dalanda's marks are not counted in it.
    for (const char* shown : { "17,33 / 20", "Non classé(e)", "Très bien", "10,14" })
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    EXPECT_EQ(page.find("1er / "), std::string::npos);
}

TEST_F(ProfileNotes, NothingEnteredSaysSoAndTheSecretaryHasNoEntryLink)
{
    markFirstTerm();
    addStudent("emma", "TOURE");
    station.logIn("secretaire");
    // One student has no marks in the first term and another has none in the second; both pages
    // must say that nothing is entered.
    for (const auto& [student, period] : { std::pair<std::string, std::string> { "emma", terms[0].id }, { "awa", terms[1].id } }) {
        auto page = notes(student, period);
        EXPECT_NE(page.find("Aucune note saisie pour cette période"), std::string::npos) << student;
        EXPECT_NE(page.find("Les notes apparaîtront ici dès leur saisie par les enseignants."), std::string::npos) << student;
        // The secretary account must not see the grade entry link.
        EXPECT_EQ(page.find("Saisir les notes"), std::string::npos) << student;
    }
}

TEST_F(ProfileNotes, TheYearAveragesThePeriodsAndStaysProvisionalUntilTheyClose)
{
    markFirstTerm();
    // The second term gets only compositions, so its averages rest on those two marks.
    addEvaluation("mc2", maths, terms[1], "composition", 9);
    addEvaluation("fc2", french, terms[1], "composition", 9);
    addGrades("mc2", { { "awa", "1200" }, { "binta", "1300" } });
    addGrades("fc2", { { "awa", "1000" }, { "binta", "1300" } });
    station.logIn("directeur");
    auto page = notes("awa", "annuel");
    // The college works in two semesters. Second one: awa (48 + 20) ÷ 6 = 11,33 and binta 13,00. The year: awa (14,42 + 11,33) ÷ 2 = 12,88 (12,875
    // up), binta (11,00 + 13,00) ÷ 2 = 12,00.
    for (const char* shown : { "Moyenne annuelle", "12,88 / 20", "Provisoire (année en cours)", "Rang annuel", "11,33", "14,42",
             "Moyenne générale",
             "Moyenne annuelle provisoire : elle est calculée sur les périodes déjà notées et sera définitive après la clôture du 2e semestre.",
             "<th class=\"num\">S1</th>", "<th class=\"num\">S2</th>" })
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    // Before the terms are closed, the annual rank label appears but no position is given.
    EXPECT_EQ(page.find("1er / "), std::string::npos) << "no annual rank before every period is closed";

    Context ctx = station.founder();
    // Every term is saved with closed set to true, which turns the annual average from provisional
    // into final.
    for (auto term : terms) {
        term.closed = true;
        saveRecord(ctx, term);
    }
    page = notes("awa", "annuel");
    // After closing, 12,88 ranks awa first, above binta's 12,00, with the mention Assez bien.
    EXPECT_NE(page.find("1er / 3"), std::string::npos);
    EXPECT_NE(page.find("Assez bien"), std::string::npos);
    EXPECT_EQ(page.find("Provisoire (année en cours)"), std::string::npos);
    EXPECT_NE(notes("binta", "annuel").find("2e / 3"), std::string::npos);
}

TEST_F(ProfileNotes, TheSchoolsWeightsAndAbsenceRuleChangeTheFigures)
{
    markFirstTerm();
    Context ctx = station.founder();
    // The "grading" settings record sets both weights to 1 and makes unjustified absences ignored
    // instead of counted as 0.
    saveRecord(ctx, "settings",
        Json { { "id", "grading" }, { "value", { { "devoirWeight", 1 }, { "compositionWeight", 1 }, { "unjustifiedAbsence", "ignore" } } } });
    station.logIn("directeur");
    auto page = notes("cira", terms[0].id);
    // With N ignored, cira's maths tests average 10,00.
    for (const char* shown : { "Calcul : moyenne des devoirs × 1 + composition × 1, ÷ 2", "Absence non justifiée : ignorée",
             "10,00 / 20", "absence non justifiée — non comptée" })
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
}

TEST_F(ProfileNotes, TheInformationTabKeepsTheIdentity)
{
    markFirstTerm();
    station.logIn("directeur");
    // The information tab must show identity fields and none of the grade figures or the period
    // selector.
    auto response = station.get("/eleves/awa?onglet=informations");
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("Groupe sanguin"), std::string::npos);
    EXPECT_EQ(response.body.find("Moyenne générale"), std::string::npos);
    EXPECT_EQ(response.body.find("Calcul : moyenne des devoirs"), std::string::npos);
    EXPECT_EQ(response.body.find("name=\"periode\""), std::string::npos);
    // Without an onglet parameter the profile opens on the notes tab, so no identity field is
    // shown.
    auto notesTab = station.get("/eleves/awa");
    EXPECT_EQ(notesTab.body.find("Groupe sanguin"), std::string::npos) << "the grades come first";
}
