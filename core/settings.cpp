#include "core/settings.h"

#include "core/store.h"

#include <map>
#include <mutex>

namespace moranda {

namespace {

    std::mutex defaultsMutex;

    std::map<std::string, Json>& defaults()
    {
        static std::map<std::string, Json> map;
        return map;
    }

    Json mergeFields(Json base, const Json& stored)
    {
        if (!base.is_object())
            base = Json::object();
        if (stored.is_object())
            for (const auto& [name, value] : stored.items())
                base[name] = value;
        return base;
    }

}

const std::vector<std::string>& settingsSections()
{
    static const std::vector<std::string> sections { "identity", "documents", "grading", "sms", "schedule",
        "notifications", "payments", "payroll", "finance", "decoupage", "carnet" };
    return sections;
}

void registerSettingsDefaults(const std::string& section, Json value)
{
    std::lock_guard lock(defaultsMutex);
    defaults()[section] = std::move(value);
}

Json loadSettings(Reader& reader)
{
    std::map<std::string, Json> builtIn;
    {
        std::lock_guard lock(defaultsMutex);
        builtIn = defaults();
    }
    Json out = Json::object();
    for (const auto& section : settingsSections()) {
        Json base = builtIn.contains(section) ? builtIn[section] : Json::object();
        auto record = reader.get("settings", section);
        Json stored = record && record->contains("value") && (*record)["value"].is_object() ? (*record)["value"] : Json::object();
        Json merged = mergeFields(base, stored);
        if (section == "notifications")
            merged["rules"] = mergeFields(base.value("rules", Json::object()), stored.value("rules", Json::object()));
        out[section] = merged;
    }
    return out;
}

}
