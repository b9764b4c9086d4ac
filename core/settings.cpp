/*
 * Builds the settings JSON section by section. The two declared sections go through their
 * field-list codec over the struct's defaults, and every other section is its registered defaults
 * with the stored fields laid over them. Registered defaults live in a function-local map guarded
 * by defaultsMutex, and loadSettings copies that map under the lock before reading the store.
 */
#include "core/settings.h"

#include "core/store.h"

#include <mutex>

namespace moranda {

namespace {

    std::mutex defaultsMutex;

    // A function-local static, so registrations made while the program starts find the map already
    // constructed.
    std::map<std::string, Json>& defaults()
    {
        static std::map<std::string, Json> map;
        return map;
    }

    // A shallow merge: a stored field replaces the default field whole. A non-object base becomes
    // empty, and a non-object stored value adds nothing. Example: base {a:1,b:{x:1}} with stored
    // {b:{y:2}} gives {a:1,b:{y:2}}.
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

template <class V> void visit(V& v, IdentitySettings& s)
{
    v("name", s.name);
    v("acronym", s.acronym);
    v("status", s.status);
    v("cycles", s.cycles);
    v("headTitle", s.headTitle);
    v("headTitles", s.headTitles);
    v("headName", s.headName);
    v("approvalNumber", s.approvalNumber);
    v("nif", s.nif);
    v("motto", s.motto);
    v("logo", s.logo);
    v("address", s.address);
    v("commune", s.commune);
    v("city", s.city);
    v("phone", s.phone);
    v("phone2", s.phone2);
    v("email", s.email);
    v("ministryLine", s.ministryLine);
    v("dceLine", s.dceLine);
}
MORANDA_RECORD_CODEC(IdentitySettings)
void readSection(const Json& stored, IdentitySettings& section)
{
    // A stored field of the wrong type keeps the struct's default without rejecting the rest of
    // the section.
    codec::read(stored, section, codec::WrongType::KeepDefault);
}

template <class V> void visit(V& v, DecoupageSettings& s) { v("next", s.next); }
MORANDA_RECORD_CODEC(DecoupageSettings)
void readSection(const Json& stored, DecoupageSettings& section)
{
    codec::read(stored, section, codec::WrongType::KeepDefault);
}

Json storedSettingsValue(Reader& reader, const std::string& section)
{
    auto record = reader.get("settings", section);
    // Only an object under value counts. A value that is a string or an array reads as empty, so
    // every default applies.
    if (record && record->contains("value") && (*record)["value"].is_object())
        return (*record)["value"];
    return Json::object();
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
    // Registering a section again replaces its defaults.
    defaults()[section] = std::move(value);
}

Json loadSettings(Reader& reader)
{
    std::map<std::string, Json> builtIn;
    {
        std::lock_guard lock(defaultsMutex);
        // Copied under the lock, so a registration made during a load cannot change the map being
        // read.
        builtIn = defaults();
    }
    Json out = Json::object();
    for (const auto& section : settingsSections()) {
        // Declared sections ignore any defaults registered under their name.
        if (section == IdentitySettings::kSection) {
            out[section] = readSettings<IdentitySettings>(reader);
            continue;
        }
        if (section == DecoupageSettings::kSection) {
            out[section] = readSettings<DecoupageSettings>(reader);
            continue;
        }
        // A section with neither registered defaults nor a stored value yields an empty object.
        Json base = builtIn.contains(section) ? builtIn[section] : Json::object();
        Json stored = storedSettingsValue(reader, section);
        Json merged = mergeFields(base, stored);
        if (section == "notifications")
            merged["rules"] = mergeFields(base.value("rules", Json::object()), stored.value("rules", Json::object()));
        out[section] = merged;
    }
    return out;
}

}
