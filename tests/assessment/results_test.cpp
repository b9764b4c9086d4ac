/*
 * Checks the grade arithmetic end to end: rounding half away from zero, bringing marks to a scale
 * of 20, subject averages built from tests and a composition, general averages, ranks with ties,
 * class statistics, entry completion, and annual results made from several period results. Marks
 * are integers in hundredths of a point, so 1250 reads 12,50. ClassBuilder assembles a
 * ClassPeriodInput and hands it to computeClassResults. oneSubject and period wrap it for the
 * usual one-subject and two-subject shapes, and annualResults then combines several ClassResults.
 * Every expected figure is traced by hand from the inputs of its case.
 */
#include "assessment/results.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

using Avg = std::optional<std::int64_t>;
constexpr std::nullopt_t none = std::nullopt;

// mark carries a numeric value in hundredths and code carries a letter code (A, N or D in these
// tests). nothing carries neither, so ClassBuilder::student stores no grade row for it.
GradeValue mark(std::int64_t value) { return GradeValue { value, std::nullopt }; }
GradeValue code(const char* code) { return GradeValue { std::nullopt, code }; }
const GradeValue nothing {};

// Scheme parsed from an empty object, so every setting takes its default. The default weights must
// be 1 for tests and 2 for the composition, since GeneralAverageLeavesOutExemptAndUnmarkedSubjects
// expects (1200 + 2 × 1350) ÷ 3 = 1300.
GradingScheme defaults() { return gradingScheme(Json::object()); }

// A class built line by line: subjects with their evaluations, then each student's marks in evaluation order.
struct ClassBuilder {
    // Left public so that tests can swap the scheme, replace the evaluation list or rewrite the
    // grades directly.
    ClassPeriodInput input;

    ClassBuilder() { input.scheme = defaults(); }

    ClassBuilder& subject(const std::string& id, std::int64_t coefficient)
    {
        input.subjects.push_back({ id, coefficient });
        return *this;
    }
    // order sets the position of the test among its subject's tests, and maxScore gives the scale
    // its marks are entered on (20 unless stated).
    ClassBuilder& devoir(const std::string& subjectId, const std::string& id, std::int64_t order, std::int64_t maxScore = 20)
    {
        input.evaluations.push_back({ id, subjectId, EvaluationKind::Devoir, maxScore, order });
        return *this;
    }
    ClassBuilder& composition(const std::string& subjectId, const std::string& id, std::int64_t maxScore = 20)
    {
        // Every composition gets order 9, after the small orders given to tests. When a subject
        // has two compositions, the one with the lower order is the one that counts, as
        // TestsAreTakenByOrderAndTheFirstCompositionCounts shows.
        input.evaluations.push_back({ id, subjectId, EvaluationKind::Composition, maxScore, 9 });
        return *this;
    }
    // The student joins the roster even without grades. Empty grades are dropped here, so an
    // unmarked evaluation has no grade row at all rather than an empty one.
    ClassBuilder& student(const std::string& id, const std::vector<std::pair<std::string, GradeValue>>& grades = {})
    {
        input.studentIds.push_back(id);
        for (const auto& [evaluationId, grade] : grades)
            if (!grade.empty())
                input.grades.push_back({ evaluationId, id, grade });
        return *this;
    }
    // Ranking::Class ranks the whole roster, while Ranking::None computes averages and mentions
    // but leaves every rank empty.
    ClassResults results(Ranking ranking = Ranking::Class) const { return computeClassResults(input, ranking); }
};

// One student, one subject of coefficient 3 with two tests and a composition.
SubjectResult oneSubject(GradeValue d1, GradeValue d2, std::optional<GradeValue> composition, GradingScheme scheme = defaults(),
    std::int64_t compositionScale = 20)
{
    ClassBuilder school;
    school.input.scheme = scheme;
    // Coefficient 3 means points are always three times the subject average, e.g. 950 → 2850.
    school.subject("philo", 3).devoir("philo", "d1", 1).devoir("philo", "d2", 2);
    std::vector<std::pair<std::string, GradeValue>> grades { { "d1", d1 }, { "d2", d2 } };
    // A nullopt composition means the subject has no composition evaluation at all. That differs
    // from a composition graded nothing, where the evaluation exists but is unmarked; both still
    // set compositionMissing.
    if (composition) {
        school.composition("philo", "c", compositionScale);
        grades.emplace_back("c", *composition);
    }
    school.student("eleve", grades);
    return school.results().students.at(0).subjects.at(0);
}

// Builds a scheme that differs from the defaults only in the two weights and in the
// unjustified-absence rule ("zero" or "ignore").
GradingScheme weights(std::int64_t devoir, std::int64_t composition, const char* unjustifiedAbsence = "zero")
{
    GradingScheme scheme = defaults();
    scheme.devoirWeight = devoir;
    scheme.compositionWeight = composition;
    scheme.unjustifiedAbsence = unjustifiedAbsence;
    return scheme;
}

}

TEST(Results, DivRoundRoundsHalvesAwayFromZero)
{
    // Each row is numerator, divisor, expected. 2467 ÷ 2 = 1233,5 rounds to 1234, and −5 ÷ 2 =
    // −2,5 rounds to −3, away from zero on both sides. Non-halves go to the nearest value: −4 ÷ 3
    // ≈ −1,33 gives −1.
    const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
        { 2467, 2, 1234 }, { 2325, 2, 1163 }, { 2465, 2, 1233 }, { 1, 3, 0 }, { 2, 3, 1 }, { 0, 7, 0 },
        { 5, 2, 3 }, { -5, 2, -3 }, { -4, 3, -1 }, { -5, 3, -2 }, { 3001, 3, 1000 }, { 2850, 3, 950 },
    };
    for (const auto& [numerator, divisor, expected] : cases)
        EXPECT_EQ(divRound(numerator, divisor), expected) << numerator << " / " << divisor;
    // Both a zero and a negative divisor must throw std::logic_error with the same message.
    // Reaching ADD_FAILURE means divRound returned instead of throwing.
    for (std::int64_t divisor : { 0, -2 }) {
        try {
            divRound(10, divisor);
            ADD_FAILURE() << "divisor " << divisor;
        } catch (const std::logic_error& fault) {
            EXPECT_STREQ(fault.what(), "divRound: diviseur nul");
        }
    }
}

TEST(Results, MarksOnAnotherScaleAreBroughtToTwentyAndRounded)
{
    // Each row is value, scale, expected, computed as value × 20 ÷ scale and then rounded. 1500 on
    // 40 gives 750. 333 on 30 gives 6660 ÷ 30 = 222. 1 on 100 gives 0,2, so 0. 9999 on 100 gives
    // 1999,8, so 2000.
    const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
        { 1500, 40, 750 }, { 1000, 10, 2000 }, { 1750, 40, 875 }, { 1234, 20, 1234 }, { 1, 40, 1 }, { 333, 30, 222 },
        { 1, 100, 0 }, { 5, 100, 1 }, { 9999, 100, 2000 },
    };
    for (const auto& [value, scale, expected] : cases)
        EXPECT_EQ(onTwenty(value, scale), expected) << value << " sur " << scale;
}

TEST(Results, SubjectAverageRoundsAtEveryStepAndAppliesTheCodes)
{
    struct Case {
        const char* name;
        GradeValue d1, d2;
        std::optional<GradeValue> composition;
        GradingScheme scheme;
        Avg devoirAvg, compositionValue, average, points;
        bool exempt, compositionMissing, missedComposition;
    };
    // First row: tests 1000 and 800 average 900, and (900 + 2 × 975) ÷ 3 = 950, worth 2850 points.
    // With a test coded N counting zero, the tests average (1400 + 0) ÷ 2 = 700, and (700 + 2800)
    // ÷ 3 = 1166,67 rounds to 1167, worth 3501. A justified absence at the composition sets
    // missedComposition and leaves the test average alone. Exemption needs every evaluation coded
    // D: one empty test blocks it.
    const Case cases[] = {
        { "tests 10 and 8, composition 9,75", mark(1000), mark(800), mark(975), weights(1, 2), 900, 975, 950, 2850, false, false, false },
        { "test average rounded up", mark(1233), mark(1234), none, weights(1, 2), 1234, none, 1234, 3702, false, true, false },
        { "the rounded test average enters the subject average", mark(1001), mark(1000), mark(1000), weights(1, 1), 1001, 1000, 1001, 3003, false, false, false },
        { "justified absence at the composition", mark(1400), mark(1600), code("A"), weights(1, 2), 1500, none, 1500, 4500, false, false, true },
        { "unjustified absence counts 0", mark(1400), mark(1600), code("N"), weights(1, 2), 1500, 0, 500, 1500, false, false, false },
        { "unjustified absence ignored", mark(1400), mark(1600), code("N"), weights(1, 2, "ignore"), 1500, none, 1500, 4500, false, false, false },
        { "unjustified absence at a test counts 0", mark(1400), code("N"), mark(1400), weights(1, 2), 700, 1400, 1167, 3501, false, false, false },
        { "unjustified absence at a test ignored", mark(1400), code("N"), mark(1400), weights(1, 2, "ignore"), 1400, 1400, 1400, 4200, false, false, false },
        { "exempted from everything", code("D"), code("D"), code("D"), weights(1, 2), none, none, none, none, true, false, false },
        { "exempted from the composition only", mark(1200), mark(1300), code("D"), weights(1, 2), 1250, none, 1250, 3750, false, false, false },
        { "one test left empty is not an exemption", code("D"), nothing, code("D"), weights(1, 2), none, none, none, none, false, false, false },
        { "no composition evaluation", mark(1200), nothing, none, weights(1, 2), 1200, none, 1200, 3600, false, true, false },
        { "composition not marked", mark(1200), mark(1000), nothing, weights(1, 2), 1100, none, 1100, 3300, false, true, false },
        { "nothing at all", nothing, nothing, nothing, weights(1, 2), none, none, none, none, false, true, false },
        { "only the composition", nothing, code("A"), mark(1300), weights(1, 2), none, 1300, 1300, 3900, false, false, false },
        { "weight 0 for the tests", mark(1800), mark(1600), mark(1000), weights(0, 1), 1700, 1000, 1000, 3000, false, false, false },
        { "weight 0 and no composition", mark(1800), mark(1600), none, weights(0, 1), 1700, none, 1700, 5100, false, true, false },
        { "both parts rounded", mark(1), mark(0), mark(1), weights(1, 1), 1, 1, 1, 3, false, false, false },
    };
    for (const auto& c : cases) {
        auto result = oneSubject(c.d1, c.d2, c.composition, c.scheme);
        EXPECT_EQ(result.devoirAvg, c.devoirAvg) << c.name;
        EXPECT_EQ(result.compositionValue, c.compositionValue) << c.name;
        EXPECT_EQ(result.average, c.average) << c.name;
        EXPECT_EQ(result.points, c.points) << c.name;
        EXPECT_EQ(result.exempt, c.exempt) << c.name;
        EXPECT_EQ(result.compositionMissing, c.compositionMissing) << c.name;
        EXPECT_EQ(result.missedComposition, c.missedComposition) << c.name;
        EXPECT_EQ(result.coefficient, 3) << c.name;
        // devoirs always has one entry per test evaluation, even for empty or coded grades, and
        // each entry echoes the grade as entered.
        ASSERT_EQ(result.devoirs.size(), 2u) << c.name;
        EXPECT_EQ(result.devoirs[0].grade, c.d1) << c.name;
        EXPECT_EQ(result.devoirs[1].grade, c.d2) << c.name;
        EXPECT_EQ(result.composition.has_value(), c.composition.has_value()) << c.name;
    }
}

TEST(Results, MarksOnOtherScalesAreBroughtToTwentyBeforeAveraging)
{
    // A test of 1 on 40 counts 0,5 rounded to 0,01; with a 0 on 20 the tests average 0,005, rounded to 0,01.
    ClassBuilder school;
    // The first test and the composition are on 40. The composition's 1500 becomes 750, and the
    // test's 1 becomes 20 ÷ 40 = 0,5, rounded to 1.
    school.subject("maths", 1).devoir("maths", "d1", 1, 40).devoir("maths", "d2", 2).composition("maths", "c", 40);
    school.student("eleve", { { "d1", mark(1) }, { "d2", mark(0) }, { "c", mark(1500) } });
    auto results = school.results();
    const auto& maths = results.students.at(0).subjects.at(0);
    EXPECT_EQ(maths.devoirAvg, 1);
    EXPECT_EQ(maths.compositionValue, 750);
    // The subject average uses the values brought to 20: (1 + 2 × 750) ÷ 3 = 500,33, rounded to
    // 500.
    EXPECT_EQ(maths.average, divRound(1 + 750 * 2, 3));
    EXPECT_EQ(maths.composition->maxScore, 40);
    EXPECT_EQ(maths.composition->grade, mark(1500));
}

TEST(Results, TestsAreTakenByOrderAndTheFirstCompositionCounts)
{
    ClassBuilder school;
    school.subject("svt", 1);
    // The evaluation list is replaced and given out of order, so only the order field can put d1
    // before d2 and choose c1 (order 9) over c2 (order 10).
    school.input.evaluations = {
        { "d2", "svt", EvaluationKind::Devoir, 20, 2 },
        { "c2", "svt", EvaluationKind::Composition, 20, 10 },
        { "c1", "svt", EvaluationKind::Composition, 20, 9 },
        { "d1", "svt", EvaluationKind::Devoir, 20, 1 },
    };
    school.student("eleve", { { "d1", mark(1000) }, { "d2", mark(1200) }, { "c1", mark(1400) }, { "c2", mark(200) } });
    auto results = school.results();
    const auto& svt = results.students.at(0).subjects.at(0);
    ASSERT_EQ(svt.devoirs.size(), 2u);
    EXPECT_EQ(svt.devoirs[0].evaluationId, "d1");
    EXPECT_EQ(svt.devoirs[1].evaluationId, "d2");
    EXPECT_EQ(svt.composition->evaluationId, "c1");
    // Tests 1000 and 1200 average 1100, and (1100 + 2 × 1400) ÷ 3 = 1300. c2's mark of 200 is
    // ignored.
    EXPECT_EQ(svt.average, divRound(1100 + 1400 * 2, 3));
}

TEST(Results, GeneralAverageLeavesOutExemptAndUnmarkedSubjects)
{
    ClassBuilder school;
    // Drawing has a composition but no grade, and English has no evaluation at all. Neither enters
    // the totals.
    school.subject("maths", 4).subject("eps", 2).subject("dessin", 1).subject("anglais", 3);
    school.devoir("maths", "m1", 1).composition("maths", "mc");
    school.devoir("eps", "e1", 1).composition("eps", "ec");
    school.composition("dessin", "dc");
    school.student("awa", { { "m1", mark(1200) }, { "mc", mark(1350) }, { "e1", code("D") }, { "ec", code("D") } });
    auto awa = school.results().students.at(0);

    // Maths: (12 + 13,5 × 2) ÷ 3 = 13,00, 4 × 13 = 52 points. EPS exempt; drawing and English have no mark.
    EXPECT_EQ(awa.subjects[0].average, 1300);
    EXPECT_TRUE(awa.subjects[1].exempt);
    // Only maths counts: the exempt EPS brings neither coefficient nor points.
    EXPECT_EQ(awa.totalCoef, 4);
    EXPECT_EQ(awa.totalPoints, 5200);
    EXPECT_EQ(awa.average, 1300);
    // All four subjects are expected. Maths and the exempt EPS count as complete, which leaves the
    // average provisional but still ranked.
    EXPECT_EQ(awa.subjectsTotal, 4);
    EXPECT_EQ(awa.subjectsComplete, 2);
    EXPECT_TRUE(awa.provisional);
    EXPECT_TRUE(awa.ranked);
    EXPECT_EQ(awa.mention, "Assez bien");
}

TEST(Results, GeneralAverageRoundsTheSumOfRoundedPoints)
{
    // French: tests 10,01 and 10,00 average 10,005, rounded 10,01; with the composition 10,00 at weight 1 the
    // subject is 10,005 rounded 10,01. Beside history at 10,00 (same coefficient) the general average is 10,005,
    // rounded 10,01, where unrounded figures would give 10,0025 for French and 10,00 in general.
    ClassBuilder school;
    // Equal weights, so a subject average is just (test average + composition) ÷ 2.
    school.input.scheme = weights(1, 1);
    school.subject("francais", 2).subject("histoire", 2);
    school.devoir("francais", "f1", 1).devoir("francais", "f2", 2).composition("francais", "fc").composition("histoire", "hc");
    school.student("eleve", { { "f1", mark(1001) }, { "f2", mark(1000) }, { "fc", mark(1000) }, { "hc", mark(1000) } });
    auto result = school.results().students.at(0);
    EXPECT_EQ(result.subjects[0].average, 1001);
    // Total points are 2 × 1001 + 2 × 1000 = 4002, and 4002 ÷ 4 = 1000,5 rounds to 1001.
    EXPECT_EQ(result.totalPoints, 4002);
    EXPECT_EQ(result.totalCoef, 4);
    EXPECT_EQ(result.average, 1001);
    EXPECT_FALSE(result.provisional);
}

TEST(Results, ThreeMissedCompositionsLeaveAStudentUnrankedButWithAnAverage)
{
    struct Case {
        std::int64_t threshold;
        int missed;
        bool ranked;
    };
    // Each row is the threshold from the scheme, the compositions missed out of three, and whether
    // the student stays ranked. A student goes unranked once the number missed reaches the
    // threshold.
    const Case cases[] = { { 3, 3, false }, { 3, 2, true }, { 1, 1, false }, { 4, 3, true } };
    for (const auto& c : cases) {
        ClassBuilder school;
        school.input.scheme.unrankedAfterMissedCompositions = c.threshold;
        std::vector<std::pair<std::string, GradeValue>> grades;
        for (int i = 0; i < 3; ++i) {
            auto s = "s" + std::to_string(i);
            // Each subject has tests 1400 and 1600, averaging 1500, and a composition that is
            // either 1500 or coded A. Either way the subject average is 1500, so only the count of
            // missed compositions varies.
            school.subject(s, 1).devoir(s, s + "d1", 1).devoir(s, s + "d2", 2).composition(s, s + "c");
            grades.insert(grades.end(), { { s + "d1", mark(1400) }, { s + "d2", mark(1600) },
                { s + "c", i < c.missed ? code("A") : mark(1500) } });
        }
        // binta has a single test of 800 and no composition to miss, so she is always ranked and
        // gives moussa someone to rank against.
        school.student("moussa", grades).student("binta", { { "s0d1", mark(800) } });
        auto results = school.results();
        const auto& moussa = results.students[0];
        EXPECT_EQ(moussa.missedCompositions, c.missed);
        EXPECT_EQ(moussa.average, 1500);
        EXPECT_EQ(moussa.subjectsComplete, 3) << "an absence at the composition completes the subject";
        EXPECT_EQ(moussa.ranked, c.ranked);
        EXPECT_EQ(moussa.rank, c.ranked ? std::optional<int>(1) : std::nullopt);
        EXPECT_EQ(moussa.mention, "Bien") << "the mention stays for screens to decide";
        // Ranks are numbered among ranked students only, so binta moves up to 1 when moussa is
        // unranked.
        EXPECT_EQ(results.students[1].rank, c.ranked ? 2 : 1) << "ranks count only ranked students";
        EXPECT_EQ(results.statistics.rankedCount, c.ranked ? 2 : 1);
    }
}

TEST(Results, TiedAveragesShareTheirRankAndTheNextSkipsIt)
{
    ClassBuilder school;
    school.subject("maths", 1).composition("maths", "c");
    // d has nothing entered and so has no average. b/c and e/f are pairs with equal marks.
    const std::vector<std::pair<const char*, GradeValue>> marks { { "a", mark(1400) }, { "b", mark(1525) }, { "c", mark(1525) },
        { "d", nothing }, { "e", mark(900) }, { "f", mark(900) }, { "g", mark(800) } };
    for (const auto& [id, grade] : marks)
        school.student(id, { { "c", grade } });
    auto results = school.results();
    // The tied pair b and c shares rank 1, and a comes next at 3, since rank 2 is skipped. e and f
    // share 4, so g is 6. d has no average and no rank.
    const std::map<std::string, std::optional<Rank>> expected { { "a", Rank { 3, false } }, { "b", Rank { 1, true } },
        { "c", Rank { 1, true } }, { "d", std::nullopt }, { "e", Rank { 4, true } }, { "f", Rank { 4, true } },
        { "g", Rank { 6, false } } };
    for (const auto& student : results.students) {
        // Rebuilds a Rank from the separate rank and tied fields so that one comparison covers
        // both.
        auto rank = student.rank ? std::optional<Rank>(Rank { *student.rank, student.tied }) : std::nullopt;
        EXPECT_EQ(rank, expected.at(student.studentId)) << student.studentId;
    }
    const auto& statistics = results.statistics;
    EXPECT_EQ(statistics.studentCount, 7);
    EXPECT_EQ(statistics.rankedCount, 6);
    // The class average divides by the 6 students with an average. d is counted in studentCount
    // but not here.
    EXPECT_EQ(statistics.classAverage, divRound(1400 + 1525 + 1525 + 900 + 900 + 800, 6));
    EXPECT_EQ(statistics.highest, 1525);
    EXPECT_EQ(statistics.lowest, 800);
    // With the pass mark at 1000, only a (1400) and the pair at 1525 pass. 900 and 800 fail.
    EXPECT_EQ(statistics.passedCount, 3);
    EXPECT_EQ(results.students[3].mention, std::nullopt) << "d has no average";
}

TEST(Results, AClassWithNobodyRankedHasNoFiguresButCountsItsRoster)
{
    ClassBuilder school;
    // A single missed composition is enough to go unranked.
    school.input.scheme.unrankedAfterMissedCompositions = 1;
    school.subject("maths", 1).devoir("maths", "d", 1).composition("maths", "c");
    // a gets the test average 1200 but has missed the composition, so a has an average and no
    // rank. b has no grades. c has only an absence, so c has no average.
    school.student("a", { { "d", mark(1200) }, { "c", code("A") } }).student("b").student("c", { { "c", code("A") } });
    auto results = school.results();
    const auto& statistics = results.statistics;
    EXPECT_EQ(statistics.classAverage, none);
    EXPECT_EQ(statistics.highest, none);
    EXPECT_EQ(statistics.lowest, none);
    EXPECT_EQ(statistics.rankedCount, 0);
    EXPECT_EQ(statistics.passedCount, 0);
    EXPECT_EQ(statistics.studentCount, 3);
    EXPECT_EQ(statistics.subjectAverages.at("maths"), 1200) << "subject averages count unranked students";
}

TEST(Results, PassedCountIncludesTheThresholdItself)
{
    ClassBuilder school;
    school.subject("maths", 1).composition("maths", "c");
    // 1000 counts as a pass and 999 does not, so a and c pass.
    school.student("a", { { "c", mark(1000) } }).student("b", { { "c", mark(999) } }).student("c", { { "c", mark(1001) } });
    EXPECT_EQ(school.results().statistics.passedCount, 2);
}

TEST(Results, SubjectRanksAndAveragesCoverEveryStudentWithASubjectAverage)
{
    ClassBuilder school;
    school.input.scheme.unrankedAfterMissedCompositions = 1;
    school.subject("maths", 2).subject("svt", 1);
    school.devoir("maths", "md", 1).composition("maths", "mc").composition("svt", "sc");
    // Maths for a is the test alone, 1500, since the composition is a justified absence. For b it
    // is (1500 + 3000) ÷ 3 = 1500, and for c it is the composition alone, 1300. c is exempt in
    // SVT, and d has nothing anywhere.
    school.student("a", { { "md", mark(1500) }, { "mc", code("A") }, { "sc", mark(1100) } });
    school.student("b", { { "md", mark(1500) }, { "mc", mark(1500) }, { "sc", mark(1000) } });
    school.student("c", { { "mc", mark(1300) }, { "sc", code("D") } });
    school.student("d");
    auto results = school.results();
    EXPECT_FALSE(results.students[0].ranked);
    const std::map<std::string, Rank> maths { { "a", { 1, true } }, { "b", { 1, true } }, { "c", { 3, false } } };
    // Subject ranks include a even though a is unranked overall. a and b tie on 1500, so c is
    // third.
    EXPECT_EQ(subjectRanks(results, "maths"), maths);
    const std::map<std::string, Rank> svt { { "a", { 1, false } }, { "b", { 2, false } } };
    EXPECT_EQ(subjectRanks(results, "svt"), svt);
    EXPECT_EQ(results.statistics.subjectAverages.at("maths"), divRound(1500 + 1500 + 1300, 3));
    EXPECT_EQ(results.statistics.subjectAverages.at("svt"), divRound(1100 + 1000, 2));
    // A subject name absent from the results gives an empty map rather than an error.
    EXPECT_TRUE(subjectRanks(results, "inconnue").empty());
}

TEST(Results, AStudentComputedAloneIsNotRanked)
{
    ClassBuilder school;
    school.subject("maths", 1).composition("maths", "c");
    school.student("archive", { { "c", mark(1700) } });
    // Ranking::None is the mode for a student computed alone: the average and mention are still
    // produced.
    auto alone = school.results(Ranking::None);
    const auto& student = alone.students.at(0);
    EXPECT_EQ(student.average, 1700);
    EXPECT_EQ(student.mention, "Très bien");
    EXPECT_FALSE(student.ranked);
    EXPECT_EQ(student.rank, std::nullopt);
    EXPECT_EQ(alone.statistics.rankedCount, 0);
    // find returns a pointer into results.students, or null for an unknown id.
    EXPECT_EQ(alone.find("archive"), &student);
    EXPECT_EQ(alone.find("autre"), nullptr);
}

TEST(Results, CompletionCountsAMissingCompositionAsOneExpectedMark)
{
    // Two maths evaluations, one French test, and one evaluation of a subject that no case asks
    // for, which must never be counted.
    const std::vector<ResultEvaluation> evaluations { { "m1", "maths", EvaluationKind::Devoir, 20, 1 },
        { "mc", "maths", EvaluationKind::Composition, 20, 9 }, { "f1", "francais", EvaluationKind::Devoir, 20, 1 },
        { "x", "autre", EvaluationKind::Devoir, 20, 1 } };
    // Coded grades (A, D) count as filled, while the empty grade for b on f1 does not.
    const std::vector<ResultGrade> grades { { "m1", "a", mark(1000) }, { "m1", "b", code("A") }, { "mc", "a", mark(0) },
        { "f1", "a", code("D") }, { "f1", "b", nothing }, { "x", "a", mark(1000) } };
    struct Case {
        std::int64_t students;
        std::vector<std::string> subjects;
        std::int64_t filled, expected, percent;
    };
    // Maths alone: m1 for a and b plus mc for a fill 3 of 4, which is 75. French over 3 students
    // expects 2 each, so 6, with only a's f1 filled, and 1 ÷ 6 rounds to 17. A subject without
    // evaluations still expects its missing composition, 1 per student. No students or no subjects
    // expect nothing.
    const Case cases[] = {
        // Maths: 2 evaluations; French: 1 test + 1 for its missing composition; 2 students.
        { 2, { "maths", "francais" }, 4, 8, 50 },
        { 2, { "maths" }, 3, 4, 75 },
        { 3, { "francais" }, 1, 6, 17 },
        { 2, { "histoire" }, 0, 2, 0 },
        { 0, { "maths" }, 0, 0, 0 },
        { 2, {}, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        auto result = completion(c.students, c.subjects, evaluations, grades);
        EXPECT_EQ(result.filled, c.filled) << c.students << " " << c.subjects.size();
        EXPECT_EQ(result.expected, c.expected) << c.students << " " << c.subjects.size();
        EXPECT_EQ(result.percent(), c.percent) << c.students << " " << c.subjects.size();
    }
    // percent is capped at 100 even when more is filled than expected, and complete() is false
    // when nothing at all is expected.
    EXPECT_EQ((Completion { 9, 6 }).percent(), 100) << "never above 100 %";
    EXPECT_TRUE((Completion { 6, 6 }).complete());
    EXPECT_FALSE((Completion { 0, 0 }).complete());
}

namespace {

// A period where each student has one subject with a composition (or nothing entered).
ClassResults period(const std::vector<std::pair<std::string, GradeValue>>& compositions, std::int64_t unrankedAfter = 3)
{
    ClassBuilder school;
    school.input.scheme.unrankedAfterMissedCompositions = unrankedAfter;
    // Maths has coefficient 2 and only a composition. SVT is always 1000 from a test and a
    // composition, so the period average is (2 × maths + 1000) ÷ 3.
    school.subject("maths", 2).subject("svt", 1).composition("maths", "mc").devoir("svt", "sd", 1).composition("svt", "sc");
    for (const auto& [id, grade] : compositions)
        school.student(id, { { "mc", grade }, { "sd", mark(1000) }, { "sc", mark(1000) } });
    return school.results();
}

}

TEST(Results, AnnualAverageIsTheRoundedAverageOfThePeriodAverages)
{
    // Period averages of awa: maths coefficient 2 and SVT 10 → (2 × m + 10) ÷ 3.
    auto first = period({ { "awa", mark(1150) }, { "ali", mark(1000) } });
    auto second = period({ { "awa", mark(1338) }, { "ali", mark(1000) } });
    auto third = period({ { "awa", nothing }, { "ali", nothing } });
    // (2 × 1150 + 1000) ÷ 3 = 1100, (2 × 1338 + 1000) ÷ 3 = 1225,33 → 1225, and with maths
    // unmarked only SVT's 1000 remains.
    ASSERT_EQ(first.find("awa")->average, 1100);
    ASSERT_EQ(second.find("awa")->average, 1225);
    ASSERT_EQ(third.find("awa")->average, 1000) << "SVT alone";

    std::vector<ResultSubject> subjects { { "maths", 2 }, { "svt", 1 } };
    // Three periods, with the third given as nullopt: it takes a slot in periodAverages but brings
    // no figure.
    auto withoutThird = annualResults({ "awa", "ali" }, subjects, { first, second, std::nullopt }, defaults(), AnnualVariant::ReportCard);
    const auto* awa = withoutThird.find("awa");
    ASSERT_NE(awa, nullptr);
    EXPECT_EQ(awa->average, 1163) << "2325 ÷ 2 = 1162,5 rounds up";
    EXPECT_EQ(awa->periodAverages, (std::vector<Avg> { 1100, 1225, none }));
    EXPECT_TRUE(awa->provisional) << "a period could not be computed";
    EXPECT_EQ(awa->mention, "Passable");
    EXPECT_EQ(awa->subjects[0].periodAverages, (std::vector<Avg> { 1150, 1338, none }));
    // Maths over the computed periods is (1150 + 1338) ÷ 2 = 1244. The nullopt period is skipped,
    // not treated as zero.
    EXPECT_EQ(awa->subjects[0].average, 1244);
    EXPECT_EQ(awa->subjects[1].average, 1000);
    EXPECT_EQ(awa->totalCoef, 3);
    EXPECT_EQ(awa->totalPoints, 1244 * 2 + 1000);
    EXPECT_EQ(awa->rank, 1);
    // ali scores 1000 in every period, so the class average is (1163 + 1000) ÷ 2 = 1081,5 → 1082.
    EXPECT_EQ(withoutThird.statistics.classAverage, divRound(1163 + 1000, 2));

    // The third period now counts with its SVT-only average: (1100 + 1225 + 1000) ÷ 3 = 1108,33 →
    // 1108.
    auto withThird = annualResults({ "awa", "ali" }, subjects, { first, second, third }, defaults(), AnnualVariant::ReportCard);
    EXPECT_EQ(withThird.find("awa")->average, divRound(1100 + 1225 + 1000, 3));
    EXPECT_TRUE(withThird.find("awa")->provisional) << "the third period has no composition marked";

    // Two periods, both fully marked, so nothing is provisional.
    auto complete = annualResults({ "awa", "ali" }, subjects, { first, second }, defaults(), AnnualVariant::ReportCard);
    EXPECT_FALSE(complete.find("awa")->provisional);
}

TEST(Results, AnnualVariantsDifferOnStudentsUnrankedInEveryPeriod)
{
    // Unranked after one missed composition: sira misses maths twice, yet has the SVT average each time.
    auto first = period({ { "sira", code("A") }, { "ali", mark(1200) }, { "binta", mark(1500) } }, 1);
    auto second = period({ { "sira", code("A") }, { "ali", mark(1200) }, { "binta", code("A") } }, 1);
    ASSERT_FALSE(first.find("sira")->ranked);
    ASSERT_EQ(first.find("sira")->average, 1000);
    std::vector<ResultSubject> subjects { { "maths", 2 }, { "svt", 1 } };
    std::vector<std::string> roster { "sira", "ali", "binta" };

    // Same roster and periods under both variants. Only the handling of students unranked in their
    // periods differs.
    auto reportCard = annualResults(roster, subjects, { first, second }, defaults(), AnnualVariant::ReportCard);
    auto rankingList = annualResults(roster, subjects, { first, second }, defaults(), AnnualVariant::RankingList);
    // Averages: sira 10,00; ali 11,33 twice; binta (13,33 + 10,00) ÷ 2 = 11,67.
    struct Case {
        const char* id;
        Avg average;
        std::optional<int> cardRank, listRank;
        int missed;
    };
    // sira is unranked in both periods: the report card still ranks her 3rd, while the ranking
    // list leaves her out. binta misses only the second period's composition, so she is unranked
    // in one period only and both variants rank her.
    const Case cases[] = { { "sira", 1000, 3, none, 2 }, { "ali", 1133, 2, 2, 0 }, { "binta", 1167, 1, 1, 1 } };
    for (const auto& c : cases) {
        EXPECT_EQ(reportCard.find(c.id)->average, c.average) << c.id;
        EXPECT_EQ(reportCard.find(c.id)->rank, c.cardRank) << c.id;
        EXPECT_EQ(rankingList.find(c.id)->rank, c.listRank) << c.id;
        EXPECT_EQ(rankingList.find(c.id)->ranked, c.listRank.has_value()) << c.id;
        EXPECT_EQ(rankingList.find(c.id)->missedCompositions, c.missed) << c.id;
    }
    // The report card ranks all three and its lowest is sira's 1000. The ranking list counts only
    // ali and binta.
    EXPECT_EQ(reportCard.statistics.rankedCount, 3);
    EXPECT_EQ(reportCard.statistics.lowest, 1000);
    EXPECT_EQ(rankingList.statistics.rankedCount, 2);
    EXPECT_EQ(rankingList.statistics.lowest, 1133);
    EXPECT_EQ(rankingList.statistics.classAverage, divRound(1133 + 1167, 2));
}

TEST(Results, AnnualSubjectAveragesSkipMissingPeriodsAndExemptions)
{
    ClassBuilder firstClass;
    firstClass.subject("eps", 1).composition("eps", "c");
    firstClass.student("a", { { "c", code("D") } }).student("b", { { "c", mark(1200) } }).student("c", { { "c", mark(1400) } });
    // The copy keeps subjects, evaluations and roster. Only the grades change for the second
    // period.
    ClassBuilder secondClass = firstClass;
    secondClass.input.grades = { { "c", "a", code("D") }, { "c", "b", mark(1601) }, { "c", "c", code("D") } };
    // nouveau is on the annual roster but in neither period's roster.
    auto annual = annualResults({ "a", "b", "c", "nouveau" }, { { "eps", 1 } },
        { firstClass.results(), secondClass.results() }, defaults(), AnnualVariant::ReportCard);

    // Exempt in both periods gives no subject average, no general average and no rank.
    EXPECT_EQ(annual.find("a")->subjects[0].average, none) << "exempt in every period";
    EXPECT_EQ(annual.find("a")->average, none);
    EXPECT_FALSE(annual.find("a")->ranked);
    // b: (1200 + 1601) ÷ 2 = 1400,5, rounded to 1401. c counts only its marked first period.
    EXPECT_EQ(annual.find("b")->subjects[0].average, divRound(1200 + 1601, 2));
    EXPECT_EQ(annual.find("c")->subjects[0].average, 1400) << "the exempt period is left out";
    EXPECT_EQ(annual.find("nouveau")->periodAverages, (std::vector<Avg> { none, none })) << "absent from both rosters";
    // The annual subject average of the class is taken over b's 1401 and c's 1400, giving 1400,5 →
    // 1401. a has no figure to bring.
    EXPECT_EQ(annual.statistics.subjectAverages.at("eps"), divRound(1401 + 1400, 2));
    const std::map<std::string, Rank> eps { { "b", { 1, false } }, { "c", { 2, false } } };
    EXPECT_EQ(annual.subjectRanks.at("eps"), eps);
    // studentCount follows the annual roster of four, including nouveau, who has no figures.
    EXPECT_EQ(annual.statistics.studentCount, 4);
}
