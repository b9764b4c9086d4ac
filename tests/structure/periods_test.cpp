/*
 * Tests the period rules. These cover splitting a year into equal date ranges, building trimester
 * and semester records for a year's cycles, and grouping them. They also cover finding the period
 * that applies on a date, formatting labels, and planning the record changes when one cycle
 * switches kind. The helpers build records with the id shape yearId:kind:index, and describe
 * flattens a list into one string so that a failed comparison shows every difference at once.
 * kDates holds fixed per-kind dates reused by the build and grouping tests.
 */
#include "core/errors.h"
#include "structure/periods.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::refusal;

namespace {

// Builds a term of year y1 with the same id shape buildTerms produces; leaving cycleKeys empty
// makes the term serve every cycle.
Term term(TermKind kind, int index, std::string start, std::string end,
    std::optional<std::vector<std::string>> cycleKeys = std::nullopt)
{
    Term t;
    t.yearId = "y1";
    t.id = "y1:" + std::string(termKindKey(kind)) + ":" + std::to_string(index);
    t.index = index;
    t.label = termLabel(kind, index);
    t.kind = std::string(termKindKey(kind));
    t.startDate = std::move(start);
    t.endDate = std::move(end);
    t.cycles = std::move(cycleKeys);
    return t;
}

// "id [cycles] start→end" per period, for comparisons that show every difference at once.
std::string describe(const std::vector<Term>& terms)
{
    std::string out;
    for (const auto& t : terms) {
        out += t.id;
        // Cycles are printed only when present, so an unrestricted period reads as its id followed
        // by its dates.
        if (t.cycles) {
            out += " [";
            for (std::size_t i = 0; i < t.cycles->size(); ++i)
                out += (i ? "," : "") + (*t.cycles)[i];
            out += "]";
        }
        out += " " + t.startDate + "→" + t.endDate + "; ";
    }
    return out;
}

// Year bounds for planDivisionChange, whose new periods are split from these dates rather than
// taken from kDates.
SchoolYear year2025()
{
    SchoolYear y;
    y.id = "y1";
    y.label = "2025–2026";
    y.startDate = "2025-10-01";
    y.endDate = "2026-07-15";
    return y;
}

const KindDates kDates {
    { TermKind::Trimestre,
        { { "2025-10-01", "2025-12-20" }, { "2026-01-05", "2026-03-31" }, { "2026-04-06", "2026-06-30" } } },
    { TermKind::Semestre, { { "2025-10-01", "2026-02-15" }, { "2026-02-16", "2026-06-30" } } },
};

}

TEST(Periods, SplitYearGivesEqualRangesCoveringTheYear)
{
    struct Case {
        const char* start;
        const char* end;
        TermKind kind;
        std::vector<DateRange> expected;
    };
    const Case cases[] = {
        { "2025-10-01", "2026-07-15", TermKind::Semestre,
            { { "2025-10-01", "2026-02-21" }, { "2026-02-22", "2026-07-15" } } },
        { "2025-10-01", "2026-07-15", TermKind::Trimestre,
            { { "2025-10-01", "2026-01-04" }, { "2026-01-05", "2026-04-10" }, { "2026-04-11", "2026-07-15" } } },
        // A year shorter than its periods still gives one day to each.
        { "2025-10-01", "2025-10-01", TermKind::Trimestre,
            { { "2025-10-01", "2025-10-01" }, { "2025-10-02", "2025-10-02" }, { "2025-10-03", "2025-10-03" } } },
    };
    // The 288-day year splits into two runs of 144 days or three of 96, the last ending on the
    // year's end date; a one-day year still gets consecutive one-day ranges running past its end.
    for (const auto& c : cases)
        EXPECT_EQ(splitYear(c.start, c.end, c.kind), c.expected) << c.start << " " << c.end;
}

TEST(Periods, BuildTermsListsCyclesOnlyWhenTwoKindsAreInUse)
{
    // A single cycle means a single kind, so the terms carry no cycle list.
    EXPECT_EQ(describe(buildTerms("y1", { "lycee" }, {}, kDates)),
        "y1:semestre:1 2025-10-01→2026-02-15; y1:semestre:2 2026-02-16→2026-06-30; ");

    // Trimesters come out before semesters even though college is listed first, and each term
    // carries its cycle because two kinds are in use.
    auto mixed = buildTerms("y1", { "college", "primaire" }, {}, kDates);
    EXPECT_EQ(describe(mixed),
        "y1:trimestre:1 [primaire] 2025-10-01→2025-12-20; y1:trimestre:2 [primaire] 2026-01-05→2026-03-31; "
        "y1:trimestre:3 [primaire] 2026-04-06→2026-06-30; y1:semestre:1 [college] 2025-10-01→2026-02-15; "
        "y1:semestre:2 [college] 2026-02-16→2026-06-30; ");
    EXPECT_EQ(mixed.front().label, "Trimestre 1");
    EXPECT_EQ(mixed.back().label, "Semestre 2");
    EXPECT_EQ(mixed.back().kind, "semestre");
    EXPECT_FALSE(mixed.back().closed);

    // Each group key joins its term ids with a bar, and groups follow the same
    // trimester-then-semester order.
    auto groups = periodGroups(mixed, { "primaire", "college" });
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].key, "y1:trimestre:1|y1:trimestre:2|y1:trimestre:3");
    EXPECT_EQ(groups[0].cycles, std::vector<std::string> { "primaire" });
    EXPECT_EQ(groups[1].key, "y1:semestre:1|y1:semestre:2");
    EXPECT_EQ(groups[1].cycles, std::vector<std::string> { "college" });

    // College and lycée both default to semesters, so only the explicit trimester choice for
    // college splits them into two groups.
    auto chosen = buildTerms("y1", { "college", "lycee" }, { { "college", TermKind::Trimestre } }, kDates);
    EXPECT_EQ(periodGroups(chosen, {}).size(), 2u) << "an explicit kind overrides the cycle's default";
    EXPECT_EQ(kindOfCycle(chosen, "college"), TermKind::Trimestre);
    // A cycle absent from the terms gets no kind rather than a default one.
    EXPECT_EQ(kindOfCycle(chosen, "primaire"), std::nullopt);
}

TEST(Periods, CycleSharingAllPeriodsFormOneGroup)
{
    auto shared = buildTerms("y1", { "college", "lycee" }, {}, kDates);
    auto groups = periodGroups(shared, { "lycee", "college" });
    ASSERT_EQ(groups.size(), 1u);
    // The group lists college before lycée regardless of the order passed to periodGroups.
    EXPECT_EQ(groups[0].cycles, (std::vector<std::string> { "college", "lycee" }));
    // One kind in use leaves the terms without cycles, so even a cycle never given to buildTerms
    // receives both semesters.
    EXPECT_EQ(termsOfCycle(shared, "maternelle").size(), 2u) << "a period without cycles serves every cycle";
}

TEST(Periods, CurrentTermOnADate)
{
    // Given out of order: the rule reads them by index.
    std::vector<Term> terms { term(TermKind::Trimestre, 3, "2026-04-06", "2026-06-30"),
        term(TermKind::Trimestre, 1, "2025-10-01", "2025-12-20"),
        term(TermKind::Trimestre, 2, "2026-01-05", "2026-03-31") };
    struct Case {
        const char* date;
        const char* expected;
    };
    // A date inside a period selects it. A date in a gap takes the earlier period, one before the
    // first takes the first, and one after the last takes the last. A period's start date belongs
    // to it.
    const Case cases[] = {
        { "2026-02-10", "y1:trimestre:2" },
        { "2025-12-28", "y1:trimestre:1" }, // between two trimesters: the earlier one
        { "2025-09-15", "y1:trimestre:1" }, // before the first
        { "2026-08-01", "y1:trimestre:3" }, // after the last
        { "2026-04-06", "y1:trimestre:3" },
    };
    for (const auto& c : cases) {
        auto current = currentTerm(terms, c.date);
        ASSERT_TRUE(current) << c.date;
        EXPECT_EQ(current->id, c.expected) << c.date;
    }
    // An empty term list gives no current period.
    EXPECT_FALSE(currentTerm({}, "2026-01-01"));
}

TEST(Periods, Labels)
{
    Term noKind = term(TermKind::Trimestre, 1, "2025-10-01", "2025-12-20");
    // With its kind cleared, the term still formats as a trimester, as the first case expects.
    noKind.kind.reset();
    struct Case {
        Term t;
        const char* longLabel;
        const char* capitals;
        const char* code;
        const char* shortLabel;
    };
    const Case cases[] = {
        { noKind, "1er trimestre", "1er TRIMESTRE", "T1", "1er trim." },
        { term(TermKind::Trimestre, 3, "", ""), "3e trimestre", "3e TRIMESTRE", "T3", "3e trim." },
        { term(TermKind::Semestre, 2, "", ""), "2e semestre", "2e SEMESTRE", "S2", "2e sem." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(termLongLabel(c.t), c.longLabel);
        EXPECT_EQ(termLongLabel(c.t, LabelCase::Capitals), c.capitals);
        EXPECT_EQ(termCode(c.t), c.code);
        EXPECT_EQ(termShortLabel(c.t), c.shortLabel);
    }
    // Cycle keys are joined with a hyphen and shown with their accents.
    EXPECT_EQ(cyclesLabel({ "college", "lycee" }), "collège-lycée");
    EXPECT_EQ(cyclesLabel({ "maternelle", "primaire" }), "maternelle-primaire");
    EXPECT_EQ(kindPluralLabel(TermKind::Semestre), "Semestres");

    Term odd = noKind;
    odd.kind = "quadrimestre";
    // An unknown kind is refused with a user-facing message instead of being given a code.
    EXPECT_EQ(refusal([&] { termCode(odd); }), "Découpage inconnu : « quadrimestre ».");
}

TEST(Periods, PlanDivisionChange)
{
    auto semesters = [] {
        return std::vector<Term> { term(TermKind::Semestre, 1, "2025-10-01", "2026-02-15"),
            term(TermKind::Semestre, 2, "2026-02-16", "2026-06-30") };
    };
    struct Case {
        const char* name;
        const char* cycle;
        std::vector<Term> terms;
        std::vector<std::string> schoolCycles;
        const char* create;
        const char* update;
        const char* remove;
    };
    // In the first case, college's new trimesters are split from the year's bounds, and the shared
    // semesters narrow to lycée. In the second, college joins the existing trimesters and leaves
    // the semesters, so nothing is created. In the third, the only cycle leaves, so its semesters
    // are removed unchanged.
    const Case cases[] = {
        { "college leaves the semesters it shared with the lycée", "college", semesters(), { "college", "lycee" },
            "y1:trimestre:1 [college] 2025-10-01→2026-01-04; y1:trimestre:2 [college] 2026-01-05→2026-04-10; "
            "y1:trimestre:3 [college] 2026-04-11→2026-07-15; ",
            "y1:semestre:1 [lycee] 2025-10-01→2026-02-15; y1:semestre:2 [lycee] 2026-02-16→2026-06-30; ", "" },
        { "college joins the existing trimesters", "college",
            { term(TermKind::Trimestre, 1, "2025-10-01", "2025-12-20", std::vector<std::string> { "primaire" }),
                term(TermKind::Semestre, 1, "2025-10-01", "2026-02-15",
                    std::vector<std::string> { "college", "lycee" }) },
            { "primaire", "college", "lycee" }, "",
            "y1:semestre:1 [lycee] 2025-10-01→2026-02-15; y1:trimestre:1 [primaire,college] 2025-10-01→2025-12-20; ",
            "" },
        { "the only cycle takes its periods away", "lycee", semesters(), { "lycee" },
            "y1:trimestre:1 [lycee] 2025-10-01→2026-01-04; y1:trimestre:2 [lycee] 2026-01-05→2026-04-10; "
            "y1:trimestre:3 [lycee] 2026-04-11→2026-07-15; ",
            "", "y1:semestre:1 2025-10-01→2026-02-15; y1:semestre:2 2026-02-16→2026-06-30; " },
    };
    for (const auto& c : cases) {
        // The plan lists the records to create, update and remove, with updated entries carrying
        // their new cycle lists.
        auto plan = planDivisionChange(year2025(), c.terms, c.cycle, TermKind::Trimestre, c.schoolCycles);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(describe(plan->create), c.create) << c.name;
        EXPECT_EQ(describe(plan->update), c.update) << c.name;
        EXPECT_EQ(describe(plan->remove), c.remove) << c.name;
    }
    // No plan is returned when the cycle already uses the requested kind.
    EXPECT_FALSE(planDivisionChange(year2025(), semesters(), "college", TermKind::Semestre, { "college", "lycee" }))
        << "nothing to do when the cycle already uses the kind";
}
