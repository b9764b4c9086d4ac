#include "assessment/grading.h"

#include <gtest/gtest.h>

using namespace moranda;

TEST(GradingScheme, StoredFieldsWinOverDefaults)
{
    GradingScheme defaults = gradingScheme(Json::object());
    EXPECT_EQ(defaults.devoirWeight, 1);
    EXPECT_EQ(defaults.compositionWeight, 2);
    ASSERT_EQ(defaults.mentions.size(), 4u);
    EXPECT_EQ(defaults.mentions.front().label, "Très bien");
    EXPECT_EQ(defaults.mentions.front().min, 1600);
    EXPECT_EQ(defaults.mentions.back().label, "Passable");
    EXPECT_EQ(defaults.goodThreshold, 1400);
    EXPECT_EQ(defaults.passThreshold, 1000);
    EXPECT_EQ(defaults.unjustifiedAbsence, "zero");
    EXPECT_EQ(defaults.unrankedAfterMissedCompositions, 3);
    EXPECT_EQ(defaults.catchUpDays, 14);
    EXPECT_EQ(defaults.recoveryGreen, 80);
    EXPECT_EQ(defaults.attendanceAmber, 80);

    Json settings { { "grading",
        { { "compositionWeight", 3 }, { "unjustifiedAbsence", "ignore" },
            { "mentions", Json::array({ { { "label", "Bien" }, { "min", 1300 } }, { { "label", "Excellent" }, { "min", 1800 } } }) } } } };
    GradingScheme stored = gradingScheme(settings);
    EXPECT_EQ(stored.devoirWeight, 1);
    EXPECT_EQ(stored.compositionWeight, 3);
    EXPECT_EQ(stored.unjustifiedAbsence, "ignore");
    ASSERT_EQ(stored.mentions.size(), 2u);
    EXPECT_EQ(stored.mentions[0].label, "Excellent");
    EXPECT_EQ(stored.mentions[1].label, "Bien");
    EXPECT_EQ(gradingScheme(gradingJson(stored)).compositionWeight, 3);

    GradingScheme none = gradingScheme(Json { { "grading", { { "mentions", Json::array() } } } });
    EXPECT_TRUE(none.mentions.empty());
    EXPECT_FALSE(mentionOf(none, 1900));
}

TEST(GradingScheme, MentionsAndTones)
{
    GradingScheme scheme = gradingScheme(Json::object());
    struct Case {
        std::optional<std::int64_t> average;
        const char* mention;
        const char* tone;
    } cases[] = {
        { 2000, "Très bien", "good" },
        { 1600, "Très bien", "good" },
        { 1599, "Bien", "good" },
        { 1400, "Bien", "good" },
        { 1399, "Assez bien", "neutral" },
        { 1000, "Passable", "neutral" },
        { 999, nullptr, "bad" },
        { 0, nullptr, "bad" },
        { std::nullopt, nullptr, "" },
    };
    for (const auto& c : cases) {
        auto mention = mentionOf(scheme, c.average);
        if (c.mention)
            EXPECT_EQ(mention, std::string(c.mention));
        else
            EXPECT_FALSE(mention);
        EXPECT_EQ(toneName(averageTone(scheme, c.average)), c.tone);
    }
    // Equal good and pass thresholds: exactly the threshold is good.
    scheme.goodThreshold = 1000;
    EXPECT_EQ(averageTone(scheme, 1000), AverageTone::Good);
    EXPECT_EQ(averageTone(scheme, 999), AverageTone::Bad);

    EXPECT_EQ(dashboardTone(80, 80, 60), "success");
    EXPECT_EQ(dashboardTone(79, 80, 60), "warning");
    EXPECT_EQ(dashboardTone(60, 80, 60), "warning");
    EXPECT_EQ(dashboardTone(59, 80, 60), "danger");
}
