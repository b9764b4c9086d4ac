/*
 * Builds the attendance tab of a student's profile and handles the justification of one absence
 * from it. studentAttendanceTab finds the year through the student's class, narrows the range to a
 * term when the query names one, and turns the records into rows and totals. The justify route
 * then returns the user to that tab.
 */
#include "ui/schoollife/attendance_screens.h"

#include "core/errors.h"
#include "core/format.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "schoollife/attendance.h"
#include "structure/classes.h"

namespace moranda::ui {

Json studentAttendanceTab(Exchange& exchange, Reader& reader, const Student& student)
{
    auto schoolClass = getRecord<SchoolClass>(reader, student.classId);
    auto year = schoolClass ? getRecord<SchoolYear>(reader, schoolClass->yearId) : std::nullopt;
    // With no class or no year, the tab is empty and offers no period.
    if (!year)
        return { { "periods", Json::array() }, { "empty", true } };
    auto chosen = exchange.request.queryValue("periode");
    std::string from = year->startDate, to = year->endDate;
    Json periods = Json::array();
    periods.push_back({ { "value", "" }, { "label", "Toute l'année" }, { "selected", chosen.empty() } });
    for (const auto& term : findRecords<Term>(reader, "yearId", year->id)) {
        // An unknown periode id keeps the whole-year range but leaves no option selected, since
        // "Toute l'année" is selected only for an empty value.
        bool selected = term.id == chosen;
        if (selected) {
            from = term.startDate;
            to = term.endDate;
        }
        periods.push_back({ { "value", term.id }, { "label", term.label }, { "selected", selected } });
    }
    auto records = studentAttendance(reader, student.id, from, to);
    auto counts = countAbsences(records, from, to);
    // Justified absences are derived as the total minus the unjustified ones, both counted in
    // half-days.
    std::int64_t justified = counts.absences - counts.unjustified;
    bool canJustify = exchange.can("attendance.justify");
    Json rows = Json::array();
    for (const auto& record : records) {
        // Any kind other than "retard" is shown as an absence. An unreadable half falls back to
        // the morning.
        bool late = record.kind == "retard";
        auto half = readHalfDay(record.half).value_or(HalfDay::Morning);
        rows.push_back({ { "id", record.id },
            { "date", text::capitalizeFirst(fmt::weekdayName(record.date)) + " " + fmt::date(record.date) },
            { "half", halfDayLabel(half) }, { "kind", late ? "Retard" : "Absence" },
            { "justification", late ? std::string("—") : record.justified ? "Justifiée" : "Non justifiée" },
            { "reason", record.reason.value_or("") }, { "justify", canJustify && !late && !record.justified } });
    }
    return { { "periods", periods }, { "rows", rows }, { "empty", rows.empty() },
        { "absences", fmt::count(counts.absences, "demi-journée") },
        { "unjustified", counts.unjustified > 0 ? "dont " + fmt::count(counts.unjustified, "non justifiée", "non justifiées") : std::string() },
        { "warning", counts.unjustified > 0 }, { "lates", std::to_string(counts.lates) },
        { "justified", std::to_string(justified) }, { "studentId", student.id } };
}

void addStudentAttendanceRoutes(Router& router)
{
    // "Justifier" on the profile's attendance tab.
    router.post("/presences/justifier/:id", { "attendance.justify" }, [](Exchange& exchange) {
        // The student id is read before justifying, in a block whose transaction closes first, so
        // the redirect can return to the profile. An unknown record sends the user to /eleves.
        std::string studentId;
        {
            ReadTx reader(exchange.app.store());
            auto record = getRecord<AttendanceRecord>(reader, exchange.params.at("id"));
            studentId = record ? record->studentId : std::string();
        }
        try {
            auto ctx = exchange.context();
            justifyAttendance(ctx, exchange.params.at("id"), exchange.request.formValue("motif"));
            exchange.notify("Absence justifiée.", Tone::Success);
        } catch (const PermissionError&) {
            // A PermissionError is rethrown instead of being shown as a notice. It is caught
            // first, so the UserError branch below never takes it.
            throw;
        } catch (const UserError& refused) {
            exchange.notify(refused.what(), Tone::Danger);
        }
        return goTo(exchange.request, studentId.empty() ? "/eleves" : "/eleves/" + studentId + "?onglet=presences");
    });
}

}
