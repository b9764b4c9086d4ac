/*
 * Tests the grading scheme: how gradingScheme lays a stored "grading" settings object over
 * defaults, how a mention and a tone follow from an average in hundredths, how typed threshold and
 * number fields are read, which problem gradingProblem reports first, and how saveGradingScheme
 * checks rights and validity before storing a sorted scheme with one audit entry.
 */
#include "assessment/grading.h"
#include "core/settings.h"
#include "core/store.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace moranda;

TEST(GradingScheme, StoredFieldsWinOverDefaults)
{
    // An empty settings object yields the defaults; thresholds are in hundredths, so 1600 is
    // 16/20.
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

    // Only three fields are given, so devoirWeight keeps its default 1; mentions given ascending
    // come back by descending min, Excellent 1800 before Bien 1300.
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
    // gradingJson round-trips through gradingScheme without losing the stored weight.
    EXPECT_EQ(gradingScheme(gradingJson(stored)).compositionWeight, 3);

    // An explicit empty array replaces the default mentions rather than falling back, so even
    // 19/20 gets no mention.
    GradingScheme none = gradingScheme(Json { { "grading", { { "mentions", Json::array() } } } });
    EXPECT_TRUE(none.mentions.empty());
    EXPECT_FALSE(mentionOf(none, 1900));
}

TEST(GradingScheme, MentionsAndTones)
{
    GradingScheme scheme = gradingScheme(Json::object());
    // A mention's min is inclusive (1600 is Très bien, 1599 Bien) and nothing below the lowest,
    // 1000, has one; the tone is good from 1400, neutral from 1000, bad below, and empty when
    // there is no average.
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

    // With thresholds 80 and 60: success at 80 or above, warning from 60 up to 79, danger below
    // 60.
    EXPECT_EQ(dashboardTone(80, 80, 60), "success");
    EXPECT_EQ(dashboardTone(79, 80, 60), "warning");
    EXPECT_EQ(dashboardTone(60, 80, 60), "warning");
    EXPECT_EQ(dashboardTone(59, 80, 60), "danger");
}

TEST(GradingScheme, EntryFieldsReadAsTyped)
{
    // Spaces are stripped anywhere, comma or dot is accepted, at most two decimals, and values
    // must lie in 0 to 20, so "125" is refused rather than read as hundredths.
    struct Threshold {
        const char* typed;
        std::optional<std::int64_t> value;
    } thresholds[] = {
        { "12.5", 1250 }, { "12,5", 1250 }, { " 1 2 , 5 ", 1250 }, { "16", 1600 }, { "15,25", 1525 },
        { "0", 0 }, { "20", 2000 }, { "20,00", 2000 }, { "20,01", std::nullopt }, { "125", std::nullopt },
        { "12,555", std::nullopt }, { "", std::nullopt }, { "abc", std::nullopt }, { "12.5.5", std::nullopt },
    };
    for (const auto& c : thresholds)
        EXPECT_EQ(readThreshold(c.typed), c.value) << c.typed;

    // Only digits are kept ("a4b" gives 4), and the result is clamped to the range: "12" gives 9,
    // "0" with minimum 1 gives 1.
    struct Whole {
        const char* typed;
        std::int64_t min, max, value;
    } wholes[] = {
        { "3", 0, 9, 3 }, { "", 0, 9, 0 }, { "12", 0, 9, 9 }, { "a4b", 0, 9, 4 }, { "0", 1, 20, 1 }, { "150", 0, 100, 100 },
    };
    for (const auto& c : wholes)
        EXPECT_EQ(readWholeNumber(c.typed, c.min, c.max), c.value) << c.typed;

    // Zero, blank or non-numeric input falls back to 14 days, and anything above 90 is cut to 90.
    struct Days {
        const char* typed;
        std::int64_t value;
    } days[] = { { "0", 14 }, { "", 14 }, { "abc", 14 }, { "120", 90 }, { "30", 30 }, { "1", 1 } };
    for (const auto& c : days)
        EXPECT_EQ(readCatchUpDays(c.typed), c.value) << c.typed;
}

TEST(GradingScheme, ChecksInOrder)
{
    auto base = [] { return gradingScheme(Json::object()); };
    // Each case starts from the defaults, which pass every check, and makes one change; "two
    // problems" shows the label check runs before the threshold-order check.
    struct Case {
        const char* name;
        std::function<void(GradingScheme&)> change;
        const char* problem;
    } cases[] = {
        { "both weights nil", [](GradingScheme& s) { s.devoirWeight = 0; s.compositionWeight = 0; },
            "Les poids doivent être positifs et non tous nuls." },
        { "negative weight", [](GradingScheme& s) { s.devoirWeight = -1; }, "Les poids doivent être positifs et non tous nuls." },
        { "blank label", [](GradingScheme& s) { s.mentions.push_back({ "   ", 800 }); }, "Chaque mention doit avoir un libellé." },
        { "same threshold", [](GradingScheme& s) { s.mentions.push_back({ "Excellent", 1400 }); },
            "Deux mentions ne peuvent pas avoir le même seuil." },
        { "pass above good", [](GradingScheme& s) { s.passThreshold = 1500; },
            "Le seuil de réussite doit être inférieur au seuil « bonne moyenne »." },
        { "amber above green", [](GradingScheme& s) { s.attendanceAmber = 95; },
            "Les seuils ambre doivent être inférieurs aux seuils verts." },
        // The first failing check wins.
        { "two problems", [](GradingScheme& s) { s.passThreshold = 1500; s.mentions.front().label = ""; },
            "Chaque mention doit avoir un libellé." },
    };
    for (const auto& c : cases) {
        GradingScheme scheme = base();
        c.change(scheme);
        EXPECT_EQ(gradingProblem(scheme), std::string(c.problem)) << c.name;
    }
    // Passes: one zero weight is allowed while not both, the pass threshold may equal the good
    // one, and an empty mention list is valid.
    GradingScheme fine = base();
    fine.devoirWeight = 0;
    fine.goodThreshold = fine.passThreshold;
    fine.mentions.clear();
    EXPECT_FALSE(gradingProblem(fine));
}

TEST(GradingScheme, SavedSortedAndAudited)
{
    support::TestSchool school;
    Context director = school.context();
    Context teacher = school.context("u-prof", "M. Keïta", "enseignant");
    GradingScheme scheme = gradingScheme(Json::object());
    // Reversed on purpose: the stored mentions come back with Très bien first, and the raw row
    // also starts at 1600, so sorting happens before storing.
    std::reverse(scheme.mentions.begin(), scheme.mentions.end());
    scheme.compositionWeight = 3;
    scheme.passThreshold = 900;
    // The teacher is refused even though the scheme itself is valid.
    EXPECT_EQ(support::refusal([&] { saveGradingScheme(teacher, scheme); }), "Vous n'avez pas les droits pour cette action.");
    GradingScheme refused = scheme;
    // 90 above the default green of 80 breaks the amber-below-green rule.
    refused.recoveryAmber = 90;
    EXPECT_EQ(support::refusal([&] { saveGradingScheme(director, refused); }),
        "Les seuils ambre doivent être inférieurs aux seuils verts.");
    // Two settings changed, the weight and the pass threshold, matching the "2 réglages" in the
    // audit summary.
    EXPECT_EQ(saveGradingScheme(director, scheme), 2);

    ReadTx read(*school.store);
    GradingScheme stored = gradingScheme(loadSettings(read));
    EXPECT_EQ(stored.compositionWeight, 3);
    EXPECT_EQ(stored.passThreshold, 900);
    ASSERT_EQ(stored.mentions.size(), 4u);
    EXPECT_EQ(stored.mentions.front().label, "Très bien");
    // The scheme lives in the "settings" table under key "grading", inside its "value" field.
    auto raw = read.get("settings", "grading");
    ASSERT_TRUE(raw);
    EXPECT_EQ((*raw)["value"]["mentions"][0]["min"], 1600);
    auto audits = read.where("audit", "entityId", "grading");
    // Exactly one entry: the two refused calls left no audit.
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits.front()["summary"], "Barème de notation modifié (2 réglages)");
    EXPECT_EQ(audits.front()["action"], "settings.update");
}
