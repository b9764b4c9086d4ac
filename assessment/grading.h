#pragma once

// The school's grading scheme (settings section `grading`): the weights of tests and composition in a subject
// average, the mentions, the colour thresholds of averages, how an unjustified absence counts, when a student
// goes unranked, the catch-up delay and the dashboard colour thresholds. Every threshold on /20 is an integer
// number of hundredths.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

struct Context;

struct Mention {
    std::string label;
    std::int64_t min = 0;
};

struct GradingScheme {
    std::int64_t devoirWeight = 1;
    std::int64_t compositionWeight = 2;
    // Highest threshold first.
    std::vector<Mention> mentions;
    std::int64_t goodThreshold = 1400;
    std::int64_t passThreshold = 1000;
    // "zero" or "ignore".
    std::string unjustifiedAbsence = "zero";
    std::int64_t unrankedAfterMissedCompositions = 3;
    std::int64_t catchUpDays = 14;
    std::int64_t recoveryGreen = 80;
    std::int64_t recoveryAmber = 60;
    std::int64_t attendanceGreen = 90;
    std::int64_t attendanceAmber = 80;
};

// The scheme of a school that never changed it.
Json gradingDefaults();
// Registers gradingDefaults() for the `grading` section; the program calls it once at start.
void registerGradingDefaults();

// The scheme from the merged settings (loadSettings), or from the `grading` section alone. A field of the
// wrong type takes its default.
GradingScheme gradingScheme(const Json& settings);
Json gradingJson(const GradingScheme& scheme);

// The label of the mention with the highest threshold not above the average; none below the lowest one and
// none without an average.
std::optional<std::string> mentionOf(const GradingScheme& scheme, std::optional<std::int64_t> average);

enum class AverageTone { None, Good, Neutral, Bad };
// Good at or above the good threshold, bad below the pass mark, neutral between; none without an average.
AverageTone averageTone(const GradingScheme& scheme, std::optional<std::int64_t> average);
// "good", "neutral", "bad", or "" for none.
std::string toneName(AverageTone tone);

// How the fields of the "Barème" section read what is typed.
// Weights and whole numbers: digits only, empty reads 0, then clamped to the field's range.
std::int64_t readWholeNumber(std::string_view typed, std::int64_t min, std::int64_t max);
// A threshold on /20: white space removed, the first comma read as a point, one to three digits and up to two
// decimals, at most 20; none otherwise (the previous value stays).
std::optional<std::int64_t> readThreshold(std::string_view typed);
// The catch-up delay: an empty, zero or unreadable entry gives 14, then clamped to 1–90.
std::int64_t readCatchUpDays(std::string_view typed);

// The first refusal of a scheme about to be saved (mentions sorted first), or none.
std::optional<std::string> gradingProblem(const GradingScheme& scheme);
// Saves the scheme (`settings.edit`) with its mentions sorted, audited with the number of settings changed;
// returns that number. Raises UserError with the first refusal.
std::int64_t saveGradingScheme(Context& ctx, GradingScheme scheme);

// "success" at or above green, "warning" at or above amber, "danger" below.
std::string dashboardTone(std::int64_t percent, std::int64_t green, std::int64_t amber);

}
