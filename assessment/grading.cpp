/*
 * Manages grading settings: their defaults, reading them from a settings document into a
 * GradingScheme, writing a scheme back as JSON, and the rules built on a scheme (mention, tone,
 * parsing of typed numbers). gradingScheme overlays the stored keys on gradingDefaults and reads
 * only well-typed values, so missing or malformed fields do not replace what the scheme already
 * holds. gradingJson writes every known key back out. saveGradingScheme needs `settings.edit`,
 * normalizes the scheme and checks it with gradingProblem, counts the settings that differ from
 * the stored ones, and writes the record with a settings.update audit entry in one transaction.
 * Thresholds and averages are hundredths on /20, so 1400 means 14.
 */
#include "assessment/grading.h"

#include "core/errors.h"
#include "core/permissions.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/write_path.h"

#include <algorithm>

namespace moranda {

Json gradingDefaults()
{
    return Json {
        { "devoirWeight", 1 },
        { "compositionWeight", 2 },
        { "mentions",
            Json::array({ { { "label", "Très bien" }, { "min", 1600 } }, { { "label", "Bien" }, { "min", 1400 } },
                { { "label", "Assez bien" }, { "min", 1200 } }, { { "label", "Passable" }, { "min", 1000 } } }) },
        { "goodThreshold", 1400 },
        { "passThreshold", 1000 },
        { "unjustifiedAbsence", "zero" },
        { "unrankedAfterMissedCompositions", 3 },
        { "catchUpDays", 14 },
        { "recoveryGreen", 80 },
        { "recoveryAmber", 60 },
        { "attendanceGreen", 90 },
        { "attendanceAmber", 80 },
    };
}

void registerGradingDefaults() { registerSettingsDefaults("grading", gradingDefaults()); }

namespace {

    // Leaves the field as it was when the key is absent or not an integer, so a stored 14.5 or
    // "14" is ignored.
    void readInteger(const Json& section, const char* name, std::int64_t& field)
    {
        auto it = section.find(name);
        if (it != section.end() && it->is_number_integer())
            field = it->get<std::int64_t>();
    }

}

GradingScheme gradingScheme(const Json& settings)
{
    // Accepts either a whole settings document holding a "grading" object or the grading section
    // itself.
    const Json& merged = settings.contains("grading") && settings["grading"].is_object() ? settings["grading"] : settings;
    // Stored keys replace defaults one by one, so a partial section still yields every setting. A
    // stored "mentions" array replaces the default list whole.
    Json section = gradingDefaults();
    if (merged.is_object())
        for (const auto& [name, value] : merged.items())
            section[name] = value;
    GradingScheme scheme;
    readInteger(section, "devoirWeight", scheme.devoirWeight);
    readInteger(section, "compositionWeight", scheme.compositionWeight);
    readInteger(section, "goodThreshold", scheme.goodThreshold);
    readInteger(section, "passThreshold", scheme.passThreshold);
    readInteger(section, "unrankedAfterMissedCompositions", scheme.unrankedAfterMissedCompositions);
    readInteger(section, "catchUpDays", scheme.catchUpDays);
    readInteger(section, "recoveryGreen", scheme.recoveryGreen);
    readInteger(section, "recoveryAmber", scheme.recoveryAmber);
    readInteger(section, "attendanceGreen", scheme.attendanceGreen);
    readInteger(section, "attendanceAmber", scheme.attendanceAmber);
    // Any string other than "ignore" reads as "zero".
    if (section["unjustifiedAbsence"].is_string())
        scheme.unjustifiedAbsence = section["unjustifiedAbsence"].get<std::string>() == "ignore" ? "ignore" : "zero";
    // Mention entries without an integer min are dropped, and a missing label becomes empty.
    if (section["mentions"].is_array())
        for (const auto& item : section["mentions"])
            if (item.is_object() && item.contains("min") && item["min"].is_number_integer())
                scheme.mentions.push_back({ item.value("label", std::string()), item["min"].get<std::int64_t>() });
    // Sorted by threshold, highest first; stable_sort keeps the given order of equal thresholds.
    std::stable_sort(scheme.mentions.begin(), scheme.mentions.end(),
        [](const Mention& a, const Mention& b) { return a.min > b.min; });
    return scheme;
}

Json gradingJson(const GradingScheme& scheme)
{
    Json mentions = Json::array();
    for (const auto& mention : scheme.mentions)
        mentions.push_back({ { "label", mention.label }, { "min", mention.min } });
    return Json {
        { "devoirWeight", scheme.devoirWeight },
        { "compositionWeight", scheme.compositionWeight },
        { "mentions", mentions },
        { "goodThreshold", scheme.goodThreshold },
        { "passThreshold", scheme.passThreshold },
        { "unjustifiedAbsence", scheme.unjustifiedAbsence },
        { "unrankedAfterMissedCompositions", scheme.unrankedAfterMissedCompositions },
        { "catchUpDays", scheme.catchUpDays },
        { "recoveryGreen", scheme.recoveryGreen },
        { "recoveryAmber", scheme.recoveryAmber },
        { "attendanceGreen", scheme.attendanceGreen },
        { "attendanceAmber", scheme.attendanceAmber },
    };
}

std::optional<std::string> mentionOf(const GradingScheme& scheme, std::optional<std::int64_t> average)
{
    if (!average)
        return std::nullopt;
    // Picks the highest min not above the average, in any order of the list. With the defaults,
    // 1450 gets "Bien" and 950 gets none.
    const Mention* best = nullptr;
    for (const auto& mention : scheme.mentions)
        if (mention.min <= *average && (!best || mention.min > best->min))
            best = &mention;
    if (!best)
        return std::nullopt;
    return best->label;
}

AverageTone averageTone(const GradingScheme& scheme, std::optional<std::int64_t> average)
{
    if (!average)
        return AverageTone::None;
    // Good is tested first, so it wins when the thresholds overlap. With the defaults, 1400 is
    // Good, 1000 is Neutral and 999 is Bad.
    if (*average >= scheme.goodThreshold)
        return AverageTone::Good;
    if (*average < scheme.passThreshold)
        return AverageTone::Bad;
    return AverageTone::Neutral;
}

std::string toneName(AverageTone tone)
{
    switch (tone) {
    case AverageTone::Good:
        return "good";
    case AverageTone::Bad:
        return "bad";
    case AverageTone::Neutral:
        return "neutral";
    case AverageTone::None:
        break;
    }
    // AverageTone::None gives an empty name.
    return "";
}

std::string dashboardTone(std::int64_t percent, std::int64_t green, std::int64_t amber)
{
    // The thresholds are inclusive: with green 90 and amber 80, 90 is success, 85 warning and 79
    // danger.
    if (percent >= green)
        return "success";
    if (percent >= amber)
        return "warning";
    return "danger";
}

namespace {

    bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    bool isDigit(char c) { return c >= '0' && c <= '9'; }

}

std::int64_t readWholeNumber(std::string_view typed, std::int64_t min, std::int64_t max)
{
    std::int64_t value = 0;
    // Every non-digit is skipped and the digits join, so "1a2" is 12. The running value is capped
    // at 1,000,000 so a long digit run cannot overflow. No digits reads as 0 before clamping into
    // [min, max].
    for (char c : typed)
        if (isDigit(c))
            value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000);
    return std::clamp(value, min, max);
}

// Same shape as mark parsing: "14,5" gives 1450. More than three whole digits, a second separator
// or three decimals is refused, as is anything above 2000.
std::optional<std::int64_t> readThreshold(std::string_view typed)
{
    std::string text;
    bool comma = false;
    for (char c : typed) {
        if (isSpace(c))
            continue;
        if (c == ',' && !comma) {
            comma = true;
            c = '.';
        }
        text += c;
    }
    std::size_t i = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i == 0 || i > 3)
        return std::nullopt;
    std::int64_t value = std::stoll(text.substr(0, i)) * 100;
    if (i < text.size()) {
        std::string decimals = text.substr(i + 1);
        if (text[i] != '.' || decimals.empty() || decimals.size() > 2
            || !std::all_of(decimals.begin(), decimals.end(), isDigit))
            return std::nullopt;
        value += std::stoll(decimals) * (decimals.size() == 1 ? 10 : 1);
    }
    if (value > 2000)
        return std::nullopt;
    return value;
}

std::int64_t readCatchUpDays(std::string_view typed)
{
    std::string digits;
    for (char c : typed)
        if (!isSpace(c))
            digits += c;
    // Blank, non-numeric, longer than six characters, or 0 all fall back to 14; other values are
    // clamped to 1–90, so "120" gives 90.
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), isDigit))
        return 14;
    std::int64_t value = std::stoll(digits);
    if (value == 0)
        return 14;
    return std::clamp<std::int64_t>(value, 1, 90);
}

namespace {

    void sortMentions(GradingScheme& scheme)
    {
        std::stable_sort(scheme.mentions.begin(), scheme.mentions.end(),
            [](const Mention& a, const Mention& b) { return a.min > b.min; });
    }

    std::string trimmedLabel(const std::string& label)
    {
        // Only spaces and tabs are trimmed.
        auto start = label.find_first_not_of(" \t");
        if (start == std::string::npos)
            return {};
        return label.substr(start, label.find_last_not_of(" \t") - start + 1);
    }

}

std::optional<std::string> gradingProblem(const GradingScheme& given)
{
    GradingScheme scheme = given;
    // Works on a sorted copy so equal thresholds sit next to each other. Checks run in a fixed
    // order, and only the first failure is returned.
    sortMentions(scheme);
    if (scheme.devoirWeight < 0 || scheme.compositionWeight < 0 || (scheme.devoirWeight == 0 && scheme.compositionWeight == 0))
        return "Les poids doivent être positifs et non tous nuls.";
    for (const auto& mention : scheme.mentions)
        if (trimmedLabel(mention.label).empty())
            return "Chaque mention doit avoir un libellé.";
    for (std::size_t i = 1; i < scheme.mentions.size(); ++i)
        if (scheme.mentions[i].min == scheme.mentions[i - 1].min)
            return "Deux mentions ne peuvent pas avoir le même seuil.";
    // Equal pass and good thresholds are allowed.
    if (scheme.passThreshold > scheme.goodThreshold)
        return "Le seuil de réussite doit être inférieur au seuil « bonne moyenne ».";
    if (scheme.recoveryAmber > scheme.recoveryGreen || scheme.attendanceAmber > scheme.attendanceGreen)
        return "Les seuils ambre doivent être inférieurs aux seuils verts.";
    return std::nullopt;
}

std::int64_t saveGradingScheme(Context& ctx, GradingScheme scheme)
{
    requirePermission(ctx.actor.role, "settings.edit");
    // Normalized before checking, so a label made of spaces fails the label rule and stored labels
    // carry no outer blanks.
    sortMentions(scheme);
    for (auto& mention : scheme.mentions)
        mention.label = trimmedLabel(mention.label);
    if (auto problem = gradingProblem(scheme))
        throw UserError(*problem);
    Tx tx(ctx.store);
    // The stored side goes through gradingScheme and gradingJson, so both sides have the same keys
    // and form. Comparing dumps counts each changed key once, and the whole mentions list counts
    // as one.
    Json before = gradingJson(gradingScheme(loadSettings(tx)));
    Json after = gradingJson(scheme);
    std::int64_t changed = 0;
    for (const auto& [name, value] : after.items())
        if (!before.contains(name) || before[name].dump() != value.dump())
            ++changed;
    AuditDescription audit { "settings.update", "settings", "grading",
        "Barème de notation modifié (" + std::to_string(changed) + " réglage" + (changed > 1 ? "s" : "") + ")" };
    audit.before = before;
    audit.after = after;
    // Fields this version does not know, in the record and in the scheme, are written back as they were.
    auto stored = tx.get("settings", "grading");
    Json record = stored ? *stored : Json { { "id", "grading" } };
    // An existing value keeps its keys outside `after`; a missing record is created with id
    // "grading".
    Json value = record.contains("value") && record["value"].is_object() ? record["value"] : Json::object();
    for (const auto& [name, field] : after.items())
        value[name] = field;
    record["value"] = value;
    saveRecord(ctx, "settings", record, { audit });
    // The record and its audit entry are committed together, only once saveRecord has returned.
    tx.commit();
    // The record is written even when nothing changed; the count is then 0.
    return changed;
}

}
