/*
 * Takes, stores and summarises the half-day roll calls of classes. A roll call is an
 * AttendanceSession keyed by class, date and half-day. Alongside it there is one AttendanceRecord
 * per absent or late student, keyed by date, half-day and student only. Present students have no
 * record, so saving a student as present deletes his record. loadRollCall rebuilds the screen's
 * entries from the roster and those records, and saveRollCall writes the differences in one
 * transaction with one audit entry. The counting functions read the records back by date and class
 * and tally absences, unjustified absences and lates.
 */
#include "schoollife/attendance.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/history.h"
#include "core/permissions.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "students/students.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace moranda {

template <class V> void visit(V& v, AttendanceSession& r)
{
    v("id", r.id);
    v("classId", r.classId);
    v("date", r.date);
    v("half", r.half);
    v("takenBy", r.takenBy);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(AttendanceSession)

template <class V> void visit(V& v, AttendanceRecord& r)
{
    v("id", r.id);
    v("studentId", r.studentId);
    v("classId", r.classId);
    v("date", r.date);
    v("half", r.half);
    v("kind", r.kind);
    v("justified", r.justified);
    v("reason", r.reason);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(AttendanceRecord)

namespace {

    // The history, the journal and the conflict cards show a record's codes in the screen's words.
    const bool kCodesRegistered = [] {
        // An unreadable half-day code is shown as stored rather than dropped; the same holds for
        // an unknown kind below.
        CodeLabeller half = [](const std::string& code) {
            auto read = readHalfDay(code);
            return read ? halfDayLabel(*read) : code;
        };
        CodeLabeller kind = [](const std::string& code) {
            return code == "absence" ? std::string("Absence") : code == "retard" ? std::string("Retard") : code;
        };
        // Sessions and records share the half-day labeller; only records carry a kind.
        registerFieldCodes(AttendanceSession::kTable, "half", half);
        registerFieldCodes(AttendanceRecord::kTable, "half", half);
        registerFieldCodes(AttendanceRecord::kTable, "kind", kind);
        return true;
    }();

    // Queries the date range and keeps the class's records in memory. A record's classId is the
    // class of the roll call that wrote it, so a student's records follow that class rather than
    // his current one.
    std::vector<AttendanceRecord> recordsOfClassBetween(Reader& reader, const std::string& classId,
        const std::string& from, const std::string& to)
    {
        std::vector<AttendanceRecord> out;
        for (auto& record : selectRecords<AttendanceRecord>(reader, Query {}.between("date", from, to)))
            if (record.classId == classId)
                out.push_back(std::move(record));
        return out;
    }

    std::vector<AttendanceSession> sessionsOfClassBetween(Reader& reader, const std::string& classId,
        const std::string& from, const std::string& to)
    {
        std::vector<AttendanceSession> out;
        // Fetches by class and filters the dates in memory; YYYY-MM-DD strings order like dates,
        // and both bounds are included.
        for (auto& session : findRecords<AttendanceSession>(reader, "classId", classId))
            if (session.date >= from && session.date <= to)
                out.push_back(std::move(session));
        return out;
    }

    // Kinds other than absence and retard are ignored, and a justified absence still counts among
    // absences.
    void tally(AbsenceCounts& counts, const AttendanceRecord& record)
    {
        if (record.kind == "absence") {
            ++counts.absences;
            if (!record.justified)
                ++counts.unjustified;
        } else if (record.kind == "retard") {
            ++counts.lates;
        }
    }

    // Builds the first day of the next month and steps back one day, so that month lengths and
    // leap years come from addDays. For 2024-02 the next month is 2024-03-01, giving 2024-02-29;
    // for 2025-12 it is 2026-01-01. Months 1 to 8 get a leading zero, since their successor is 2
    // to 9.
    std::string lastDayOfMonth(const std::string& month)
    {
        int year = std::stoi(month.substr(0, 4));
        int number = std::stoi(month.substr(5, 2));
        std::string next = number == 12 ? std::to_string(year + 1) + "-01-01"
                                        : month.substr(0, 5) + (number < 9 ? "0" : "") + std::to_string(number + 1) + "-01";
        return addDays(next, -1);
    }

    bool isMonth(const std::string& month)
    {
        // Only the YYYY-MM shape with a valid first day passes, so 2025-13 fails through
        // isValidDate.
        return month.size() == 7 && month[4] == '-' && isValidDate(month + "-01");
    }

}

std::optional<HalfDay> readHalfDay(std::string_view stored)
{
    // Unknown stored text gives nullopt, and each caller chooses its own fallback.
    if (stored == "matin")
        return HalfDay::Morning;
    if (stored == "apres_midi")
        return HalfDay::Afternoon;
    return std::nullopt;
}

// Any value other than Morning is stored as the afternoon.
std::string storedHalfDay(HalfDay half) { return half == HalfDay::Morning ? "matin" : "apres_midi"; }

std::string halfDayLabel(HalfDay half) { return half == HalfDay::Morning ? "Matin" : "Après-midi"; }

std::optional<Mark> readMark(std::string_view stored)
{
    if (stored == "present")
        return Mark::Present;
    if (stored == "absence")
        return Mark::Absence;
    if (stored == "retard")
        return Mark::Late;
    return std::nullopt;
}

std::string storedMark(Mark mark)
{
    return mark == Mark::Present ? "present" : mark == Mark::Absence ? "absence" : "retard";
}

std::string markLabel(Mark mark) { return mark == Mark::Present ? "Présent" : mark == Mark::Absence ? "Absent" : "Retard"; }

// Hours before 13 are the morning: 12 gives Morning, 13 gives Afternoon.
HalfDay halfDayAt(int hour) { return hour < 13 ? HalfDay::Morning : HalfDay::Afternoon; }

// The session id holds the class, but the record id does not, so a student has one record id per
// date and half-day whatever class calls the roll.
std::string attendanceSessionId(const std::string& classId, const std::string& date, HalfDay half)
{
    return classId + ":" + date + ":" + storedHalfDay(half);
}

std::string attendanceRecordId(const std::string& date, HalfDay half, const std::string& studentId)
{
    return date + ":" + storedHalfDay(half) + ":" + studentId;
}

namespace {

    // The records of a date and half-day by student, whichever class's roll call made them: a record's key holds
    // no class, so a student who changed class finds his own again.
    std::map<std::string, AttendanceRecord> recordsOfHalfDay(Reader& reader, const std::string& date, HalfDay half)
    {
        std::map<std::string, AttendanceRecord> out;
        // Fetches by date and filters the half in memory; if two records of one student were read,
        // the later one would replace the earlier.
        for (auto& record : findRecords<AttendanceRecord>(reader, "date", date))
            if (record.half == storedHalfDay(half))
                out[record.studentId] = std::move(record);
        return out;
    }

}

// Fails with the given message when the class does not exist.
RollCall loadRollCall(Reader& reader, const std::string& classId, const std::string& date, HalfDay half)
{
    RollCall call;
    call.schoolClass = requireRecord<SchoolClass>(reader, classId, "Classe introuvable.");
    call.date = date;
    call.half = half;
    call.students = classRoster(reader, classId);
    call.session = getRecord<AttendanceSession>(reader, attendanceSessionId(classId, date, half));
    auto stored = recordsOfHalfDay(reader, date, half);
    // Follows the roster order, and records of students no longer on the roster are not shown. A
    // student without a record, or with an unreadable kind, is Present, and a present entry keeps
    // the default justified flag and reason.
    for (const auto& student : call.students) {
        RollEntry entry { student.id };
        if (auto it = stored.find(student.id); it != stored.end()) {
            entry.mark = readMark(it->second.kind).value_or(Mark::Present);
            if (entry.mark != Mark::Present) {
                entry.justified = it->second.justified;
                entry.reason = it->second.reason.value_or("");
            }
        }
        call.entries.push_back(std::move(entry));
    }
    return call;
}

// Present is never justified. A user with the justify permission gets exactly what he asked for.
// Any other user keeps the stored flag only when the mark is unchanged, so turning a justified
// absence into a late drops the flag. Example: a stored justified absence saved again as Absence
// without the permission stays true, while the same record saved as Late becomes false.
bool justifiedAfterSave(bool mayJustify, bool asked, const std::optional<AttendanceRecord>& stored, Mark mark)
{
    if (mark == Mark::Present)
        return false;
    if (mayJustify)
        return asked;
    return stored && stored->justified && stored->kind == storedMark(mark);
}

std::string saveRollCall(Context& ctx, const std::string& yearId, const std::string& classId,
    const std::string& date, const std::string& halfText, const std::vector<RollEntry>& entries)
{
    requirePermission(ctx.actor.role, "attendance.edit");
    auto half = readHalfDay(halfText);
    if (!half)
        throw UserError("Choisissez la demi-journée : matin ou après-midi.");
    if (!isValidDate(date))
        throw UserError("Choisissez une date valide.");
    // Dates are compared as YYYY-MM-DD strings with the clock's today, so a roll call for today is
    // allowed.
    if (date > ctx.store.clock().today())
        throw UserError("Impossible de faire l'appel pour une date future.");
    bool mayJustify = hasPermission(ctx.actor.role, "attendance.justify");

    Tx tx(ctx.store);
    // From here on everything is read through the transaction, so the class, roster and stored
    // records are those the writes below rely on.
    auto schoolClass = requireRecord<SchoolClass>(tx, classId, "Classe introuvable.");
    if (schoolClass.yearId != yearId || schoolClass.archived.value_or(false))
        throw UserError("La classe " + schoolClass.name + " n'est pas une classe de l'année scolaire choisie.");
    // The scope check runs after the year check, so a class of another year is reported as such
    // even to someone it is not assigned to.
    if (!inScope(classScope(tx, ctx.actor.id, ctx.actor.role), classId))
        throw PermissionError("La classe " + schoolClass.name + " ne vous est pas attribuée.");
    auto call = loadRollCall(tx, classId, date, *half);
    if (call.students.empty())
        throw UserError("Aucun élève dans cette classe");

    // Every entry is checked against the roster before anything is written, so one unknown student
    // refuses the whole call; of duplicate entries for a student, the last one is kept.
    std::map<std::string, RollEntry> asked;
    for (const auto& entry : entries) {
        bool listed = std::any_of(call.students.begin(), call.students.end(),
            [&](const Student& student) { return student.id == entry.studentId; });
        if (!listed)
            throw UserError("Un élève de l'appel n'est pas inscrit en " + schoolClass.name
                + " : rechargez la page puis refaites l'appel.");
        asked[entry.studentId] = entry;
    }

    auto storedRecords = recordsOfHalfDay(tx, date, *half);
    std::vector<AttendanceRecord> writes;
    std::vector<std::string> deletions;
    std::int64_t absent = 0, late = 0;
    // Walks the roster rather than the request, so a roster student missing from the entries is
    // saved as Present and his stored record deleted.
    for (std::size_t i = 0; i < call.students.size(); ++i) {
        const auto& student = call.students[i];
        const auto& before = call.entries[i];
        auto it = asked.find(student.id);
        RollEntry entry = it == asked.end() ? RollEntry { student.id } : it->second;
        auto id = attendanceRecordId(date, *half, student.id);
        auto found = storedRecords.find(student.id);
        auto stored = found == storedRecords.end() ? std::nullopt : std::optional<AttendanceRecord>(found->second);
        if (entry.mark == Mark::Present) {
            if (stored)
                deletions.push_back(id);
            continue;
        }
        (entry.mark == Mark::Absence ? absent : late) += 1;
        // Starting from the stored record keeps its meta and any field not set below.
        AttendanceRecord record = stored.value_or(AttendanceRecord {});
        record.id = id;
        record.studentId = student.id;
        record.classId = classId;
        record.date = date;
        record.half = storedHalfDay(*half);
        record.kind = storedMark(entry.mark);
        record.justified = justifiedAfterSave(mayJustify, entry.justified, stored, entry.mark);
        auto reason = text::trim(entry.reason);
        record.reason = reason.empty() ? std::nullopt : std::optional<std::string>(reason);
        // unchanged compares the loaded entry, whose reason is the stored one or empty, with the
        // trimmed reason. A record written by another class's roll call is always rewritten, which
        // moves it to this class.
        bool unchanged = stored && before.mark == entry.mark && before.justified == record.justified
            && before.reason == reason && stored->classId == classId;
        if (!unchanged)
            writes.push_back(std::move(record));
    }

    // The session is saved on every call, even when no record changes, and carries the audit
    // entry; takenBy keeps the first taker.
    AttendanceSession session = call.session.value_or(AttendanceSession {});
    bool first = !call.session;
    session.id = attendanceSessionId(classId, date, *half);
    session.classId = classId;
    session.date = date;
    session.half = storedHalfDay(*half);
    if (session.takenBy.empty())
        session.takenBy = ctx.actor.id;
    // The counts cover all absences and lates of the call, not only those that changed.
    auto counted = fmt::count(absent, "absent") + ", " + fmt::count(late, "retard");
    // The first save of this class, date and half-day is audited as taking the roll, and every
    // later one as an update.
    AuditDescription audit { first ? "attendance.take" : "attendance.update", "attendance", session.id,
        "Appel du " + fmt::dateShort(date) + " (" + text::lower(halfDayLabel(*half)) + ") — " + schoolClass.name
            + " : " + counted };
    saveRecord(ctx, session, { audit });
    // Records are written and deleted without audit entries of their own; the session's entry
    // describes the whole call.
    if (!writes.empty())
        saveRecords(ctx, writes);
    for (const auto& id : deletions)
        deleteRecord(ctx, AttendanceRecord::kTable, id);
    tx.commit();
    return "Appel enregistré : " + counted + ".";
}

// Any record can be justified, lates included. An empty reason keeps the previous one. The audit
// names a deleted student with a fixed text and describes an unreadable half-day as the morning.
void justifyAttendance(Context& ctx, const std::string& recordId, const std::string& reason)
{
    requirePermission(ctx.actor.role, "attendance.justify");
    Tx tx(ctx.store);
    auto record = requireRecord<AttendanceRecord>(tx, recordId, "Absence introuvable.");
    record.justified = true;
    auto trimmed = text::trim(reason);
    if (!trimmed.empty())
        record.reason = trimmed;
    auto student = getRecord<Student>(tx, record.studentId);
    auto half = readHalfDay(record.half).value_or(HalfDay::Morning);
    AuditDescription audit { "attendance.justify", "attendance", record.id,
        std::string(record.kind == "retard" ? "Retard" : "Absence") + " du " + fmt::date(record.date) + " ("
            + text::lower(halfDayLabel(half)) + ") justifiée — "
            + (student ? displayName(*student) : std::string("élève supprimé")) };
    saveRecord(ctx, record, { audit });
    tx.commit();
}

// Counts one roll call per distinct class, date and half-day from Monday to Friday. expected is
// that number times studentCount, so one roster size applies to every roll call. Records count
// only when a matching roll call exists. Example: 8 roll calls of 25 students with 10 absences
// give expected 200 and a rate of 0.95. With no roll call the rate keeps its default.
WeekFigures weekFigures(const std::vector<AttendanceSession>& sessions, const std::vector<AttendanceRecord>& records,
    std::int64_t studentCount, const std::string& monday)
{
    auto friday = addDays(monday, 4);
    std::set<std::tuple<std::string, std::string, std::string>> keys;
    for (const auto& session : sessions)
        if (session.date >= monday && session.date <= friday)
            keys.insert({ session.classId, session.date, session.half });
    WeekFigures figures;
    figures.rollCalls = static_cast<std::int64_t>(keys.size());
    figures.expected = figures.rollCalls * studentCount;
    for (const auto& record : records) {
        if (!keys.contains({ record.classId, record.date, record.half }))
            continue;
        if (record.kind == "absence")
            ++figures.absences;
        else if (record.kind == "retard")
            ++figures.lates;
    }
    if (figures.expected > 0)
        figures.rate = std::max(0.0, 1.0 - static_cast<double>(figures.absences) / static_cast<double>(figures.expected));
    return figures;
}

// Compares the rates rounded to whole percentage points: 0.954 and 0.938 round to 95 and 94 and
// give +1 pt. Equal roundings give the ± sign with 0 pt, and a missing rate gives an empty text.
std::string rateChange(const std::optional<double>& rate, const std::optional<double>& previous)
{
    if (!rate || !previous)
        return {};
    auto points = static_cast<std::int64_t>(std::lround(*rate * 100) - std::lround(*previous * 100));
    std::string sign = points > 0 ? "+" : points < 0 ? std::string(fmt::kMinus) : "±";
    auto size = points < 0 ? -points : points;
    return sign + std::to_string(size) + " pt" + (size > 1 ? "s" : "") + " vs sem. précédente";
}

// Loads both weeks in one range, from the previous Monday to this week's Friday, and lets
// weekFigures split them; the current roster size is used for both weeks.
WeeklyRate weeklyRate(Reader& reader, const std::string& classId, const std::string& date)
{
    auto monday = mondayOf(date);
    auto previousMonday = addDays(monday, -7);
    auto sessions = sessionsOfClassBetween(reader, classId, previousMonday, addDays(monday, 4));
    auto records = recordsOfClassBetween(reader, classId, previousMonday, addDays(monday, 4));
    auto students = static_cast<std::int64_t>(classRoster(reader, classId).size());
    return { weekFigures(sessions, records, students, monday), weekFigures(sessions, records, students, previousMonday) };
}

AbsenceCounts countAbsences(const std::vector<AttendanceRecord>& records, const std::string& from, const std::string& to)
{
    AbsenceCounts counts;
    // Both bounds are included in the date comparison, which uses YYYY-MM-DD strings.
    for (const auto& record : records)
        if (record.date >= from && record.date <= to)
            tally(counts, record);
    return counts;
}

AbsenceCounts studentAbsenceCounts(Reader& reader, const std::string& studentId, const std::string& from,
    const std::string& to)
{
    return countAbsences(findRecords<AttendanceRecord>(reader, "studentId", studentId), from, to);
}

std::vector<AttendanceRecord> studentAttendance(Reader& reader, const std::string& studentId, const std::string& from,
    const std::string& to)
{
    std::vector<AttendanceRecord> out;
    for (auto& record : findRecords<AttendanceRecord>(reader, "studentId", studentId))
        if (record.date >= from && record.date <= to)
            out.push_back(std::move(record));
    // Newest date first; within a date the afternoon sorts before the morning, since true compares
    // greater than false.
    auto later = [](const AttendanceRecord& a, const AttendanceRecord& b) {
        return std::make_tuple(a.date, a.half == "apres_midi") > std::make_tuple(b.date, b.half == "apres_midi");
    };
    std::sort(out.begin(), out.end(), later);
    return out;
}

std::vector<MonthAbsence> monthAbsences(Reader& reader, const std::string& classId, const std::string& date,
    std::size_t limit)
{
    // The month is taken from the first seven characters of date. Students with only lates or
    // deleted records are left out. The rest are sorted by absences, then by unjustified absences,
    // both descending; ties keep the student-id order of the map. The list is then cut to limit.
    auto month = date.substr(0, 7);
    std::map<std::string, AbsenceCounts> counts;
    for (const auto& record : recordsOfClassBetween(reader, classId, month + "-01", lastDayOfMonth(month)))
        tally(counts[record.studentId], record);
    std::vector<MonthAbsence> out;
    for (const auto& [studentId, studentCounts] : counts) {
        if (studentCounts.absences == 0)
            continue;
        if (auto student = getRecord<Student>(reader, studentId))
            out.push_back({ *student, studentCounts });
    }
    std::stable_sort(out.begin(), out.end(), [](const MonthAbsence& a, const MonthAbsence& b) {
        return std::tie(a.counts.absences, a.counts.unjustified) > std::tie(b.counts.absences, b.counts.unjustified);
    });
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

// Date keys are YYYY-MM-DD, and the day loses its leading zero. A day with both halves is written
// bare and a single half gets m or am: 2025-03-07 with the morning and 2025-03-12 with both halves
// give 7 m, 12.
std::string absenceDays(const std::map<std::string, std::set<HalfDay>>& halves)
{
    std::string out;
    for (const auto& [date, set] : halves) {
        if (set.empty())
            continue;
        std::string day = std::to_string(std::stoi(date.substr(8, 2)));
        if (set.size() == 1)
            day += *set.begin() == HalfDay::Morning ? " m" : " am";
        out += (out.empty() ? "" : ", ") + day;
    }
    return out;
}

std::string monthLabel(const std::string& month)
{
    // Text that is not a valid month is returned unchanged.
    if (!isMonth(month))
        return month;
    return fmt::monthName(std::stoi(month.substr(5, 2))) + " " + month.substr(0, 4);
}

AbsentList absentList(Reader& reader, const std::string& yearId, const std::string& month,
    const std::vector<std::string>& classIds, const std::string& today)
{
    // Future months are refused by comparing YYYY-MM with the first seven characters of today.
    if (!isMonth(month))
        throw UserError("Choisissez un mois.");
    if (month > today.substr(0, 7))
        throw UserError("Choisissez un mois qui n'est pas encore à venir.");
    std::vector<SchoolClass> classes;
    for (auto& schoolClass : classesOfYear(reader, yearId)) {
        if (schoolClass.archived.value_or(false))
            continue;
        // An empty classIds selects every class of the year that is not archived. Ids not among
        // those classes are ignored, and the call is refused if none remain.
        if (classIds.empty() || std::find(classIds.begin(), classIds.end(), schoolClass.id) != classIds.end())
            classes.push_back(std::move(schoolClass));
    }
    if (classes.empty())
        throw UserError("Choisissez au moins une classe.");
    std::set<std::string> selected;
    for (const auto& schoolClass : classes)
        selected.insert(schoolClass.id);

    struct Tally {
        std::string classId;
        AbsenceCounts counts;
        std::map<std::string, std::set<HalfDay>> halves;
    };
    std::map<std::string, Tally> byStudent;
    // Records are read in date order, so a student's class is that of his first record of the
    // month among the selected classes. Later records from another selected class are tallied
    // under that first class.
    auto records = selectRecords<AttendanceRecord>(
        reader, Query {}.between("date", month + "-01", lastDayOfMonth(month)).order("date"));
    for (const auto& record : records) {
        if (!selected.contains(record.classId))
            continue;
        auto& entry = byStudent[record.studentId];
        if (entry.classId.empty())
            entry.classId = record.classId;
        tally(entry.counts, record);
        // Only absences fill the list of days; lates are counted but not listed.
        if (record.kind == "absence")
            if (auto half = readHalfDay(record.half))
                entry.halves[record.date].insert(*half);
    }

    std::map<std::string, std::vector<Student>> byClass;
    for (const auto& [studentId, entry] : byStudent) {
        // A student with only lates is not listed, so his class may end up among those without
        // absence.
        if (entry.counts.absences == 0)
            continue;
        if (auto student = getRecord<Student>(reader, studentId))
            byClass[entry.classId].push_back(std::move(*student));
    }
    AbsentList list;
    list.month = month;
    // Groups follow the order in which classesOfYear returned the classes, and within a group
    // students are sorted by display name.
    for (const auto& schoolClass : classes) {
        auto it = byClass.find(schoolClass.id);
        if (it == byClass.end()) {
            list.classesWithout.push_back(schoolClass.name);
            continue;
        }
        auto& members = it->second;
        sortByDisplayName(members);
        AbsentGroup group { schoolClass, {} };
        for (const auto& student : members) {
            const auto& entry = byStudent.at(student.id);
            group.rows.push_back({ student.matricule, displayName(student), entry.counts, absenceDays(entry.halves) });
        }
        list.groups.push_back(std::move(group));
    }
    return list;
}

}
