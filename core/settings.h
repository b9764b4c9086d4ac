#pragma once

// The school's settings, one record per section in the `settings` table, its fields under `value`. A section
// the code reads is declared once below as a struct: its fields, their built-in defaults, and the same field
// list codec as the records. Reading a section always starts from those defaults: a stored field wins when it
// has the field's type, and a missing or wrongly typed one keeps its default.

#include "core/record_codec.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;

// The school's identity; it travels with the school.
struct IdentitySettings {
    static constexpr const char* kSection = "identity";
    std::string name;
    std::string acronym;
    // "public" or "prive".
    std::string status = "prive";
    // In catalogue order.
    std::vector<std::string> cycles { "lycee" };
    std::string headTitle = "Proviseur";
    // Cycle → title of the head of school, once a cycle has been chosen.
    std::optional<std::map<std::string, std::string>> headTitles;
    std::string headName;
    std::string approvalNumber;
    std::optional<std::string> nif;
    std::string motto;
    // A "data:image/png;base64,…" address.
    std::optional<std::string> logo;
    std::string address;
    std::string commune;
    std::string city = "Conakry";
    std::string phone;
    std::optional<std::string> phone2;
    std::string email;
    std::string ministryLine = "MINISTÈRE DE L'ENSEIGNEMENT PRÉ-UNIVERSITAIRE ET DE L'ALPHABÉTISATION";
    std::string dceLine;
    Json unknown;
};
void to_json(Json& out, const IdentitySettings& section);
void from_json(const Json& in, IdentitySettings& section);
// The stored value over the defaults (see above).
void readSection(const Json& stored, IdentitySettings& section);

// How each cycle's periods will be divided from the next school year on.
struct DecoupageSettings {
    static constexpr const char* kSection = "decoupage";
    // Cycle → "trimestre" or "semestre".
    std::map<std::string, std::string> next;
    Json unknown;
};
void to_json(Json& out, const DecoupageSettings& section);
void from_json(const Json& in, DecoupageSettings& section);
void readSection(const Json& stored, DecoupageSettings& section);

// The stored `value` of a section, an empty object when the section was never stored or is not an object.
Json storedSettingsValue(Reader& reader, const std::string& section);

// The one way a section is read: its stored value over its defaults.
template <class S> S readSettings(Reader& reader)
{
    S section;
    readSection(storedSettingsValue(reader, S::kSection), section);
    return section;
}

// The settings sections in the order they are assembled.
const std::vector<std::string>& settingsSections();

// A subsystem whose section is not declared above registers its built-in defaults when the program starts.
void registerSettingsDefaults(const std::string& section, Json defaults);

// Every section, for the printed frame and the set-up: the declared ones read as above, the others merged field
// by field over their registered defaults (stored fields win; in `notifications` the `rules` map is merged rule
// by rule).
Json loadSettings(Reader& reader);

}
