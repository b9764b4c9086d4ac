#pragma once

// The keys of the workstation's own small values (KeyValues), all in one place so that two features never
// share one by accident. Kept across restarts unless noted.

#include <string>

namespace moranda::localkeys {

// The school open on this workstation.
inline constexpr const char* kActiveSchool = "mo.activeSchool";
// The schools this workstation has opened, with their names.
inline constexpr const char* kSchools = "mo.schools";
// The year and periods chosen in the top bar.
inline constexpr const char* kContext = "mo.context";
// The logged-in session; kept in the window's entries, gone with it.
inline constexpr const char* kSession = "mo.session";
// The user was already asked to change a provisional password.
inline constexpr const char* kMustChangePasswordPrompted = "mo.mustChangePwdPrompted";
// A restored backup's offer to set a management password.
inline constexpr const char* kRestoreRecovery = "mo.restoreRecovery";
// The low-disk strip was closed for this window.
inline constexpr const char* kLowDiskDismissed = "mo.lowDiskDismissed";
// The attempts of the join screen.
inline constexpr const char* kJoinRuns = "mo.joinRuns";

// The synchronisation notices a user has already seen.
inline std::string syncNoticesSeen(const std::string& userId) { return "mo.syncNoticesSeen." + userId; }

}
