/*
 * Tests the attendance module in two layers: first its pure helpers (the justification rule,
 * weekly figures, the rate-change text, counts over a period, the day list of the absent list,
 * half-day codes and ids), then roll calls saved into a real store. RollSchool extends
 * StudentsSchool with three students in c7a, one in c7b and a subject that ties the user u-prof to
 * c7a. Its take always saves for year y25, and each read helper opens its own read transaction, so
 * it sees exactly what the last save committed. The later tests check refusals that write nothing,
 * atomic saves under injected faults, corrections, justifications kept across stores, and the
 * counts, month summaries and absent list built from the rows.
 */
#include "schoollife/attendance.h"

#include "core/store.h"
#include "core/typed.h"
#include "sync/sync_engine.h"
#include "tests/students/students_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::StudentsSchool;

namespace {

// Builds a row directly, without saveRollCall; its id uses the same date:half:student form that
// attendanceRecordId produces, so rows made here look like saved ones. half takes the stored codes
// ("matin", "apres_midi") and kind takes "absence" or "retard".
AttendanceRecord record(const std::string& studentId, const std::string& date, const std::string& half,
    const std::string& kind, bool justified = false, const std::string& classId = "c7a")
{
    AttendanceRecord r;
    r.id = date + ":" + half + ":" + studentId;
    r.studentId = studentId;
    r.classId = classId;
    r.date = date;
    r.half = half;
    r.kind = kind;
    r.justified = justified;
    return r;
}

// The id class:date:half is the form attendanceSessionId returns, so two sessions built with the
// same arguments share an id, as the "taken twice" case of the week figures needs.
AttendanceSession session(const std::string& date, const std::string& half, const std::string& classId = "c7a")
{
    return AttendanceSession { classId + ":" + date + ":" + half, classId, date, half, "u-dir", {}, {} };
}

// Today is Monday 2026-03-09. 7e A holds three students, 7e B one.
struct RollSchool : StudentsSchool {
    // With three students in c7a, every roll call of that class expects three presences, which is
    // the figure weeklyRate reports after an all-present roll call.
    RollSchool()
    {
        addStudent("s1", "Bah", "Aminata", "c7a");
        addStudent("s2", "Camara", "Ibrahima", "c7a", "inscrit", "M");
        addStudent("s3", "Diallo", "Mariama", "c7a");
        addStudent("s9", "Sylla", "Fanta", "c7b");
        // The teacher of 7e B also teaches a subject in 7e A.
        saveRecord(ctx, ClassSubject { "cs-7a", "c7a", "maths", 4, "u-prof", {}, {} });
    }

    // The default id u-other is what takenBy records when the first roll call of a session is
    // taken through this context.
    Context as(const std::string& role, const std::string& id = "u-other")
    {
        return school.context(id, "Mme Touré", role);
    }

    // Returns saveRollCall's confirmation message, so tests can check the absent and late totals
    // it reports.
    std::string take(Context& context, const std::vector<RollEntry>& entries, const std::string& date = "2026-03-09",
        const std::string& half = "matin", const std::string& classId = "c7a")
    {
        return saveRollCall(context, "y25", classId, date, half, entries);
    }

    // Ordered by id, so two snapshots can be compared position by position in the failed-save
    // test.
    std::vector<AttendanceRecord> records()
    {
        ReadTx read(*school.store);
        return selectRecords<AttendanceRecord>(read, Query {}.order("id"));
    }

    std::optional<AttendanceRecord> recordOf(const std::string& id)
    {
        ReadTx read(*school.store);
        return getRecord<AttendanceRecord>(read, id);
    }

    std::optional<AttendanceSession> sessionOf(const std::string& id)
    {
        ReadTx read(*school.store);
        return getRecord<AttendanceSession>(read, id);
    }

    // Counts the rows of a table, which lets tests show that a refused or failed save wrote
    // nothing.
    std::int64_t rows(const char* table)
    {
        ReadTx read(*school.store);
        return read.count(table);
    }
};

}

// From the cases, the rule reads: a Present mark is never justified; a user who may justify gets
// exactly what was asked; any other user keeps the stored flag only when the stored kind matches
// the new mark, so a justified absence saved again as a lateness loses it.
TEST(Attendance, JustificationSurvivesOnlyForTheSameKind)
{
    auto justifiedAbsence = record("s1", "2026-03-09", "matin", "absence", true);
    auto plainAbsence = record("s1", "2026-03-09", "matin", "absence", false);
    auto justifiedLate = record("s1", "2026-03-09", "matin", "retard", true);
    struct Case {
        const char* what;
        bool mayJustify;
        bool asked;
        std::optional<AttendanceRecord> stored;
        Mark mark;
        bool justified;
    } cases[] = {
        { "a supervisor ticks the box", true, true, std::nullopt, Mark::Absence, true },
        { "a supervisor unticks a justified absence", true, false, justifiedAbsence, Mark::Absence, false },
        { "a teacher cannot justify a new absence", false, true, std::nullopt, Mark::Absence, false },
        { "a teacher keeps a justified absence", false, false, justifiedAbsence, Mark::Absence, true },
        { "a teacher keeps a justified lateness", false, false, justifiedLate, Mark::Late, true },
        { "an absence turned late loses it", false, false, justifiedAbsence, Mark::Late, false },
        { "a lateness turned absent loses it", false, false, justifiedLate, Mark::Absence, false },
        { "an unjustified absence stays so", false, true, plainAbsence, Mark::Absence, false },
        { "a present student is never justified", true, true, justifiedAbsence, Mark::Present, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(justifiedAfterSave(c.mayJustify, c.asked, c.stored, c.mark), c.justified) << c.what;
}

// weekFigures counts distinct sessions from the given Monday to Friday, multiplies them by the
// number of students, and counts a record only when a session with the same class, date and half
// is in the list. The rate is (expected − absences) / expected, floored at zero and empty when
// nothing is expected. Lates do not lower it, and justified absences still do: with 2 roll calls
// of 4 students, expected is 8, there are 2 absences, so the rate is 6 / 8 = 0.75.
TEST(Attendance, WeekFiguresOverTheRollCallsOfTheWeek)
{
    const std::string monday = "2026-03-09";
    struct Case {
        const char* what;
        std::vector<AttendanceSession> sessions;
        std::vector<AttendanceRecord> records;
        std::int64_t students;
        std::int64_t rollCalls, expected, absences, lates;
        std::optional<double> rate;
    } cases[] = {
        { "no roll call", {}, {}, 30, 0, 0, 0, 0, std::nullopt },
        { "no student", { session("2026-03-09", "matin") }, {}, 0, 1, 0, 0, 0, std::nullopt },
        { "everyone present still counts", { session("2026-03-09", "matin") }, {}, 4, 1, 4, 0, 0, 1.0 },
        { "absences and lates by kind",
            { session("2026-03-09", "matin"), session("2026-03-13", "apres_midi") },
            { record("s1", "2026-03-09", "matin", "absence"), record("s2", "2026-03-13", "apres_midi", "retard"),
                record("s3", "2026-03-13", "apres_midi", "absence", true) },
            4, 2, 8, 2, 1, 0.75 },
        { "records of a half-day without roll call are left out", { session("2026-03-09", "matin") },
            { record("s1", "2026-03-09", "apres_midi", "absence"), record("s1", "2026-03-10", "matin", "absence") },
            2, 1, 2, 0, 0, 1.0 },
        { "the weekend and the week before are left out",
            { session("2026-03-06", "matin"), session("2026-03-14", "matin"), session("2026-03-10", "matin") },
            { record("s1", "2026-03-06", "matin", "absence"), record("s1", "2026-03-14", "matin", "absence") }, 2, 1,
            2, 0, 0, 1.0 },
        { "a roll call taken twice counts once",
            { session("2026-03-09", "matin"), session("2026-03-09", "matin") }, {}, 3, 1, 3, 0, 0, 1.0 },
        { "never below nought",
            { session("2026-03-09", "matin") },
            { record("s1", "2026-03-09", "matin", "absence"), record("s2", "2026-03-09", "matin", "absence"),
                record("s3", "2026-03-09", "matin", "absence") },
            2, 1, 2, 3, 0, 0.0 },
        { "another class's roll call is not this one",
            { session("2026-03-09", "matin", "c7b") }, { record("s1", "2026-03-09", "matin", "absence") }, 2, 1, 2, 0,
            0, 1.0 },
    };
    for (const auto& c : cases) {
        // The Monday fixes the week: sessions of the Friday before and of the Saturday fall
        // outside it.
        auto figures = weekFigures(c.sessions, c.records, c.students, monday);
        EXPECT_EQ(figures.rollCalls, c.rollCalls) << c.what;
        EXPECT_EQ(figures.expected, c.expected) << c.what;
        EXPECT_EQ(figures.absences, c.absences) << c.what;
        EXPECT_EQ(figures.lates, c.lates) << c.what;
        EXPECT_EQ(figures.rate, c.rate) << c.what;
    }
}

// The text compares whole points: 0.95 against 0.92 gives +3 pts, while 0.924 against 0.918 differ
// by 0.6 of a point yet give ±0, where rounding the difference would give +1. "pt" is singular for
// 0 and 1, the minus sign is U+2212, and a missing rate on either side gives an empty string.
TEST(Attendance, ChangeOfTheRateInWholePoints)
{
    struct Case {
        std::optional<double> rate, previous;
        const char* text;
    } cases[] = {
        { 0.95, 0.92, "+3 pts vs sem. précédente" },
        { 0.91, 0.92, "\u22121 pt vs sem. précédente" },
        { 0.924, 0.918, "±0 pt vs sem. précédente" },
        { 1.0, 0.0, "+100 pts vs sem. précédente" },
        { 0.9, std::nullopt, "" },
        { std::nullopt, 0.9, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rateChange(c.rate, c.previous), c.text);
}

// The three figures read as absences, unjustified absences and lates, both ends of the range
// included. Over the whole year there are 3 absences, one of them justified, so 2 unjustified, and
// 2 lates, a justified late still counting.
TEST(Attendance, CountsByPeriodAndKind)
{
    std::vector<AttendanceRecord> records {
        record("s1", "2026-01-05", "matin", "absence"),
        record("s1", "2026-01-05", "apres_midi", "absence", true),
        record("s1", "2026-02-10", "matin", "retard"),
        record("s1", "2026-03-31", "matin", "absence"),
        record("s1", "2026-04-01", "matin", "retard", true),
    };
    struct Case {
        const char* from;
        const char* to;
        AbsenceCounts counts;
    } cases[] = {
        { "2025-09-01", "2026-06-30", { 3, 2, 2 } },
        { "2026-01-05", "2026-01-05", { 2, 1, 0 } },
        { "2026-01-06", "2026-03-30", { 0, 0, 1 } },
        { "2026-03-31", "2026-03-31", { 1, 1, 0 } },
        { "2026-04-02", "2026-06-30", { 0, 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(countAbsences(records, c.from, c.to), c.counts) << c.from << " – " << c.to;
}

// Each day is written as its day of the month without a leading zero: a day with both halves
// stands alone, morning only takes "m", afternoon only takes "am", in date order and separated by
// commas.
TEST(Attendance, DaysOfAbsenceAsTheListWritesThem)
{
    using H = HalfDay;
    struct Case {
        std::map<std::string, std::set<HalfDay>> halves;
        const char* text;
    } cases[] = {
        { { { "2026-03-03", { H::Morning, H::Afternoon } }, { "2026-03-07", { H::Morning } },
              { "2026-03-12", { H::Afternoon } } },
            "3, 7 m, 12 am" },
        { { { "2026-03-01", { H::Afternoon } } }, "1 am" },
        { { { "2026-03-30", { H::Morning, H::Afternoon } }, { "2026-03-31", { H::Morning, H::Afternoon } } },
            "30, 31" },
        { {}, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(absenceDays(c.halves), c.text);
}

// Hours 0 to 12 map to the morning and 13 onwards to the afternoon; only the two stored codes are
// read back, and any other code gives no half-day.
TEST(Attendance, HalfDayOfTheHourAndStoredCodes)
{
    EXPECT_EQ(halfDayAt(0), HalfDay::Morning);
    EXPECT_EQ(halfDayAt(12), HalfDay::Morning);
    EXPECT_EQ(halfDayAt(13), HalfDay::Afternoon);
    EXPECT_EQ(halfDayAt(23), HalfDay::Afternoon);
    EXPECT_EQ(readHalfDay("matin"), HalfDay::Morning);
    EXPECT_EQ(readHalfDay("apres_midi"), HalfDay::Afternoon);
    EXPECT_EQ(readHalfDay("soir"), std::nullopt);
    EXPECT_EQ(attendanceSessionId("c7a", "2026-03-09", HalfDay::Afternoon), "c7a:2026-03-09:apres_midi");
    EXPECT_EQ(attendanceRecordId("2026-03-09", HalfDay::Morning, "s1"), "2026-03-09:matin:s1");
}

// A roll call with nobody absent still stores its session and one audit entry, but no attendance
// rows: a student without a row counts as present.
TEST(RollCall, EveryonePresentMakesTheSessionAlone)
{
    RollSchool s;
    auto supervisor = s.as("surveillant");
    // Zero takes the singular, so the message reads "0 absent, 0 retard".
    EXPECT_EQ(s.take(supervisor, {}), "Appel enregistré : 0 absent, 0 retard.");
    auto taken = s.sessionOf("c7a:2026-03-09:matin");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->takenBy, "u-other");
    EXPECT_EQ(s.rows("attendance"), 0);
    auto audits = s.audits("attendance.take");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].summary, "Appel du 09/03 (matin) — 7e A : 0 absent, 0 retard");
    EXPECT_EQ(audits[0].entity, "attendance");
    EXPECT_EQ(audits[0].entityId, "c7a:2026-03-09:matin");

    ReadTx read(*s.school.store);
    auto rate = weeklyRate(read, "c7a", "2026-03-09");
    EXPECT_EQ(rate.week.expected, 3);
    EXPECT_EQ(rate.week.rate, 1.0);
}

// A second save of the same session rewrites it as a whole: a student left out loses his row, a
// changed mark is rewritten, an identical entry is left alone, the first taker stays, and the
// audit log records an update instead of a second take.
TEST(RollCall, CorrectionsKeepTheFirstTakerAndRemovePresentStudents)
{
    RollSchool s;
    auto supervisor = s.as("surveillant", "u-surv");
    EXPECT_EQ(s.take(supervisor,
                  { { "s1", Mark::Absence, true, "  Malade  " }, { "s2", Mark::Late, false, "" },
                      { "s3", Mark::Absence, false, "" } },
                  "2026-03-09", "apres_midi"),
        "Appel enregistré : 2 absents, 1 retard.");
    // The reason is stored trimmed of its surrounding spaces.
    auto first = s.recordOf("2026-03-09:apres_midi:s1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, "absence");
    EXPECT_TRUE(first->justified);
    EXPECT_EQ(first->reason, "Malade");
    EXPECT_EQ(first->classId, "c7a");

    // The director corrects it: the late student was there after all, the third is now late.
    EXPECT_EQ(s.take(s.ctx, { { "s1", Mark::Absence, true, "Malade" }, { "s3", Mark::Late, false, "" } },
                  "2026-03-09", "apres_midi"),
        "Appel enregistré : 1 absent, 1 retard.");
    EXPECT_EQ(s.sessionOf("c7a:2026-03-09:apres_midi")->takenBy, "u-surv");
    EXPECT_FALSE(s.recordOf("2026-03-09:apres_midi:s2"));
    EXPECT_EQ(s.recordOf("2026-03-09:apres_midi:s3")->kind, "retard");
    // Equal versions show that the unchanged record was not written again.
    EXPECT_EQ(s.recordOf("2026-03-09:apres_midi:s1")->meta.version, first->meta.version) << "an unchanged entry is not rewritten";
    auto updates = s.audits("attendance.update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].summary, "Appel du 09/03 (après-midi) — 7e A : 1 absent, 1 retard");
    EXPECT_EQ(s.audits("attendance.take").size(), 1u);

    ReadTx read(*s.school.store);
    // loadRollCall lists every student of the class and fills in Present for those without a row,
    // such as the student whose row the correction removed.
    auto call = loadRollCall(read, "c7a", "2026-03-09", HalfDay::Afternoon);
    std::vector<RollEntry> expected { { "s1", Mark::Absence, true, "Malade" }, { "s2", Mark::Present, false, "" },
        { "s3", Mark::Late, false, "" } };
    EXPECT_EQ(call.entries, expected);
}

// Every case is refused with its message. The table and audit counts read afterwards show that not
// one of them wrote anything. The "tomorrow" case holds because the store's today is the Monday
// used by take. The teacher case uses the default user u-other on c8y, a class with no subject
// that ties it to him.
TEST(RollCall, BadInputIsRefusedAndWritesNothing)
{
    RollSchool s;
    s.addClass("c8y", "y25", "8e B", 3);
    s.addStudent("s7", "Keïta", "Sékou", "c8y");
    struct Case {
        const char* what;
        std::string role, classId, date, half;
        std::vector<RollEntry> entries;
        const char* message;
    } cases[] = {
        { "a student of another class", "surveillant", "c7a", "2026-03-09", "matin", { { "s9", Mark::Absence } },
            "Un élève de l'appel n'est pas inscrit en 7e A : rechargez la page puis refaites l'appel." },
        { "a student nobody knows", "surveillant", "c7a", "2026-03-09", "matin", { { "s404", Mark::Late } },
            "Un élève de l'appel n'est pas inscrit en 7e A : rechargez la page puis refaites l'appel." },
        { "a class of another year", "surveillant", "c6a", "2026-03-09", "matin", {},
            "La classe 6e A n'est pas une classe de l'année scolaire choisie." },
        { "an archived class", "surveillant", "c8x", "2026-03-09", "matin", {},
            "La classe 8e A n'est pas une classe de l'année scolaire choisie." },
        { "an unknown class", "surveillant", "c404", "2026-03-09", "matin", {}, "Classe introuvable." },
        { "tomorrow", "surveillant", "c7a", "2026-03-10", "matin", {},
            "Impossible de faire l'appel pour une date future." },
        { "not a date", "surveillant", "c7a", "2026-02-30", "matin", {}, "Choisissez une date valide." },
        { "an evening", "surveillant", "c7a", "2026-03-09", "soir", {},
            "Choisissez la demi-journée : matin ou après-midi." },
        { "an accountant", "comptable", "c7a", "2026-03-09", "matin", {},
            "Vous n'avez pas les droits pour cette action." },
        { "a teacher outside his classes", "enseignant", "c8y", "2026-03-09", "matin", {},
            "La classe 8e B ne vous est pas attribuée." },
    };
    for (const auto& c : cases) {
        auto context = s.as(c.role);
        EXPECT_EQ(refusal([&] { saveRollCall(context, "y25", c.classId, c.date, c.half, c.entries); }), c.message)
            << c.what;
    }
    EXPECT_EQ(s.rows("attendanceSessions"), 0);
    EXPECT_EQ(s.rows("attendance"), 0);
    EXPECT_TRUE(s.audits("attendance.take").empty());
}

// The session, the records and the deletions go in one transaction: a failure anywhere leaves the roll call
// as it was, never taken with some absences missing.
TEST(RollCall, AFailedSaveLeavesThePreviousRollCall)
{
    // Each pass of the loop fails the save at a later hook call, until a save runs through. After
    // every failed pass, records, audit rows and outbox rows must match the first roll call
    // exactly, and the checks after the loop see the corrected one.
    RollSchool s;
    auto supervisor = s.as("surveillant");
    s.take(supervisor, { { "s1", Mark::Absence }, { "s2", Mark::Late } });
    auto before = s.records();
    auto audits = s.rows("audit");
    auto outbox = s.rows("outbox");

    // Session rewritten, s1 removed, s2 turned absent, s3 new: each stage of each write (record, audit entry,
    // outbox entry) fails in turn, until the save has no stage left to fail.
    for (int failAt = 1;; ++failAt) {
        int seen = 0;
        // seen counts the hook calls of this attempt only; when it reaches failAt, the store
        // throws at that point.
        s.school.store->faultHook = [&](std::string_view) {
            if (++seen == failAt)
                throw std::runtime_error("panne simulée");
        };
        bool failed = false;
        try {
            s.take(supervisor, { { "s2", Mark::Absence }, { "s3", Mark::Late } });
        } catch (const std::runtime_error&) {
            failed = true;
        }
        // The hook is cleared before reading back, so the checks themselves cannot trip it.
        s.school.store->faultHook = nullptr;
        if (!failed) {
            // A save that first succeeds at failAt 6 or later means at least five hook calls come
            // before it completes.
            EXPECT_GE(failAt, 6) << "the session, its audit entry, the records and the deletion each failed once";
            break;
        }
        auto after = s.records();
        ASSERT_EQ(after.size(), before.size()) << failAt;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].id, before[i].id) << failAt;
            EXPECT_EQ(after[i].kind, before[i].kind) << failAt;
        }
        EXPECT_EQ(s.rows("audit"), audits) << failAt;
        EXPECT_EQ(s.rows("outbox"), outbox) << failAt;
    }
    // After the loop the last save succeeded: s1, left out, has lost its row, and s2 is now
    // absent.
    EXPECT_FALSE(s.recordOf("2026-03-09:matin:s1"));
    EXPECT_EQ(s.recordOf("2026-03-09:matin:s2")->kind, "absence");
}

// The supervisor justifies an absence on one workstation; a teacher retakes the same roll call on another
// once the justification has reached it, and the absence stays justified unless he turns it into a lateness.
TEST(RollCall, AJustificationSurvivesARollCallTakenOnAnotherWorkstation)
{
    // Two separate schools stand for two workstations with separate stores; only the rows copied
    // below link them.
    RollSchool office;
    RollSchool classroom;
    auto supervisor = office.as("surveillant", "u-surv");
    office.take(supervisor, { { "s1", Mark::Absence, true, "Certificat médical" }, { "s2", Mark::Absence, true, "" } });

    // Builds pull entries of table, key and data from every session and attendance row of the
    // office store; applyPulledRows reports 3 rows applied, one session and two records.
    Json pulled = Json::array();
    {
        ReadTx read(*office.school.store);
        for (const char* table : { "attendanceSessions", "attendance" })
            for (const auto& row : read.all(table))
                pulled.push_back({ { "table", table }, { "key", row["id"] }, { "data", row } });
    }
    EXPECT_EQ(applyPulledRows(*classroom.school.store, pulled), 3u);

    auto teacher = classroom.as("enseignant", "u-prof");
    // The teacher unticks s1's justification but keeps the absence, so the stored flag survives.
    // s2 becomes late and loses it. s3's request is ignored because a teacher may not justify. The
    // pulled session keeps u-surv as its taker.
    EXPECT_EQ(classroom.take(teacher,
                  { { "s1", Mark::Absence, false, "Certificat médical" }, { "s2", Mark::Late, false, "" },
                      { "s3", Mark::Absence, true, "" } }),
        "Appel enregistré : 2 absents, 1 retard.");
    EXPECT_TRUE(classroom.recordOf("2026-03-09:matin:s1")->justified);
    EXPECT_FALSE(classroom.recordOf("2026-03-09:matin:s2")->justified) << "a lateness is not the absence justified";
    EXPECT_FALSE(classroom.recordOf("2026-03-09:matin:s3")->justified) << "a teacher cannot justify";
    EXPECT_EQ(classroom.sessionOf("c7a:2026-03-09:matin")->takenBy, "u-surv");
}

// Justifying after the fact needs a role that may justify: the teacher is refused, the
// supervisor's reason is stored trimmed and logged once, and an unknown record id is refused.
TEST(RollCall, JustifyingLater)
{
    RollSchool s;
    auto teacher = s.as("enseignant", "u-prof");
    s.take(teacher, { { "s1", Mark::Absence } });
    EXPECT_EQ(refusal([&] { justifyAttendance(teacher, "2026-03-09:matin:s1", "Malade"); }),
        "Vous n'avez pas les droits pour cette action.");
    auto supervisor = s.as("surveillant");
    justifyAttendance(supervisor, "2026-03-09:matin:s1", "  Malade ");
    auto justified = s.recordOf("2026-03-09:matin:s1");
    EXPECT_TRUE(justified->justified);
    EXPECT_EQ(justified->reason, "Malade");
    ASSERT_EQ(s.audits("attendance.justify").size(), 1u);
    EXPECT_EQ(s.audits("attendance.justify")[0].summary, "Absence du 09/03/2026 (matin) justifiée — BAH Aminata");
    EXPECT_EQ(refusal([&] { justifyAttendance(supervisor, "2026-03-09:matin:s404", ""); }), "Absence introuvable.");
}

TEST(RollCall, StudentCountsAndHistory)
{
    RollSchool s;
    auto supervisor = s.as("surveillant");
    // Moves the store's today forward so that the roll calls of the later dates below are not
    // refused as future.
    s.school.realClock.set(1773676800000); // 2026-03-16
    s.take(supervisor, { { "s1", Mark::Absence } }, "2026-03-02", "matin");
    s.take(supervisor, { { "s1", Mark::Absence, true } }, "2026-03-02", "apres_midi");
    s.take(supervisor, { { "s1", Mark::Late } }, "2026-03-09", "matin");
    s.take(supervisor, { { "s2", Mark::Absence } }, "2026-03-16", "matin");

    ReadTx read(*s.school.store);
    // Both ends are inclusive: a range starting the day after the two absences leaves only the
    // late.
    EXPECT_EQ(studentAbsenceCounts(read, "s1", "2026-01-01", "2026-03-31"), (AbsenceCounts { 2, 1, 1 }));
    EXPECT_EQ(studentAbsenceCounts(read, "s1", "2026-03-03", "2026-03-31"), (AbsenceCounts { 0, 0, 1 }));
    std::vector<std::string> ids;
    for (const auto& r : studentAttendance(read, "s1", "2026-01-01", "2026-03-31"))
        ids.push_back(r.id);
    // Newest first: by date descending, and within one day the afternoon before the morning.
    EXPECT_EQ(ids, (std::vector<std::string> { "2026-03-09:matin:s1", "2026-03-02:apres_midi:s1", "2026-03-02:matin:s1" }));

    // The month is the one holding the given day; only students with a row that month are listed,
    // ordered by name, so s2 appears for his absence on the last date.
    auto month = monthAbsences(read, "c7a", "2026-03-20");
    ASSERT_EQ(month.size(), 2u);
    EXPECT_EQ(displayName(month[0].student), "BAH Aminata");
    EXPECT_EQ(month[0].counts, (AbsenceCounts { 2, 1, 1 }));
    EXPECT_EQ(displayName(month[1].student), "CAMARA Ibrahima");
    EXPECT_TRUE(monthAbsences(read, "c7a", "2026-02-20").empty());
}

TEST(AbsentList, GroupsByClassWithTheDaysOfAbsence)
{
    RollSchool s;
    s.addStudent("s8", "Aribot", "Kadiatou", "c7b");
    // Moves today far enough for the roll call of the last date to be accepted; that date's
    // absence falls outside the month asked for.
    s.school.realClock.set(1775001600000); // 2026-04-01
    auto supervisor = s.as("surveillant");
    s.take(supervisor, { { "s3", Mark::Absence }, { "s2", Mark::Late } }, "2026-03-03", "matin");
    s.take(supervisor, { { "s3", Mark::Absence, true } }, "2026-03-03", "apres_midi");
    s.take(supervisor, { { "s3", Mark::Absence } }, "2026-03-07", "matin");
    s.take(supervisor, { { "s3", Mark::Absence }, { "s1", Mark::Absence } }, "2026-03-12", "apres_midi");
    s.take(supervisor, { { "s1", Mark::Absence } }, "2026-04-01", "matin");
    s.take(supervisor, { { "s9", Mark::Absence } }, "2026-02-27", "matin", "c7b");

    ReadTx read(*s.school.store);
    // Groups are per class and per month, and a student with only lates gets no row. A class in
    // the year with no absence that month goes to classesWithout; 7e B lands there because its
    // only absence is in the month before.
    auto list = absentList(read, "y25", "2026-03", {}, "2026-04-01");
    EXPECT_EQ(list.month, "2026-03");
    ASSERT_EQ(list.groups.size(), 1u);
    EXPECT_EQ(list.groups[0].schoolClass.name, "7e A");
    ASSERT_EQ(list.groups[0].rows.size(), 2u) << "a student with lates only is not listed";
    EXPECT_EQ(list.groups[0].rows[0].name, "BAH Aminata");
    EXPECT_EQ(list.groups[0].rows[0].days, "12 am");
    const auto& diallo = list.groups[0].rows[1];
    EXPECT_EQ(diallo.name, "DIALLO Mariama");
    EXPECT_EQ(diallo.matricule, "LSM-25-s3");
    EXPECT_EQ(diallo.days, "3, 7 m, 12 am");
    // For s3 the month holds 4 absences, one of them justified, so 3 unjustified, and no late.
    EXPECT_EQ(diallo.counts, (AbsenceCounts { 4, 3, 0 }));
    EXPECT_EQ(list.classesWithout, (std::vector<std::string> { "7e B" }));

    // Restricting the list to c7b leaves no other class to report in classesWithout.
    auto one = absentList(read, "y25", "2026-02", { "c7b" }, "2026-04-01");
    ASSERT_EQ(one.groups.size(), 1u);
    EXPECT_EQ(one.groups[0].rows[0].name, "SYLLA Fanta");
    EXPECT_TRUE(one.classesWithout.empty());

    // A month after today's month is refused, and so is text that is not a year-month.
    EXPECT_EQ(refusal([&] { absentList(read, "y25", "2026-05", {}, "2026-04-01"); }),
        "Choisissez un mois qui n'est pas encore à venir.");
    EXPECT_EQ(refusal([&] { absentList(read, "y25", "mars", {}, "2026-04-01"); }), "Choisissez un mois.");
    EXPECT_EQ(monthLabel("2026-03"), "mars 2026");
}
