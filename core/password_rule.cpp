/*
 * passwordChecks builds the ordered list of checks that passwordProblem and passwordVerdict read.
 * Length counts UTF-8 characters and the byte limit counts raw bytes. The common and school checks
 * compare passwordNormalForm, which uses ICU to drop accents, lower-case and keep only a–z and
 * 0–9. The phone check compares bare digits instead. Until the length check passes, the common,
 * phone and school checks report as passed, so a short entry shows a single failure.
 */
#include "core/password_rule.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

namespace moranda {

namespace {

    constexpr std::size_t kMinLength = 10;
    // Measured with password.size(), so each accented letter takes two or more of the 72.
    constexpr std::size_t kMaxBytes = 72;
    constexpr std::size_t kPhoneDigits = 9;
    constexpr std::size_t kMinSchoolForm = 4;

    // Usual French and English passwords, keyboard rows with digits, words of school life, the product's
    // name, the country and its cities, religious expressions and frequent English ones.
    const std::vector<std::string_view> kDenyList {
        "motdepasse", "motdepasse1", "motdepasse123", "password", "password1", "password123", "passw0rd",
        "123123123", "abc12345", "abcd1234", "soleil123", "bonjour1", "bonjour123", "jetaime1", "jetaime123",
        "chouchou", "princesse",
        "azerty123", "azerty1234", "azertyuiop1", "azertyuiop123", "qwerty123", "qwerty1234", "qwertyuiop1",
        "a1z2e3r4", "a1z2e3r4t5", "1q2w3e4r", "1q2w3e4r5t", "1qaz2wsx",
        "ecole123", "ecole2024", "ecole2025", "enseignant1", "enseignant123", "professeur1", "professeur123",
        "directeur1", "directeur123", "comptable1", "secretaire1", "surveillant1", "censeur123", "proviseur1",
        "fondateur1", "admin12345", "college123", "primaire123", "groupescolaire",
        "moranda1", "moranda123", "moranda2025", "morandaguinee",
        "guinee123", "guinee224", "guinee2024", "guinee2025", "conakry123", "conakry224", "conakry2024",
        "conakry2025", "kankan123", "kindia123", "nzerekore1",
        "alhamdoulillah", "alhamdulillah", "bismillah", "inchallah", "inshallah", "mashallah", "subhanallah",
        "allahuakbar", "dieuestgrand", "dieumerci",
        "iloveyou", "sunshine", "football", "princess", "whatever", "superman", "trustno1", "welcome1", "dragon123",
    };

    constexpr std::array<std::string_view, 7> kKeyboardRows { "azertyuiop", "qsdfghjklm", "wxcvbn", "qwertyuiop",
        "asdfghjkl", "zxcvbnm", "1234567890" };

    // Words of school names that say nothing of the school itself.
    const std::set<std::string, std::less<>> kFillerWords { "ecole", "groupe", "scolaire", "complexe", "lycee",
        "college", "institut", "centre", "prive", "privee", "public", "publique", "franco", "arabe", "de", "du",
        "des", "la", "le", "les", "et", "l", "d" };

    // Characters as a reader counts them: UTF-8 sequences, not bytes.
    std::size_t characterCount(std::string_view text)
    {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is
        // two bytes but counts as one character.
        return static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }

    std::string asciiDigits(std::string_view text)
    {
        std::string out;
        for (char c : text)
            if (c >= '0' && c <= '9')
                out += c;
        return out;
    }

    bool isRun(std::string_view s)
    {
        if (s.size() < 2)
            return false;
        // The first pair fixes the direction. For example, "98765" steps −1 throughout, "abcdef"
        // steps +1, and "aceg" (step 2) is not a run.
        int step = s[1] - s[0];
        if (step != 1 && step != -1)
            return false;
        for (std::size_t i = 2; i < s.size(); ++i)
            if (s[i] - s[i - 1] != step)
                return false;
        return true;
    }

    bool isKeyboardPiece(std::string_view s)
    {
        for (std::string_view row : kKeyboardRows) {
            // Doubling the row finds pieces that wrap around its end, such as "opaz" in
            // "azertyuiop". Reversing the doubled row finds pieces read right to left, such as
            // "poiuy".
            std::string twice = std::string(row) + std::string(row);
            std::string backwards(twice.rbegin(), twice.rend());
            if (twice.find(s) != std::string::npos || backwards.find(s) != std::string::npos)
                return true;
        }
        return false;
    }

    // The phone's last nine digits appear among the password's digits.
    bool containsPhone(std::string_view password, const std::optional<std::string>& phone)
    {
        if (!phone)
            return false;
        std::string digits = asciiDigits(*phone);
        // A phone with fewer than nine digits never matches. A longer number, such as one written
        // with a country code, is compared on its last nine digits only.
        if (digits.size() < kPhoneDigits)
            return false;
        // The password's digits are joined first, so spaces or letters placed between the digits
        // do not hide the number.
        return asciiDigits(password).find(digits.substr(digits.size() - kPhoneDigits)) != std::string::npos;
    }

    bool containsSchoolName(std::string_view password, std::string_view schoolName)
    {
        // The password gets the same normal form as the school forms, so accents, case and
        // punctuation cannot hide the name.
        std::string normalised = passwordNormalForm(password);
        for (const auto& form : schoolNameForms(schoolName))
            if (normalised.find(form) != std::string::npos)
                return true;
        return false;
    }

}

std::string passwordNormalForm(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("normalisation Unicode indisponible");
    // NFD splits each accented letter into its base letter followed by combining marks.
    icu::UnicodeString decomposed = nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    if (U_FAILURE(status))
        throw std::runtime_error("normalisation Unicode impossible");
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        UChar32 c = decomposed.char32At(i);
        // Combining diacritical marks (U+0300–U+036F) are dropped, so "É" becomes "E" before
        // lower-casing.
        if (c < 0x0300 || c > 0x036F)
            bare.append(c);
    }
    // The root locale gives lower-casing that does not depend on the user's language rules.
    bare.toLower(icu::Locale::getRoot());
    std::string out;
    // Only ASCII letters and digits survive. For example, "Mot de passe !" becomes "motdepasse",
    // and a text of only symbols becomes empty.
    for (int32_t i = 0; i < bare.length(); ++i) {
        char16_t c = bare.charAt(i);
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            out += static_cast<char>(c);
    }
    return out;
}

const std::vector<std::string_view>& commonPasswords() { return kDenyList; }

bool isCommonPassword(std::string_view normalised)
{
    if (std::find(kDenyList.begin(), kDenyList.end(), normalised) != kDenyList.end())
        return true;
    // This covers "1111111111" and "abababab". An empty normal form also counts as common.
    if (std::set<char>(normalised.begin(), normalised.end()).size() <= 2)
        return true;
    return isRun(normalised) || isKeyboardPiece(normalised);
}

std::vector<std::string> schoolNameForms(std::string_view schoolName)
{
    std::string spaced(schoolName);
    // The typographic apostrophe is three UTF-8 bytes, all replaced by one space, so "L’École"
    // splits like "L'École".
    for (std::size_t at; (at = spaced.find("\u2019")) != std::string::npos;)
        spaced.replace(at, 3, " ");
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        std::string normalised = passwordNormalForm(part);
        if (!normalised.empty())
            parts.push_back(normalised);
        part.clear();
    };
    for (char c : spaced) {
        // Each word is normalised separately, and words that normalise to nothing are dropped.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '-')
            flush();
        else
            part += c;
    }
    flush();

    std::string whole, meaningful;
    for (const auto& p : parts) {
        whole += p;
        // Filler words are matched after normalisation, so "Les" and "Privée" count as "les" and
        // "privee". For example, "Groupe Scolaire Les Étoiles" gives whole
        // "groupescolairelesetoiles" and meaningful "etoiles".
        if (!kFillerWords.contains(p))
            meaningful += p;
    }
    std::vector<std::string> forms;
    // When no filler was removed, meaningful equals whole and is kept once. Forms under 4
    // characters are dropped, so the list can be empty, and then the school check always passes.
    for (const auto& form : { whole, meaningful })
        if (form.size() >= kMinSchoolForm && std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(form);
    return forms;
}

std::vector<PasswordCheck> passwordChecks(std::string_view password, const PasswordContext& context)
{
    std::size_t length = characterCount(password);
    bool longEnough = length >= kMinLength;
    std::vector<PasswordCheck> checks;
    // The count shown in the label stops at 99.
    std::string typed = std::to_string(std::min<std::size_t>(length, 99));
    checks.push_back({ "length", "10 caractères au moins (" + typed + " saisis)", longEnough,
        "Mot de passe trop court : 10 caractères au moins (une petite phrase convient)." });
    // The byte check is added only when it fails, which is why the list can have four or five
    // entries.
    if (password.size() > kMaxBytes)
        checks.push_back({ "bytes", "72 octets au plus", false, "Mot de passe trop long : 72 octets au plus." });
    checks.push_back({ "common", "pas un mot de passe courant",
        !longEnough || !isCommonPassword(passwordNormalForm(password)),
        "Mot de passe trop courant : choisissez-en un moins facile à deviner." });
    checks.push_back({ "phone", "sans votre numéro de téléphone",
        !longEnough || !containsPhone(password, context.phone),
        "Le mot de passe ne doit pas contenir votre numéro de téléphone." });
    checks.push_back({ "school", "sans le nom de l’école",
        !longEnough || !containsSchoolName(password, context.schoolName),
        "Le mot de passe ne doit pas contenir le nom de l’école." });
    return checks;
}

std::optional<std::string> passwordProblem(std::string_view password, const PasswordContext& context)
{
    // Checks are tried in order (length, bytes, common, phone, school), so the length message wins
    // over all others.
    for (const auto& check : passwordChecks(password, context))
        if (!check.passed)
            return check.message;
    return std::nullopt;
}

std::string passwordVerdict(const std::vector<PasswordCheck>& checks)
{
    std::string missing;
    for (const auto& check : checks)
        if (!check.passed)
            missing += (missing.empty() ? "" : " ; ") + check.label;
    return missing.empty() ? "Règle respectée." : "Il manque : " + missing + ".";
}

}
