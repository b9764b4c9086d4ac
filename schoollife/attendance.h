#pragma once

// The half-day roll call of a class. A roll call (a session) says the class was checked for that half-day;
// a record exists only for a student absent or late, so a present student has none. These records are the one
// source of the absence and lateness counts: report cards, the student profile, the presence rate and the
// monthly list of absent students all read them here.

#include "core/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Reader;
struct Actor;
struct Context;

// A roll call: the class was checked for that half-day. Keyed "<classId>:<date>:<half>".
struct AttendanceSession {
    static constexpr const char* kTable = "attendanceSessions";
    std::string id;
    std::string classId;
    std::string date;
    // "matin" or "apres_midi".
    std::string half;
    // Whoever saved the first roll call; corrections keep it.
    std::string takenBy;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const AttendanceSession& record);
void from_json(const Json& in, AttendanceSession& record);

// A student absent or late at a roll call; a present student has no record. Keyed
// "<date>:<half>:<studentId>", so two workstations taking the same roll call meet on the same key.
struct AttendanceRecord {
    static constexpr const char* kTable = "attendance";
    std::string id;
    std::string studentId;
    std::string classId;
    std::string date;
    std::string half;
    // "absence" or "retard".
    std::string kind;
    bool justified = false;
    // Trimmed; absent when empty.
    std::optional<std::string> reason;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const AttendanceRecord& record);
void from_json(const Json& in, AttendanceRecord& record);

enum class HalfDay { Morning, Afternoon };
// What the roll call says of a student, in the order the arrow keys go through them.
enum class Mark { Present, Absence, Late };

// "matin", "apres_midi"; none for any other text.
std::optional<HalfDay> readHalfDay(std::string_view stored);
std::string storedHalfDay(HalfDay half);
// "Matin", "Après-midi".
std::string halfDayLabel(HalfDay half);
// "present", "absence", "retard"; none for any other text.
std::optional<Mark> readMark(std::string_view stored);
std::string storedMark(Mark mark);
// "Présent", "Absent", "Retard".
std::string markLabel(Mark mark);
// The half-day a roll call opens on: the morning before 13 h, the afternoon from then on.
HalfDay halfDayAt(int hour);

// "<classId>:<date>:<half>" and "<date>:<half>:<studentId>".
std::string attendanceSessionId(const std::string& classId, const std::string& date, HalfDay half);
std::string attendanceRecordId(const std::string& date, HalfDay half, const std::string& studentId);

// One student's line of a roll call.
struct RollEntry {
    std::string studentId;
    Mark mark = Mark::Present;
    bool justified = false;
    std::string reason;
    friend bool operator==(const RollEntry&, const RollEntry&) = default;
};

// A roll call as stored: the students of the class by name, each with his stored entry (present when he has
// no record), and the session once the roll has been taken.
struct RollCall {
    SchoolClass schoolClass;
    std::string date;
    HalfDay half = HalfDay::Morning;
    std::vector<Student> students;
    std::vector<RollEntry> entries;
    std::optional<AttendanceSession> session;
};
RollCall loadRollCall(Reader& reader, const std::string& classId, const std::string& date, HalfDay half);

// Whether a record written by a roll call is justified. A user allowed to justify sets it as he chooses;
// anyone else keeps the stored justification only while the kind stays the same (an absence turned into a
// lateness loses it), so a roll call retaken by a teacher never undoes the supervisor's justification.
bool justifiedAfterSave(bool mayJustify, bool asked, const std::optional<AttendanceRecord>& stored, Mark mark);

// Saves a roll call in one transaction: the session (its first taker kept), the records of absent and late
// students, and the deletion of the records of students now present; nothing is written when any step fails.
// Refuses, writing nothing: without `attendance.edit`, a class that is not of the year or archived, a date that
// is not a date or after today, a student who is not on the class's list. Returns the notice to show.
std::string saveRollCall(Context& ctx, const std::string& yearId, const std::string& classId,
    const std::string& date, const std::string& half, const std::vector<RollEntry>& entries);

// Marks one absence or lateness justified (`attendance.justify`), with an optional reason.
void justifyAttendance(Context& ctx, const std::string& recordId, const std::string& reason);

// The presence figures of one week (Monday to Friday) of a class.
struct WeekFigures {
    std::int64_t rollCalls = 0;
    std::int64_t expected = 0;
    std::int64_t absences = 0;
    std::int64_t lates = 0;
    // max(0, 1 − absences / expected); none without any roll call or student.
    std::optional<double> rate;
};
// Over the sessions dated in the week starting on `monday` and the records of those roll calls.
WeekFigures weekFigures(const std::vector<AttendanceSession>& sessions, const std::vector<AttendanceRecord>& records,
    std::int64_t studentCount, const std::string& monday);
// "+3 pts vs sem. précédente", "−1 pt vs sem. précédente", "±0 pt vs sem. précédente"; empty unless both rates
// exist.
std::string rateChange(const std::optional<double>& rate, const std::optional<double>& previous);

struct WeeklyRate {
    WeekFigures week;
    WeekFigures previous;
};
// The week of the date (a Saturday or Sunday belongs to the week before it) and the one before.
WeeklyRate weeklyRate(Reader& reader, const std::string& classId, const std::string& date);

// Absences (half-days), unjustified absences and lates.
struct AbsenceCounts {
    std::int64_t absences = 0;
    std::int64_t unjustified = 0;
    std::int64_t lates = 0;
    friend bool operator==(const AbsenceCounts&, const AbsenceCounts&) = default;
};
// Counted over the records dated from `from` to `to` inclusive.
AbsenceCounts countAbsences(const std::vector<AttendanceRecord>& records, const std::string& from, const std::string& to);
// A student's counts over a period (a term's or the year's dates): what report cards print.
AbsenceCounts studentAbsenceCounts(Reader& reader, const std::string& studentId, const std::string& from,
    const std::string& to);
// A student's records over a period, newest first, the afternoon before the morning of the same day.
std::vector<AttendanceRecord> studentAttendance(Reader& reader, const std::string& studentId, const std::string& from,
    const std::string& to);

// The students of a class absent during the month of the date, most absences first, then most unjustified.
struct MonthAbsence {
    Student student;
    AbsenceCounts counts;
};
std::vector<MonthAbsence> monthAbsences(Reader& reader, const std::string& classId, const std::string& date,
    std::size_t limit = 5);

// A student's absence half-days by date as the monthly list writes them: "3, 7 m, 12 am".
std::string absenceDays(const std::map<std::string, std::set<HalfDay>>& halves);

// The monthly list of absent students, grouped by class.
struct AbsentRow {
    std::string matricule;
    std::string name;
    AbsenceCounts counts;
    std::string days;
};
struct AbsentGroup {
    SchoolClass schoolClass;
    std::vector<AbsentRow> rows;
};
struct AbsentList {
    // YYYY-MM.
    std::string month;
    std::vector<AbsentGroup> groups;
    // Selected classes without any absence in the month, by order.
    std::vector<std::string> classesWithout;
};
// The month must be YYYY-MM and not after the current month; `classIds` empty means every class the roll call
// offers in the year.
AbsentList absentList(Reader& reader, const std::string& yearId, const std::string& month,
    const std::vector<std::string>& classIds, const std::string& today);
// "mars 2025".
std::string monthLabel(const std::string& month);

}
