/*
 * Builds and checks the text of a report card's QR code, and verifies pasted text against the
 * cards archived on this workstation. The text reads "MORANDA|ref|16 hash characters|summary",
 * optionally followed by "|S1:" and a base64url Ed25519 signature over everything before it.
 * Signing and verifying go through OpenSSL, with size, key and scalar checks done on the raw bytes
 * before the library call. verifyCardText parses the input or finds a bare reference in it, looks
 * up the archived versions, checks the signature against the registered public key, and settles on
 * exactly one verdict with its reserves and card details.
 */
#include "assessment/card_signature.h"

#include "assessment/report_cards.h"
#include "core/errors.h"
#include "core/store.h"
#include "core/typed.h"

#include "core/encoding.h"
#include "core/format.h"
#include "core/text.h"

#include <map>
#include <memory>
#include <regex>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace moranda {

namespace {

    constexpr std::string_view kTag = "MORANDA";
    constexpr std::string_view kSeparator = " · ";

}

std::string cardSummary(const Json& data)
{
    const Json& student = data.at("student");
    const Json& average = data.at("results").at("average");
    // The average is stored as an integer and shown with 2 decimals by markFixed; a missing or
    // non-numeric average shows the dash.
    std::string averageText = average.is_number() ? fmt::markFixed(average.get<std::int64_t>(), 2) : std::string(fmt::kDash);
    return student.value("lastName", "") + " " + student.value("firstName", "") + std::string(kSeparator)
        + data.value("className", "") + std::string(kSeparator) + data.at("period").value("short", "")
        + std::string(kSeparator) + averageText;
}

std::string signedText(std::string_view ref, std::string_view hashHex, std::string_view summary)
{
    // Only the first 16 characters of the hash go into the text; a shorter hash is kept whole.
    return std::string(kTag) + "|" + std::string(ref) + "|" + std::string(hashHex.substr(0, 16)) + "|" + std::string(summary);
}

std::string qrText(std::string_view ref, std::string_view hashHex, std::string_view summary,
    const std::optional<std::string>& signature)
{
    auto text = signedText(ref, hashHex, summary);
    // The signature is appended after the signed text, so "|S1:…" always comes last and
    // parseQrText can split it off.
    if (signature)
        text += "|S1:" + *signature;
    return text;
}

namespace {

    using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

    const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

    // Encodings of the points of order 1, 2, 4 and 8, the sign bit left out: a key among them lets one
    // signature pass for many messages.
    constexpr unsigned char kSmallOrder[][32] = {
        { 0 },
        { 1 },
        { 0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac,
            0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05 },
        { 0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53,
            0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a },
        { 0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f },
    };

    bool weakKey(std::string_view key)
    {
        const unsigned char* bytes = bytesOf(key);
        for (const auto& point : kSmallOrder) {
            // The top byte is compared with its sign bit masked, and the other 31 bytes exactly,
            // so both signs of each listed point are caught.
            bool same = (bytes[31] & 0x7f) == point[31];
            for (int i = 0; i < 31 && same; ++i)
                same = bytes[i] == point[i];
            if (same)
                return true;
        }
        // y at or above the field's prime 2^255 - 19 is not a canonical encoding.
        bool allHigh = (bytes[31] & 0x7f) == 0x7f;
        // Only a key whose bytes 1 to 30 are all 0xff, and whose top byte is 0x7f once masked, is
        // then judged on its lowest byte.
        for (int i = 1; i < 31 && allHigh; ++i)
            allHigh = bytes[i] == 0xff;
        return allHigh && bytes[0] >= 0xed;
    }

    // The order of the group, little-endian: a signature's scalar must be below it.
    constexpr unsigned char kOrder[32] = { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9,
        0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };

    bool reducedScalar(std::string_view signature)
    {
        // The scalar is the second half of the 64-byte signature, little-endian. Bytes are
        // compared from the most significant down and the first difference decides; a scalar equal
        // to the order is rejected. The caller has checked that the signature is 64 bytes long.
        const unsigned char* s = bytesOf(signature) + 32;
        for (int i = 31; i >= 0; --i) {
            if (s[i] != kOrder[i])
                return s[i] < kOrder[i];
        }
        return false;
    }

    bool isHex(std::string_view text)
    {
        for (char c : text)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        return true;
    }

}

std::string base64Url(std::string_view bytes)
{
    // The URL alphabet replaces '+' and '/', and padding is dropped. A 32-byte key gives 44 base64
    // characters with one '=', so 43 here; a 64-byte signature gives 86.
    std::string out = base64Encode(bytes);
    for (auto& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

std::optional<std::string> fromBase64Url(std::string_view text)
{
    // A length that leaves 1 over a multiple of 4 cannot come from any byte string. Other lengths
    // are padded back to a multiple of 4 before decoding.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string standard;
    for (char c : text) {
        if (c == '-')
            standard += '+';
        else if (c == '_')
            standard += '/';
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            standard += c;
        else
            return std::nullopt;
    }
    while (standard.size() % 4)
        standard += '=';
    auto bytes = base64Decode(standard);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::string publicKeyOf(std::string_view seed)
{
    // A seed that OpenSSL refuses leaves the key null, and the call below throws.
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), seed.size()), EVP_PKEY_free);
    std::string out(32, '\0');
    std::size_t length = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1)
        throw std::runtime_error("ed25519: unusable seed");
    return out;
}

std::string signEd25519(std::string_view seed, std::string_view message)
{
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), seed.size()), EVP_PKEY_free);
    MdCtxPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string out(64, '\0');
    std::size_t length = out.size();
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, bytesOf(message), message.size())
            != 1)
        throw std::runtime_error("ed25519: signing failed");
    return out;
}

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature)
{
    // Wrong sizes, listed or non-canonical keys, and unreduced scalars are refused before OpenSSL
    // sees them.
    if (publicKey.size() != 32 || signature.size() != 64 || weakKey(publicKey) || !reducedScalar(signature))
        return false;
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()), EVP_PKEY_free);
    MdCtxPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message), message.size()) == 1;
}

std::optional<ParsedQr> parseQrText(std::string_view raw)
{
    std::string text = text::trim(raw);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // The text is split at every '|', so "a||b" yields an empty middle part.
        auto bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // The tag is compared case-sensitively; it must be followed by at least a reference and a hash
    // prefix.
    if (parts.size() < 3 || parts[0] != kTag)
        return std::nullopt;
    ParsedQr out;
    // A signature is split off only when there are more than four parts. "MORANDA|r|h|S1:x"
    // therefore keeps "S1:x" as its summary.
    if (parts.size() > 4 && parts.back().starts_with("S1:")) {
        out.signature = parts.back().substr(3);
        parts.pop_back();
    }
    // The prefix must be exactly 16 hexadecimal digits, in either case.
    if (parts[2].size() != 16 || !isHex(parts[2]))
        return std::nullopt;
    out.ref = parts[1];
    out.hashPrefix = parts[2];
    // The summary may itself contain '|': every part from the fourth on is joined back.
    for (std::size_t i = 3; i < parts.size(); ++i)
        out.summary += (i > 3 ? "|" : "") + parts[i];
    // The signed text is rebuilt from the trimmed input minus the "|S1:" part, which is the form
    // signedText produced before signing.
    for (std::size_t i = 0; i < parts.size(); ++i)
        out.signedText += (i > 0 ? "|" : "") + parts[i];
    return out;
}

SignatureStatus checkSignature(const ParsedQr& parsed, const std::optional<std::string>& registeredKey)
{
    if (!parsed.signature)
        return SignatureStatus::None;
    // A missing key, an unreadable one or one that is not 32 bytes gives NoKey. This is checked
    // before the signature, so a malformed signature with no key also reports NoKey.
    auto key = registeredKey ? fromBase64Url(text::trim(*registeredKey)) : std::nullopt;
    if (!key || key->size() != 32)
        return SignatureStatus::NoKey;
    auto signature = fromBase64Url(*parsed.signature);
    if (!signature || signature->size() != 64)
        return SignatureStatus::Invalid;
    return verifyEd25519(*key, parsed.signedText, *signature) ? SignatureStatus::Valid : SignatureStatus::Invalid;
}

const char* const kSignatureGuarantee
    = "La signature garantit le nom, la classe, la période et la moyenne générale, pas le détail des notes par matière.";

namespace {

    // The first piece of the text shaped like a bare reference, in capitals.
    std::optional<std::string> bareReference(std::string_view text)
    {
        // The match ignores case and is then upper-cased: "bul-t1-abc-24-0012" gives
        // "BUL-T1-ABC-24-0012".
        static const std::regex shape("BUL-(T1|T2|T3|S1|S2|AN)-[A-Z0-9]+-[0-9]{2}-[0-9]{3,5}", std::regex::icase);
        // Only the first 10,000 characters are searched.
        std::string subject(text.substr(0, 10'000));
        std::smatch match;
        if (!std::regex_search(subject, match, shape))
            return std::nullopt;
        return text::upper(match.str(0));
    }

    std::vector<std::pair<std::string, std::string>> cardDetails(Reader& reader, const ReportCardRecord& card)
    {
        // Parsing does not throw. Text that is not a JSON object shows only the card's hash.
        auto data = Json::parse(card.data, nullptr, false);
        if (!data.is_object())
            return { { "Empreinte", card.hash } };
        const Json student = data.value("student", Json::object());
        const Json results = data.value("results", Json::object());
        std::string average = results.contains("average") && results["average"].is_number()
            ? fmt::markFixed(results["average"].get<std::int64_t>(), 2) + " / 20"
            : std::string(fmt::kDash);
        std::string mention = results.contains("mention") && results["mention"].is_string() ? results["mention"].get<std::string>()
                                                                                            : std::string(fmt::kDash);
        std::string rank;
        try {
            // resultRankText may throw on unexpected data; the rank then shows the dash instead of
            // failing the whole check.
            rank = resultRankText(data);
        } catch (const Json::exception&) {
            rank = std::string(fmt::kDash);
        }
        auto user = getRecord<User>(reader, card.generatedBy);
        std::string by = user ? fmt::displayName(user->lastName, user->firstName) : std::string("un utilisateur");
        auto layout = parseTemplate(card.templateKey);
        std::string period = text::capitalizeFirst(text::lower(data.value("period", Json::object()).value("label", "")));
        return { { "Élève", student.value("lastName", "") + " " + student.value("firstName", "") + " · " + student.value("matricule", "") },
            { "Classe", data.value("className", "") }, { "Période", period + " · Année " + data.value("yearLabel", "") },
            { "Moyenne générale", average }, { "Rang", rank }, { "Mention", mention },
            { "Généré le", fmt::dateTime(card.generatedAt) + " par " + by + " (modèle "
                    + (layout ? templateLabel(*layout) : card.templateKey) + ")" },
            { "Empreinte", card.hash } };
    }

    std::string versionsText(std::size_t n) { return std::to_string(n) + (n > 1 ? " versions" : " version"); }

}

Verification verifyCardText(Reader& reader, std::string_view input, const std::optional<std::string>& registeredKey,
    bool synchronised)
{
    std::string text = text::trim(input);
    std::optional<ParsedQr> parsed = parseQrText(text);
    std::string ref;
    if (parsed) {
        ref = text::upper(parsed->ref);
        parsed->hashPrefix = text::lower(parsed->hashPrefix);
    } else if (text::upper(text.substr(0, 8)) == "MORANDA|") {
        throw UserError("QR code illisible ou altéré, ou aucune référence de bulletin reconnue dans ce texte.");
    } else if (auto bare = bareReference(text)) {
        ref = *bare;
    } else {
        throw UserError("QR code illisible ou altéré, ou aucune référence de bulletin reconnue dans ce texte.");
    }

    auto versions = archivedVersions(reader, ref);
    const ReportCardRecord* match = nullptr;
    // The match is the first version whose hash starts with the lower-cased prefix.
    if (parsed)
        for (const auto& version : versions)
            if (version.hash.starts_with(parsed->hashPrefix)) {
                match = &version;
                break;
            }
    auto key = registeredKey ? fromBase64Url(text::trim(*registeredKey)) : std::nullopt;
    // Whether a usable key exists is worked out apart from status, because status is None for any
    // unsigned QR, with or without a key.
    bool usableKey = key && key->size() == 32;
    SignatureStatus status = parsed ? checkSignature(*parsed, registeredKey) : SignatureStatus::None;

    Verification out;
    if (parsed) {
        // A reserve is added when the matched version is not the first listed and the first one
        // was generated later.
        if (match && !versions.empty() && versions.front().id != match->id && versions.front().generatedAt > match->generatedAt)
            out.reserves.push_back("Une version plus récente de ce bulletin existe : il a été régénéré depuis (notes ou appréciations modifiées).");
        if (!match && !versions.empty() && status == SignatureStatus::Valid)
            out.reserves.push_back("Cette version n’est pas celle archivée sur ce poste : la référence y existe avec une autre empreinte. Le bulletin a probablement été régénéré depuis.");
        if (status == SignatureStatus::None && usableKey)
            out.reserves.push_back("QR non signé : l’établissement signe ses bulletins, mais ce QR ne porte pas de signature (ancien bulletin, ou signature retirée).");
        if (status == SignatureStatus::NoKey)
            out.reserves.push_back("Signature non vérifiable : la clé publique de l’établissement est absente de ce poste ou illisible.");
    }

    if (parsed && status == SignatureStatus::Invalid) {
        out.title = "Signature non valable : document falsifié";
        out.lines.push_back("Ce QR code n’a pas été signé par l’établissement, ou son contenu a été modifié après la signature.");
        // An invalid signature overrides everything else: the earlier reserves are dropped and
        // nothing from the archive is shown.
        out.reserves.clear();
        return out;
    }
    // A valid signature with no archived match still counts as authentic, but only the QR's own
    // reference and summary are shown.
    if (parsed && status == SignatureStatus::Valid && !match) {
        out.tone = Verification::Tone::Success;
        out.title = std::string("Authentique — signé par l’établissement") + (out.reserves.empty() ? "" : ", avec réserve");
        out.lines.push_back("Signature vérifiée hors ligne avec la clé enregistrée de l’établissement.");
        out.lines.push_back("Ce bulletin n’est pas archivé sur ce poste : seules les informations du QR code sont affichées.");
        out.guarantee = true;
        out.cards.push_back({ { "Référence", ref }, { "Bulletin", parsed->summary.empty() ? std::string(fmt::kDash) : parsed->summary } });
        return out;
    }
    if (parsed && match) {
        out.tone = Verification::Tone::Success;
        out.title = out.reserves.empty() ? "Authentique" : "Authentique, avec réserve";
        out.lines.push_back("Ce bulletin correspond exactement à l’instantané archivé le " + fmt::dateTime(match->generatedAt) + "."
            + (status == SignatureStatus::Valid ? " Signature de l’établissement vérifiée." : ""));
        // The guarantee is offered only when a valid signature also backs the match.
        out.guarantee = status == SignatureStatus::Valid;
        out.cards.push_back(cardDetails(reader, *match));
        return out;
    }
    if (parsed) {
        out.title = "Ne correspond à aucun bulletin archivé sur ce poste";
        if (!versions.empty())
            out.lines.push_back("La référence " + ref + " existe (" + versionsText(versions.size())
                + "), mais aucune n’a cette empreinte : le document a pu être modifié.");
        else
            out.lines.push_back("Aucun bulletin « " + ref + " » n’est archivé sur ce poste. Si le bulletin a été édité sur un autre poste, "
                + (synchronised ? "synchronisez puis réessayez." : "vérifiez-le sur ce poste-là."));
        // Of the reserves, only the one about a missing key is kept for an unmatched QR.
        std::vector<std::string> kept;
        for (const auto& reserve : out.reserves)
            if (reserve.starts_with("Signature non vérifiable"))
                kept.push_back(reserve);
        out.reserves = kept;
        return out;
    }
    // The remaining path handles a bare reference, which has no hash to compare.
    if (versions.empty()) {
        out.title = "Ne correspond à aucun bulletin archivé sur ce poste";
        return out;
    }
    out.tone = Verification::Tone::Information;
    std::size_t n = versions.size();
    out.title = "Référence trouvée — " + versionsText(n) + (n > 1 ? " archivées" : " archivée");
    // Two students sharing a registration number share the reference: each one's newest version is listed.
    std::map<std::string, bool> shown;
    // The map is keyed by student, and each student's first version in the list is the one shown.
    for (const auto& version : versions)
        if (!shown[version.studentId]) {
            shown[version.studentId] = true;
            out.cards.push_back(cardDetails(reader, version));
        }
    // A bare reference cannot prove a hash, so the user is asked for the full QR content.
    out.lines.push_back("Pour vérifier l’empreinte, collez le contenu complet du QR code.");
    return out;
}

}
