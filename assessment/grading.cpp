#include "assessment/grading.h"

#include "core/settings.h"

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

    void readInteger(const Json& section, const char* name, std::int64_t& field)
    {
        auto it = section.find(name);
        if (it != section.end() && it->is_number_integer())
            field = it->get<std::int64_t>();
    }

}

GradingScheme gradingScheme(const Json& settings)
{
    const Json& merged = settings.contains("grading") && settings["grading"].is_object() ? settings["grading"] : settings;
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
    if (section["unjustifiedAbsence"].is_string())
        scheme.unjustifiedAbsence = section["unjustifiedAbsence"].get<std::string>() == "ignore" ? "ignore" : "zero";
    if (section["mentions"].is_array())
        for (const auto& item : section["mentions"])
            if (item.is_object() && item.contains("min") && item["min"].is_number_integer())
                scheme.mentions.push_back({ item.value("label", std::string()), item["min"].get<std::int64_t>() });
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
    return "";
}

std::string dashboardTone(std::int64_t percent, std::int64_t green, std::int64_t amber)
{
    if (percent >= green)
        return "success";
    if (percent >= amber)
        return "warning";
    return "danger";
}

}
