#pragma once

// The school's identity (settings section `identity`): its built-in values, the checks made before it is
// saved, the choice of cycles and of the head of school's titles, and the save itself.

#include "core/errors.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class KeyValues;
struct Context;

// The identity of a school nobody has described yet.
Json identityDefaults();

// A refusal of one field, with the message shown under it.
struct FieldProblem {
    std::string field;
    std::string message;
};

// A save refused by field checks: the message is the first problem's, every problem is kept for the form.
class InvalidFields : public UserError {
public:
    explicit InvalidFields(std::vector<FieldProblem> problems);
    const std::vector<FieldProblem>& problems() const { return m_problems; }

private:
    std::vector<FieldProblem> m_problems;
};

// The identity as it is stored: top-level texts trimmed, the acronym in capitals, a valid telephone in its
// "+224…" form and the bare prefix "+224" as no telephone.
Json normaliseIdentity(const Json& identity);
// The problems of the identity once normalised, at most one per field, in the order of the form: name,
// acronym, cycles, NIF, telephone, e-mail.
std::vector<FieldProblem> validateIdentity(const Json& identity);

// A NIF field may hold the school's Moranda identifier instead of a tax number: "MO", six characters and a
// check character. Returns the refusal when the text reads as such an identifier and does not check.
std::optional<std::string> schoolIdentifierProblem(std::string_view text);

// The head of school's title a newly chosen cycle starts with: "Directeur" for maternelle and primaire,
// "Principal" for college, "Proviseur" for lycee.
std::string defaultHeadTitle(std::string_view cycle);
// Ticks or unticks a cycle: `cycles` stays in catalogue order, a newly ticked cycle without a title gets its
// default one in `headTitles`, and `headTitle` follows the highest chosen cycle (unchanged when none is left).
Json toggleCycle(Json identity, std::string_view cycle, bool on);
// Stores the title of one cycle ("Proviseur", "Directeur" or "Principal"); it becomes `headTitle` too when
// the cycle is the highest chosen one.
Json setHeadTitle(Json identity, std::string_view cycle, std::string_view title);

// The number of top-level fields, over both objects, whose JSON texts differ (an absent field reads as null).
int changedFieldCount(const Json& before, const Json& after);

// Saves the identity for a holder of `establishment.edit`: refuses with InvalidFields, stores the normalised
// identity with its audit entry (images left out of the audit), then gives the workstation's entry for the
// open school the new name. Returns the stored identity.
Json saveIdentity(Context& ctx, KeyValues& localEntries, const Json& identity, std::int64_t nowMs);

}
