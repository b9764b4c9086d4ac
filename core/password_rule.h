#pragma once

// The rule every staff password follows: long enough, not too long for the hash, not a common password,
// and containing neither the member's phone number nor the school's name. The same checks feed the live
// hint under every new-password field and the refusal of every operation that sets a password.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

inline constexpr std::string_view kPasswordRuleSummary
    = "10 caractères au moins (une petite phrase convient) ; ni un mot de passe courant, ni votre numéro de "
      "téléphone, ni le nom de l’école.";

// What the password is checked against: the member's personal phone and the school's name.
struct PasswordContext {
    std::optional<std::string> phone;
    std::string schoolName;
};

struct PasswordCheck {
    // "length", "bytes", "common", "phone" or "school".
    std::string id;
    std::string label;
    bool passed = false;
    std::string message;
};

// The checks in their order; "bytes" appears only when it fails.
std::vector<PasswordCheck> passwordChecks(std::string_view password, const PasswordContext& context);
// The message of the first failing check, or none.
std::optional<std::string> passwordProblem(std::string_view password, const PasswordContext& context);
// The line under the checks once something is typed: "Il manque : …." or "Règle respectée.".
std::string passwordVerdict(const std::vector<PasswordCheck>& checks);

// The form passwords are compared in: accents removed, lower case, only a–z and 0–9 kept.
std::string passwordNormalForm(std::string_view text);
// A guessable password: in the deny list, at most two distinct characters, a run such as "abcdef" or
// "98765", or a piece of a keyboard row read either way (wrapping around the row's end). Takes the normal form.
bool isCommonPassword(std::string_view normalised);
// The deny list, already in normal form.
const std::vector<std::string_view>& commonPasswords();
// The forms of the school's name a password must not contain: the whole name, and the name without filler
// words such as "groupe scolaire" or "les"; only forms of at least 4 characters.
std::vector<std::string> schoolNameForms(std::string_view schoolName);

}
