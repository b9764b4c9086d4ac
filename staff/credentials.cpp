/*
 * Implements the credential actions. The first three functions are helpers. The reset, PIN set and
 * PIN removal each require `users.manage` and load the member through requireManagedMember inside
 * a write transaction. Each then updates the record with an audit entry and commits, and returns a
 * confirmation message.
 */
#include "staff/credentials.h"

#include "core/errors.h"
#include "core/permissions.h"
#include "core/random.h"
#include "core/records.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/typed.h"
#include "staff/staff.h"

#include <algorithm>

namespace moranda {

PasswordContext memberPasswordContext(Reader& reader, const std::optional<std::string>& personalPhone)
{
    return { personalPhone, readSettings<IdentitySettings>(reader).name };
}

bool isPinFormat(const std::string& pin)
{
    return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string provisionalPassword(Random& random, const std::string& schoolName)
{
    static constexpr std::string_view consonants = "bdfgkmnprstvz";
    static constexpr std::string_view vowels = "aeiou";
    static constexpr std::string_view digits = "23456789";
    // Each character is drawn independently from its set with the generator's next 32-bit value
    // reduced modulo the set size.
    auto pick = [&](std::string_view from) { return from[random.next32() % from.size()]; };
    std::string candidate;
    // The candidate is rebuilt from scratch on each try; if none of the 20 passes the rule, the
    // last one built is returned anyway.
    for (int attempt = 0; attempt < 20; ++attempt) {
        candidate.clear();
        for (int syllable = 0; syllable < 3; ++syllable) {
            candidate += pick(consonants);
            candidate += pick(vowels);
        }
        for (int digit = 0; digit < 4; ++digit)
            candidate += pick(digits);
        // Only the school name is checked against, with no phone.
        if (!passwordProblem(candidate, { std::nullopt, schoolName }))
            break;
    }
    return candidate;
}

std::string resetStaffPassword(Context& ctx, const std::string& userId, const std::string& password)
{
    requirePermission(ctx.actor.role, "users.manage");
    {
        // The password is checked in a short read transaction so that the patch, whose secret
        // derivation is slow, is built before the write transaction opens.
        ReadTx read(ctx.store);
        User user = requireManagedMember(read, ctx.actor, userId);
        if (auto problem = passwordProblem(password, memberPasswordContext(read, user.personalPhone)))
            throw UserError("Réinitialisation refusée : « Mot de passe provisoire ». " + *problem);
    }
    Json patch = passwordFields(password);
    patch["mustChangePassword"] = true;

    Tx tx(ctx.store);
    // The member is read again inside the write transaction, because the earlier read transaction
    // has ended.
    User user = requireManagedMember(tx, ctx.actor, userId);
    updateRecord(ctx, User::kTable, userId, patch,
        { { "user.password_reset", "user", userId, "Mot de passe réinitialisé : " + staffFormalName(user) } });
    // A member locked out by failed logins can use the new password at once.
    tx.erase(LoginAttempt::kTable, user.login);
    tx.commit();
    return "Mot de passe réinitialisé.";
}

std::string setStaffPin(Context& ctx, const std::string& userId, const std::string& pin)
{
    requirePermission(ctx.actor.role, "users.manage");
    // The format is checked before any transaction opens, so a bad PIN touches nothing.
    if (!isPinFormat(pin))
        throw UserError("Le code PIN doit comporter 4 chiffres.");
    Json patch = pinFields(pin);
    Tx tx(ctx.store);
    User user = requireManagedMember(tx, ctx.actor, userId);
    updateRecord(
        ctx, User::kTable, userId, patch, { { "user.pin", "user", userId, "Code PIN défini : " + staffFormalName(user) } });
    tx.commit();
    return "Code PIN enregistré.";
}

std::string removeStaffPin(Context& ctx, const std::string& userId)
{
    requirePermission(ctx.actor.role, "users.manage");
    Tx tx(ctx.store);
    User user = requireManagedMember(tx, ctx.actor, userId);
    // Null values clear both stored PIN fields, so no PIN remains to unlock a session.
    updateRecord(ctx, User::kTable, userId, Json { { "pinHash", nullptr }, { "pinSalt", nullptr } },
        { { "user.pin", "user", userId, "Code PIN supprimé : " + staffFormalName(user) } });
    tx.commit();
    return "Code PIN supprimé.";
}

}
