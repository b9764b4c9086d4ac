/*
 * Checks how the period context is resolved from the record store and per-session key values. With
 * no stored choice, the current year and the periods holding today's date apply. Choices made
 * through chooseTerm are remembered per cycle within one year. A fixture builds a school with two
 * cycles over two years and reads each context through a fresh read transaction, so each call sees
 * what the previous choose wrote. The last test checks how contextSelectors turns a context into
 * option lists.
 */
#include "core/key_values.h"
#include "core/settings.h"
#include "core/typed.h"
#include "structure/context.h"
#include "tests/structure/school_years.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::TestSchool;

namespace {

// A primary and secondary school: trimesters for primaire, semesters for college, over two years.
struct ContextSchool {
    TestSchool school;
    Context ctx = school.context();
    // Holds the stored choice between context() and choose() calls of one fixture, which the
    // choice tests rely on.
    SessionKeyValues local;

    ContextSchool()
    {
        // Both cycles are declared in the school settings, matching the cycle list each year is
        // built with below.
        saveRecord(ctx, "settings", Json { { "id", "identity" }, { "value", { { "cycles", { "primaire", "college" } } } } });
        addYear("y25", "2025–2026", 2025, true);
        // Only y25 is marked current, so without a choice the context falls on it even though y24
        // also exists.
        addYear("y24", "2024–2025", 2024, false);
    }

    void addYear(const std::string& id, const std::string& label, int startYear, bool current)
    {
        support::addSchoolYear(ctx, id, label, startYear, current, { "primaire", "college" });
    }

    PeriodContext context(const std::string& today)
    {
        ReadTx reader(*school.store);
        return periodContext(reader, local, today);
    }

    void choose(const std::string& yearId, const std::string& termId)
    {
        ReadTx reader(*school.store);
        chooseTerm(reader, local, yearId, termId);
    }
};

}

TEST(PeriodContext, WithoutAChoiceTheCurrentYearAndTodaysPeriodsApply)
{
    ContextSchool s;
    // The test date falls in y25's second trimester and first semester.
    auto context = s.context("2026-01-20");
    ASSERT_TRUE(context.year);
    EXPECT_EQ(context.year->id, "y25");
    ASSERT_EQ(context.groups.size(), 2u);
    EXPECT_EQ(termFor(context, "primaire")->id, "y25:trimestre:2");
    EXPECT_EQ(termFor(context, "college")->id, "y25:semestre:1");
    // With no cycle given, termFor answers with the period of the first group, here the primaire
    // trimester.
    EXPECT_EQ(termFor(context)->id, "y25:trimestre:2");
}

TEST(PeriodContext, ChoosingAPeriodKeepsTheChoiceOfTheOtherCyclesOfTheYear)
{
    ContextSchool s;
    s.choose("y25", "y25:semestre:2");
    // Each choice is kept per cycle: picking a trimester after a semester leaves the college
    // choice in place.
    s.choose("y25", "y25:trimestre:1");
    auto context = s.context("2026-01-20");
    EXPECT_EQ(termFor(context, "primaire")->id, "y25:trimestre:1");
    EXPECT_EQ(termFor(context, "college")->id, "y25:semestre:2");

    // Another period of the same cycle replaces the first; another year starts afresh.
    s.choose("y25", "y25:trimestre:3");
    EXPECT_EQ(termFor(s.context("2026-01-20"), "college")->id, "y25:semestre:2");
    s.choose("y24", "y24:semestre:1");
    context = s.context("2026-01-20");
    EXPECT_EQ(context.year->id, "y24");
    EXPECT_EQ(termFor(context, "college")->id, "y24:semestre:1");
    // In y24 no primaire choice exists and the date lies past that year, so its last trimester is
    // taken, as currentTerm does after the last period.
    EXPECT_EQ(termFor(context, "primaire")->id, "y24:trimestre:3");
}

TEST(PeriodContext, AnOlderStoredChoiceWithOnePeriodIsRead)
{
    ContextSchool s;
    // A choice stored in the single-period shape under mo.context is still read as a choice for
    // the cycle owning that period.
    s.local.set("mo.context", R"({"yearId":"y25","termId":"y25:semestre:2"})");
    EXPECT_EQ(termFor(s.context("2025-10-10"), "college")->id, "y25:semestre:2");
}

TEST(PeriodContext, TheSelectorsListTheYearsThenEachFurtherGroup)
{
    ContextSchool s;
    auto context = s.context("2026-01-20");
    ReadTx reader(*s.school.store);
    // Without a focus cycle, contextSelectors returns one selector per period group of the year.
    auto selectors = contextSelectors(reader, context, { "primaire", "college" });
    ASSERT_EQ(selectors.size(), 2u);
    std::vector<std::string> labels;
    for (const auto& option : selectors[0].options)
        labels.push_back(option.label);
    EXPECT_EQ(labels, (std::vector<std::string> { "2025–2026 · Trimestre 1 (primaire)", "2025–2026 · Trimestre 2 (primaire)",
                          "2025–2026 · Trimestre 3 (primaire)", "Année 2024–2025 · Trimestre 1 (primaire)",
                          "Année 2024–2025 · Trimestre 2 (primaire)", "Année 2024–2025 · Trimestre 3 (primaire)" }));
    // Index 1 is the second trimester, the one holding the test date.
    EXPECT_TRUE(selectors[0].options[1].selected);
    // The college list holds only the two semesters of the current year, and its values join the
    // year and period ids with a bar.
    EXPECT_EQ(selectors[1].options.size(), 2u);
    EXPECT_EQ(selectors[1].options[0].value, "y25|y25:semestre:1");
    EXPECT_TRUE(selectors[1].options[0].selected);

    // A screen focused on the college shows only its group.
    auto focused = contextSelectors(reader, context, { "primaire", "college" }, "college");
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0].options[0].label, "2025–2026 · Semestre 1 (collège)");
}
