/*
 * Builds, checks and saves the school's identity settings object. normaliseIdentity trims and
 * canonicalises the raw object, validateIdentity normalises again and collects one problem per
 * failing field, and saveIdentity chains the permission check, normalisation, validation and the
 * audited write inside one transaction before updating the workstation's school entry. toggleCycle
 * and setHeadTitle edit copies of the object, keeping `cycles` in the catalogue order of kCycles
 * and `headTitle` equal to the title of the highest chosen cycle. A static initialiser registers
 * the French words of the `status` codes for the history screens.
 */
#include "core/identity.h"

#include "core/data_folder.h"
#include "core/history.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/schools.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/write_path.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace moranda {

namespace {

    // Runs once during static initialisation, so the labels of "public" and "prive" are registered
    // before any display; any other status is returned unchanged.
    const bool kStatusLabelsRegistered = [] {
        registerFieldCodes("settings", "status", [](const std::string& status) {
            return status == "public" ? std::string("Public") : status == "prive" ? std::string("Privé") : status;
        });
        return true;
    }();

    struct CycleTitle {
        std::string_view cycle;
        std::string_view title;
    };

    // The cycles in catalogue order, from the youngest pupils to the oldest, with their default head title.
    constexpr std::array<CycleTitle, 4> kCycles { { { "maternelle", "Directeur" }, { "primaire", "Directeur" },
        { "college", "Principal" }, { "lycee", "Proviseur" } } };

    // The only titles setHeadTitle accepts.
    constexpr std::array<std::string_view, 3> kHeadTitles { "Proviseur", "Directeur", "Principal" };

    // The symbols of a school identifier: digits and capitals without I, L, O and U.
    constexpr std::string_view kIdentifierAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

    bool isKnownCycle(std::string_view cycle)
    {
        return std::any_of(kCycles.begin(), kCycles.end(), [&](const auto& c) { return c.cycle == cycle; });
    }

    void requireCycle(std::string_view cycle)
    {
        if (!isKnownCycle(cycle))
            throw std::invalid_argument("cycle inconnu : " + std::string(cycle));
    }

    // Gives an empty string both when the field is absent and when it is not a string, so
    // validation treats a number in "name" as a missing name.
    std::string textOf(const Json& object, const char* field)
    {
        auto it = object.find(field);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // An absent or non-array `cycles` means nothing is chosen; non-string items are skipped.
    bool isChosen(const Json& identity, std::string_view cycle)
    {
        auto it = identity.find("cycles");
        if (it == identity.end() || !it->is_array())
            return false;
        return std::any_of(it->begin(), it->end(), [&](const Json& c) { return c.is_string() && c == cycle; });
    }

    // The last chosen cycle of the catalogue, empty when none is chosen.
    std::string_view highestCycle(const Json& identity)
    {
        // Walks the catalogue backwards so the first match is the highest: cycles ["primaire",
        // "college"] give "college".
        for (auto it = kCycles.rbegin(); it != kCycles.rend(); ++it)
            if (isChosen(identity, it->cycle))
                return it->cycle;
        return {};
    }

    // The cycle's string in `headTitles` wins; otherwise the catalogue default, which throws only
    // for a cycle outside kCycles.
    std::string titleOf(const Json& identity, std::string_view cycle)
    {
        auto titles = identity.find("headTitles");
        if (titles != identity.end() && titles->is_object()) {
            auto title = titles->find(std::string(cycle));
            if (title != titles->end() && title->is_string())
                return title->get<std::string>();
        }
        return defaultHeadTitle(cycle);
    }

    // With no cycle chosen, `headTitle` keeps whatever it held.
    void followHighestCycle(Json& identity)
    {
        std::string_view highest = highestCycle(identity);
        if (!highest.empty())
            identity["headTitle"] = titleOf(identity, highest);
    }

    bool isAcronym(const std::string& acronym)
    {
        // ASCII capitals and digits only, so "esg" fails here; normaliseIdentity upper-cases the
        // acronym first. "A" and seven-character acronyms fail on length.
        auto allowed = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
        return acronym.size() >= 2 && acronym.size() <= 6 && std::all_of(acronym.begin(), acronym.end(), allowed);
    }

    // Trimmed, the text starts with MO and a hyphen or a space, in any case.
    bool announcesIdentifier(std::string_view typed)
    {
        std::string trimmed = text::trim(typed);
        return trimmed.size() >= 3 && (trimmed[0] == 'M' || trimmed[0] == 'm')
            && (trimmed[1] == 'O' || trimmed[1] == 'o') && (trimmed[2] == '-' || trimmed[2] == ' ');
    }

    // The letters and digits of the text, in capitals, as code points: other characters are dropped.
    std::u32string lettersAndDigits(std::string_view typed)
    {
        // Iterates by code point through moveIndex32, so a character outside the BMP counts once;
        // an accented letter is kept in capitals and later rejected by symbolPosition.
        auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
        std::u32string out;
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
            UChar32 c = u.char32At(i);
            if (u_isalnum(c))
                out += static_cast<char32_t>(u_toupper(c));
        }
        return out;
    }

    int symbolPosition(char32_t c)
    {
        // Non-ASCII characters and the excluded letters I, L, O and U all give -1.
        auto at = c < 0x80 ? kIdentifierAlphabet.find(static_cast<char>(c)) : std::string_view::npos;
        return at == std::string_view::npos ? -1 : static_cast<int>(at);
    }

    // Each character is added (XOR) into a five-bit state that is then doubled, the overflow bit folded back
    // by XOR 37: arithmetic in a field of 32 elements, so one wrong character or two swapped neighbours
    // always change the check character.
    bool identifierChecks(const std::u32string& normalised)
    {
        // Nine code points: M, O, six data characters at indexes 2 to 7, the check character at
        // index 8.
        if (normalised.size() != 9 || normalised[0] != U'M' || normalised[1] != U'O')
            return false;
        int n = 0;
        for (std::size_t i = 2; i < 8; ++i) {
            int position = symbolPosition(normalised[i]);
            if (position < 0)
                return false;
            // Worked example for "MO100000A": '1' gives n = 1·2 = 2, then four '0' double it to 4,
            // 8, 16, 32; 32 ≥ 32 so 32 XOR 37 = 5; the last '0' gives 10, and symbol 10 is 'A', so
            // it checks. Since n < 32 before doubling, the XOR always clears bit 5 and keeps n
            // below 32.
            n = (n ^ position) * 2;
            if (n >= 32)
                n ^= 37;
        }
        // A check character outside the alphabet gives -1, which never equals n.
        return symbolPosition(normalised[8]) == n;
    }

    // Every string starting with "data:", at any depth of arrays or objects, becomes "[image]";
    // other values are returned as they are.
    Json withoutImages(const Json& value)
    {
        if (value.is_string() && value.get_ref<const std::string&>().starts_with("data:"))
            return "[image]";
        if (value.is_structured()) {
            Json out = value;
            for (auto& item : out)
                item = withoutImages(item);
            return out;
        }
        return value;
    }

}

// The identity of a default-constructed IdentitySettings, through its conversion to Json.
Json identityDefaults() { return IdentitySettings {}; }

InvalidFields::InvalidFields(std::vector<FieldProblem> problems)
    : UserError(problems.empty() ? std::string() : problems.front().message)
    , m_problems(std::move(problems))
{
}

Json normaliseIdentity(const Json& identity)
{
    // A non-object input becomes an empty object, so the steps below can index it.
    Json out = identity.is_object() ? identity : Json::object();
    // Only top-level strings are trimmed; `cycles` and `headTitles` are left as they are.
    for (auto& [field, value] : out.items())
        if (value.is_string())
            value = text::trim(value.get_ref<const std::string&>());
    if (out.contains("acronym") && out["acronym"].is_string())
        out["acronym"] = text::upper(out["acronym"].get_ref<const std::string&>());
    if (out.contains("phone") && out["phone"].is_string()) {
        const auto& phone = out["phone"].get_ref<const std::string&>();
        // The bare prefix becomes no telephone; a number normalisePhone cannot read stays as
        // typed, so validateIdentity reports it.
        if (phone == "+224")
            out["phone"] = "";
        else if (auto normalised = normalisePhone(phone))
            out["phone"] = *normalised;
    }
    return out;
}

std::vector<FieldProblem> validateIdentity(const Json& identity)
{
    // Normalises again so raw form input gives the same verdict as the save; the checks run in the
    // order of the form.
    Json value = normaliseIdentity(identity);
    std::vector<FieldProblem> problems;
    if (textOf(value, "name").empty())
        problems.push_back({ "name", "Le nom de l'établissement est obligatoire." });
    if (!isAcronym(textOf(value, "acronym")))
        problems.push_back({ "acronym", "Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres." });
    if (highestCycle(value).empty())
        problems.push_back({ "cycles", "Cochez au moins un cycle." });
    // A NIF that does not read as a Moranda identifier passes.
    if (auto problem = schoolIdentifierProblem(textOf(value, "nif")))
        problems.push_back({ "nif", *problem });
    if (std::string phone = textOf(value, "phone"); !phone.empty() && !normalisePhone(phone))
        problems.push_back({ "phone", "Numéro guinéen invalide" });
    if (std::string email = textOf(value, "email"); !email.empty() && !isValidEmail(email))
        problems.push_back({ "email", "Adresse e-mail invalide." });
    return problems;
}

std::optional<std::string> schoolIdentifierProblem(std::string_view typed)
{
    std::u32string normalised = lettersAndDigits(typed);
    bool looksLikeIdentifier = normalised.size() == 9 && normalised.starts_with(U"MO");
    // Two triggers: the text announces itself with "MO-" or "MO ", or its letters and digits are
    // nine starting with MO. "Mo-100000a" checks; "MO-10000" announces but has eight characters,
    // so it is refused; "12345" is ignored.
    if (!announcesIdentifier(typed) && !looksLikeIdentifier)
        return std::nullopt;
    if (identifierChecks(normalised))
        return std::nullopt;
    return "Identifiant Moranda mal recopié : vérifiez chaque caractère (il ne contient ni I, ni L, ni O, ni U).";
}

std::string defaultHeadTitle(std::string_view cycle)
{
    for (const auto& c : kCycles)
        if (c.cycle == cycle)
            return std::string(c.title);
    throw std::invalid_argument("cycle inconnu : " + std::string(cycle));
}

Json toggleCycle(Json identity, std::string_view cycle, bool on)
{
    // Throws for an unknown cycle before touching the object.
    requireCycle(cycle);
    Json cycles = Json::array();
    // Rebuilds the array from the catalogue, so duplicates and unknown entries vanish: ["lycee",
    // "primaire"] with college ticked becomes ["primaire", "college", "lycee"].
    for (const auto& c : kCycles)
        if (c.cycle == cycle ? on : isChosen(identity, c.cycle))
            cycles.push_back(c.cycle);
    // Read before `cycles` is overwritten, because afterwards the cycle would always read as
    // chosen.
    bool newlyTicked = on && !isChosen(identity, cycle);
    identity["cycles"] = cycles;
    if (newlyTicked) {
        if (!identity.contains("headTitles") || !identity["headTitles"].is_object())
            identity["headTitles"] = Json::object();
        // An existing title is kept, so unticking then ticking a cycle again restores the earlier
        // choice.
        if (!identity["headTitles"].contains(std::string(cycle)))
            identity["headTitles"][std::string(cycle)] = defaultHeadTitle(cycle);
    }
    // Unticking the last cycle leaves `headTitle` unchanged.
    followHighestCycle(identity);
    return identity;
}

Json setHeadTitle(Json identity, std::string_view cycle, std::string_view title)
{
    requireCycle(cycle);
    if (std::find(kHeadTitles.begin(), kHeadTitles.end(), title) == kHeadTitles.end())
        throw std::invalid_argument("titre de chef d'établissement inconnu : " + std::string(title));
    if (!identity.contains("headTitles") || !identity["headTitles"].is_object())
        identity["headTitles"] = Json::object();
    identity["headTitles"][std::string(cycle)] = title;
    // Only the highest chosen cycle's title is mirrored into `headTitle`; titles of lower cycles
    // are stored silently.
    if (highestCycle(identity) == cycle)
        identity["headTitle"] = title;
    return identity;
}

int changedFieldCount(const Json& before, const Json& after)
{
    auto fieldOf = [](const Json& object, const std::string& field) {
        // An absent field, or a non-object side, reads as null.
        return object.is_object() && object.contains(field) ? object[field] : Json();
    };
    std::vector<std::string> fields;
    // The union of both objects' keys, in first-seen order.
    for (const Json* object : { &before, &after })
        if (object->is_object())
            for (const auto& [field, value] : object->items())
                if (std::find(fields.begin(), fields.end(), field) == fields.end())
                    fields.push_back(field);
    // Compares serialised texts: before {name:"A"} and after {name:"A", phone:""} count 1, since
    // null differs from "".
    return static_cast<int>(std::count_if(fields.begin(), fields.end(),
        [&](const std::string& field) { return fieldOf(before, field).dump() != fieldOf(after, field).dump(); }));
}

Json saveIdentity(Context& ctx, KeyValues& localEntries, const Json& identity, std::int64_t nowMs)
{
    // Refused before anything is read or written.
    requirePermission(ctx.actor.role, "establishment.edit");
    Json value = normaliseIdentity(identity);
    if (auto problems = validateIdentity(value); !problems.empty())
        throw InvalidFields(std::move(problems));

    // The stored record and the previous identity are read inside the transaction, so the count
    // and the audit describe what is replaced.
    Tx tx(ctx.store);
    auto stored = tx.get("settings", IdentitySettings::kSection);
    Json before = readSettings<IdentitySettings>(tx);
    int changed = changedFieldCount(before, value);
    // The summary pluralises above one: "(1 champ)", "(3 champs)", and "(0 champ)" when nothing
    // changed.
    AuditDescription audit { .action = "settings.update",
        .entity = "settings",
        .entityId = "identity",
        .summary = "Identité de l'établissement modifiée (" + std::to_string(changed) + " champ"
            + (changed > 1 ? "s" : "") + ")",
        .before = withoutImages(before),
        .after = withoutImages(value) };
    // Fields of the record this version does not know are written back as they were.
    Json record = stored ? *stored : Json { { "id", "identity" } };
    // The whole `value` is replaced by the normalised identity.
    record["value"] = value;
    saveRecord(ctx, "settings", record, { audit });
    // If saveRecord throws, commit is never reached and the local entry below is not updated.
    tx.commit();

    // Runs only after a successful commit, giving the active school's local entry the new name.
    recordSchool(localEntries, activeSchoolKey(localEntries), textOf(value, "name"), nowMs);
    return value;
}

}
