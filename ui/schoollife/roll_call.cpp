/*
 * Serves the roll call page at /presences, its save, and the monthly PDF of absent students.
 * selection reads class, date and half-day from the query, with fallbacks. rollCallData gathers
 * the roll, counters, weekly rate, week grid and month lines into one JSON object for the
 * "schoollife/roll_call" view. saveRoll turns the posted form into entries for saveRollCall, then
 * sends the user back to the same class, date and half. In saveRoll and absentListPdf, reads run
 * in short ReadTx blocks that close before the save or the PDF generation.
 */
#include "ui/schoollife/attendance_screens.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "documents/frame.h"
#include "documents/generation_pool.h"
#include "schoollife/absent_list_document.h"
#include "schoollife/attendance.h"
#include "structure/classes.h"
#include "structure/context.h"
#include "students/students.h"
#include "ui/components/date_input.h"
#include "ui/documents/pdf_output.h"

#include <algorithm>

namespace moranda::ui {

namespace {

    // The attendance pages a user may open, first "Appel du jour".
    Json attendanceTabs(Exchange& exchange)
    {
        struct Tab {
            const char* path;
            const char* label;
            std::vector<std::string> anyOf;
        };
        // Built once. A tab appears when the user holds any of its keys, and only "Appel du jour"
        // is marked active.
        static const std::vector<Tab> tabs {
            { "/presences", "Appel du jour", { "attendance.view" } },
            { "/presences/pointage", "Pointage des enseignants", { "staff_attendance.view" } },
            { "/presences/fin-de-cours", "Fin de cours", { "lesson_reports.create" } },
            { "/presences/rapports", "Rapports journaliers", { "lesson_reports.view_all", "lesson_reports.create" } },
            { "/presences/autorisations", "Autorisations d'absence",
                { "absence_requests.manage", "absence_requests.request_own", "absence_requests.decide" } },
        };
        Json out = Json::array();
        for (const auto& tab : tabs)
            if (exchange.canAny(tab.anyOf))
                out.push_back({ { "path", tab.path }, { "label", tab.label }, { "active", std::string(tab.path) == "/presences" } });
        return out;
    }

    std::string userShown(Reader& reader, const std::string& userId)
    {
        auto user = getRecord<User>(reader, userId);
        // An unknown user id is shown as "un utilisateur" instead of failing the page.
        return user ? fmt::formalName(user->civility, user->lastName) : std::string("un utilisateur");
    }

    Json rateData(const WeeklyRate& rate)
    {
        // When the week's rate tests false, the card shows a "none" state instead of a percentage
        // and change.
        if (!rate.week.rate)
            return { { "none", true } };
        return { { "rate", fmt::percent(rate.week.rate) }, { "change", rateChange(rate.week.rate, rate.previous.rate) },
            { "detail", fmt::count(rate.week.rollCalls, "appel") + " · " + fmt::count(rate.week.absences, "demi-journée")
                    + " d'absence · " + fmt::count(rate.week.lates, "retard") } };
    }

    std::string address(const std::string& classId, const std::string& date, HalfDay half)
    {
        // Only the class id is URL-encoded; the date and the half are appended as they are.
        return "/presences?classe=" + text::urlEncode(classId) + "&date=" + date + "&demi=" + storedHalfDay(half);
    }

    Json weekGrid(Reader& reader, const std::string& classId, const std::string& date, HalfDay half, const std::string& today)
    {
        static const char* const shortDays[] { "lun", "mar", "mer", "jeu", "ven" };
        // Absences of the class are counted per "date:half" key from Monday to Friday of the
        // date's week. Lates are not counted. Every record of the class is read before the date
        // filter applies.
        auto monday = mondayOf(date);
        std::map<std::string, std::int64_t> absences;
        for (const auto& record : findRecords<AttendanceRecord>(reader, "classId", classId))
            if (record.kind == "absence" && record.date >= monday && record.date <= addDays(monday, 4))
                ++absences[record.date + ":" + record.half];
        Json days = Json::array();
        Json rows = Json::array();
        for (int i = 0; i < 5; ++i) {
            auto day = addDays(monday, i);
            // Characters 8 and 9 of the date string are read as the day of the month; stoi drops a
            // leading zero, so "07" shows as 7.
            days.push_back(std::string(shortDays[i]) + " " + std::to_string(std::stoi(day.substr(8, 2))));
        }
        for (HalfDay cellHalf : { HalfDay::Morning, HalfDay::Afternoon }) {
            Json cells = Json::array();
            for (int i = 0; i < 5; ++i) {
                auto day = addDays(monday, i);
                // A cell counts as taken when a session record exists for that class, day and
                // half, even if the session recorded no absence.
                bool taken = getRecord<AttendanceSession>(reader, attendanceSessionId(classId, day, cellHalf)).has_value();
                // operator[] yields 0, inserting the key, for a half with no absence.
                auto count = absences[day + ":" + storedHalfDay(cellHalf)];
                // Dates are compared as strings, so days after today are disabled. The cell of the
                // selected date and half is marked current, and an untaken cell shows only a dash.
                cells.push_back({ { "href", address(classId, day, cellHalf) }, { "taken", taken },
                    { "text", taken ? "✓ " + std::to_string(count) + " abs." : std::string("—") },
                    { "label", fmt::weekdayName(day) + " " + fmt::date(day) + " " + text::lower(halfDayLabel(cellHalf)) },
                    { "disabled", day > today }, { "current", day == date && cellHalf == half } });
            }
            rows.push_back({ { "half", halfDayLabel(cellHalf) }, { "cells", cells } });
        }
        return { { "title", "Semaine du " + fmt::dateShort(monday) }, { "days", days }, { "rows", rows } };
    }

    Json monthData(Reader& reader, const std::string& classId, const std::string& date)
    {
        Json lines = Json::array();
        for (const auto& item : monthAbsences(reader, classId, date)) {
            std::string detail = fmt::count(item.counts.absences, "demi-journée");
            // The unjustified part is appended only when it is above zero.
            if (item.counts.unjustified > 0)
                detail += " · dont " + fmt::count(item.counts.unjustified, "non justifiée", "non justifiées");
            lines.push_back({ { "name", displayName(item.student) }, { "detail", detail } });
        }
        return lines;
    }

    struct Selection {
        std::optional<SchoolYear> year;
        std::vector<SchoolClass> classes;
        std::string classId;
        std::string date;
        HalfDay half = HalfDay::Morning;
    };

    // The classes come from classesOffered for the acting user in the current year. A class id in
    // the query that is not among them is ignored, and the first offered class is used instead.
    // With no year or no class, the list and classId stay empty.
    Selection selection(Exchange& exchange, Reader& reader)
    {
        Selection out;
        auto today = exchange.app.clock().today();
        auto context = periodContext(reader, exchange.app.localEntries(), today);
        out.year = context.year;
        if (out.year)
            out.classes = classesOffered(reader, exchange.app.session().actor(), out.year->id);
        auto asked = exchange.request.queryValue("classe");
        auto found = std::find_if(out.classes.begin(), out.classes.end(), [&](const SchoolClass& c) { return c.id == asked; });
        if (found != out.classes.end())
            out.classId = found->id;
        else if (!out.classes.empty())
            out.classId = out.classes.front().id;
        // A missing or empty date falls back to today. A missing or unreadable half falls back to
        // the half-day of the current hour.
        auto date = queryDate(exchange.request, "date");
        out.date = date.empty() ? today : date;
        auto half = readHalfDay(exchange.request.queryValue("demi"));
        out.half = half ? *half : halfDayAt(exchange.app.clock().now().hour);
        return out;
    }

    Json rollCallData(Exchange& exchange)
    {
        ReadTx reader(exchange.app.store());
        auto today = exchange.app.clock().today();
        auto chosen = selection(exchange, reader);
        bool canEdit = exchange.can("attendance.edit");
        bool canJustify = exchange.can("attendance.justify");
        Json data = { { "tabs", attendanceTabs(exchange) }, { "canJustify", canJustify },
            { "live", liveRegion(exchange.request, "appel", { "attendance", "attendanceSessions", "students", "classes" }) } };
        Json classes = Json::array();
        for (const auto& schoolClass : chosen.classes)
            classes.push_back({ { "id", schoolClass.id }, { "name", schoolClass.name }, { "selected", schoolClass.id == chosen.classId } });
        data["classes"] = classes;
        // The same class list feeds the picker of the month PDF. month is the first seven
        // characters of today's date.
        data["monthClasses"] = classes;
        data["month"] = today.substr(0, 7);
        if (chosen.classes.empty()) {
            // The page stops here without a class, with a message that depends on whether the user
            // is a teacher. exchange.user() is dereferenced, so this needs a logged-in user, which
            // the application gate requires.
            bool teacher = exchange.user()->role == Role::Enseignant;
            data["noClass"] = teacher ? "Aucune classe ne vous est attribuée pour l'année en cours." : "Créez d'abord les classes de l'année.";
            return data;
        }
        bool future = chosen.date > today;
        data["dateField"] = dateInput("date", chosen.date, "appel-date");
        data["morning"] = chosen.half == HalfDay::Morning;
        data["afternoon"] = chosen.half == HalfDay::Afternoon;
        data["future"] = future;
        // A future date can be viewed but never edited. A weekend date is only flagged; the call
        // stays possible.
        data["canEdit"] = canEdit && !future;
        if (isWeekend(chosen.date))
            data["weekend"] = "Le " + fmt::weekdayName(chosen.date) + " " + fmt::date(chosen.date)
                + " n'est pas un jour de classe habituel. Vous pouvez tout de même faire l'appel.";

        auto call = loadRollCall(reader, chosen.classId, chosen.date, chosen.half);
        if (call.session) {
            std::string taken = "Appel déjà effectué par " + userShown(reader, call.session->takenBy);
            // "modifié par" is added only when the last update came from a user other than the one
            // who took the call.
            if (!call.session->meta.updatedBy.empty() && call.session->meta.updatedBy != call.session->takenBy)
                taken += ", modifié par " + userShown(reader, call.session->meta.updatedBy);
            taken += " le " + fmt::dateTime(call.session->meta.updatedAt) + ".";
            if (canEdit)
                taken += " Vous pouvez le corriger.";
            data["taken"] = taken;
        }
        data["sessionExists"] = call.session.has_value();
        data["classId"] = chosen.classId;
        data["date"] = chosen.date;
        data["half"] = storedHalfDay(chosen.half);
        data["title"] = call.schoolClass.name + " · " + fmt::weekdayName(chosen.date) + " " + fmt::date(chosen.date) + " · "
            + halfDayLabel(chosen.half);
        Json students = Json::array();
        std::int64_t present = 0, absent = 0, late = 0;
        // students and entries are parallel lists from loadRollCall, read at the same index.
        for (std::size_t i = 0; i < call.students.size(); ++i) {
            const auto& student = call.students[i];
            const auto& entry = call.entries[i];
            (entry.mark == Mark::Present ? present : entry.mark == Mark::Absence ? absent : late) += 1;
            auto rank = std::to_string(i + 1);
            // Ranks below ten get a leading zero: index 0 shows "01" and index 11 shows "12".
            if (rank.size() < 2)
                rank = "0" + rank;
            students.push_back({ { "id", student.id }, { "rank", rank }, { "initials", initials(student) },
                { "name", displayName(student) }, { "matricule", student.matricule }, { "mark", storedMark(entry.mark) },
                { "present", entry.mark == Mark::Present }, { "absent", entry.mark == Mark::Absence },
                { "late", entry.mark == Mark::Late }, { "justified", entry.justified }, { "reason", entry.reason } });
        }
        data["students"] = students;
        data["noStudent"] = students.empty();
        data["hasStudents"] = !students.empty();
        data["counter"] = "Présents " + std::to_string(present) + " · Absents " + std::to_string(absent) + " · Retards "
            + std::to_string(late);
        // The rate, week grid and month lines follow the chosen date, not today, so moving to
        // another week moves all three.
        data["rate"] = rateData(weeklyRate(reader, chosen.classId, chosen.date));
        data["week"] = weekGrid(reader, chosen.classId, chosen.date, chosen.half, today);
        data["monthLines"] = monthData(reader, chosen.classId, chosen.date);
        data["hasMonthLines"] = !data["monthLines"].empty();
        return data;
    }

    std::vector<RollEntry> postedEntries(const Request& request)
    {
        std::vector<RollEntry> entries;
        // Each posted "eleve" value names a student whose statut-, justifie- and motif- fields are
        // read. One missing or unreadable status refuses the whole roll with a UserError before
        // anything is saved.
        for (const auto& studentId : request.formValues("eleve")) {
            auto mark = readMark(request.formValue("statut-" + studentId));
            if (!mark)
                throw UserError("Choisissez le statut de chaque élève.");
            // Only the exact value "1" marks the entry as justified.
            entries.push_back({ studentId, *mark, request.formValue("justifie-" + studentId) == "1",
                request.formValue("motif-" + studentId) });
        }
        return entries;
    }

    Response rollCall(Exchange& exchange)
    {
        return exchange.page(Page { .title = "Présences", .view = "schoollife/roll_call", .data = rollCallData(exchange) });
    }

    Response saveRoll(Exchange& exchange)
    {
        const auto& request = exchange.request;
        auto classId = request.formValue("classe");
        auto date = request.formValue("date");
        auto half = request.formValue("demi");
        try {
            std::string yearId;
            {
                ReadTx reader(exchange.app.store());
                auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
                yearId = context.year ? context.year->id : std::string();
            }
            auto entries = postedEntries(request);
            auto ctx = exchange.context();
            exchange.notify(saveRollCall(ctx, yearId, classId, date, half, entries), Tone::Success);
        } catch (const UserError& refused) {
            exchange.notify(refused.what(), Tone::Danger);
        } catch (const std::exception&) {
            exchange.notify("L'appel n'a pas pu être enregistré.", Tone::Danger);
        }
        return goTo(request, "/presences?classe=" + text::urlEncode(classId) + "&date=" + text::urlEncode(date) + "&demi="
                + text::urlEncode(half));
    }

    Response absentListPdf(Exchange& exchange)
    {
        auto month = exchange.request.queryValue("mois");
        auto chosen = exchange.request.queryValue("classes");
        auto today = exchange.app.clock().today();
        try {
            Json settings;
            AbsentList list;
            std::string yearLabel;
            {
                ReadTx reader(exchange.app.store());
                auto context = periodContext(reader, exchange.app.localEntries(), today);
                if (!context.year)
                    throw UserError("Créez d'abord les classes de l'année.");
                yearLabel = context.year->label;
                std::vector<std::string> classIds;
                // With no value or "toutes", classIds stays empty. Any other value is passed as
                // the only class id.
                if (!chosen.empty() && chosen != "toutes")
                    classIds.push_back(chosen);
                list = absentList(reader, context.year->id, month, classIds, today);
                settings = loadSettings(reader);
            }
            auto document = absentListDocument(documents::frameSchoolFrom(settings), list, yearLabel, today);
            // get() blocks this request until the generation pool has finished the document. The
            // settings were read into a local before the transaction closed.
            auto pdf = exchange.app.pdfs().generate(std::move(document)).get();
            // The file name uses list.month as returned by absentList, not the raw query value.
            return deliverPdf(exchange, pdf, "Eleves absents " + list.month + ".pdf", PdfDelivery::Open);
        } catch (const UserError& refused) {
            // Only a UserError becomes a 422 plain-text answer; other exceptions leave this
            // handler.
            return Response::text(422, refused.what());
        }
    }

}

void addAttendanceRoutes(Router& router)
{
    // The GET of /presences is registered in applicationRoutes. Here, the PDF needs
    // attendance.justify and the save needs attendance.edit.
    router.get("/presences/absents-du-mois", { "attendance.justify" }, absentListPdf);
    router.post("/presences", { "attendance.edit" }, saveRoll);
    addStudentAttendanceRoutes(router);
}

Response rollCallScreen(Exchange& exchange) { return rollCall(exchange); }

}
