#pragma once

// A member's login secrets in local mode: the provisional password the staff form proposes and the reset
// sets, and the four-digit PIN that unlocks a session. Changing them needs `users.manage` and the right to act
// on the member's record (staff/staff.h).

#include "core/password_rule.h"

#include <optional>
#include <string>

namespace moranda {

class Random;
class Reader;
struct Context;

// What a member's password is checked against: the personal phone given, and the school's name.
PasswordContext memberPasswordContext(Reader& reader, const std::optional<std::string>& personalPhone);

// Four digits, nothing else.
bool isPinFormat(const std::string& pin);

// Three syllables and four digits ("kotabi4827"), the first of up to 20 candidates that passes the password
// rule with the school's name, else the 20th.
std::string provisionalPassword(Random& random, const std::string& schoolName);
// Sets a provisional password the member must change at the next login, and clears the failed-login
// counter of his identifier.
std::string resetStaffPassword(Context& ctx, const std::string& userId, const std::string& password);
std::string setStaffPin(Context& ctx, const std::string& userId, const std::string& pin);
std::string removeStaffPin(Context& ctx, const std::string& userId);

}
