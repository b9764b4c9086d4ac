/*
 * Builds the student profile page, its archive and reinstatement dialogs, and the routes that
 * serve them. profileScreen loads the student, answers with a 404 or 403 page when the record is
 * missing or outside the user's class scope, then adds the data of the one tab chosen by the
 * `onglet` query to the header data from profileData. Each dialog is first fetched as a fragment
 * by GET. Its POST handler rebuilds the same form data and runs the store action through
 * dialogAction. That helper either notifies success and reloads the page the dialog came from, or
 * shows the fragment again with the refusal.
 */
#include "ui/students/student_screens.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/session.h"
#include "core/store.h"
#include "core/typed.h"
#include "students/students.h"
#include "ui/components/date_input.h"
#include "ui/finance/student_finances.h"
#include "ui/schoollife/attendance_screens.h"

#include <algorithm>

namespace moranda::ui {

namespace {

// Absent and empty values both become an em dash, so the template never shows a blank field.
std::string orDash(const std::optional<std::string>& value)
{
    return value && !value->empty() ? *value : std::string("—");
}


// Turns the student into display-ready strings for the profile header and the Informations tab.
// Class, status, permission flags and contacts are resolved here so the template does no lookups.
Json profileData(Exchange& exchange, Reader& reader, const Student& student)
{
    auto today = exchange.app.clock().today();
    auto schoolClass = getRecord<SchoolClass>(reader, student.classId);
    auto name = displayName(student);
    bool archived = student.status == StudentStatus::Archive;

    // The headline starts with the matricule and identity line. For example, "E12 · <identity> ·
    // Tuteur : <name>, <phone>". The guardian phone is added only when a guardian name exists; the
    // phone still appears in its own field below.
    auto headline = student.matricule + " · " + identityLine(student, today);
    if (!student.guardianName.empty()) {
        headline += " · Tuteur : " + student.guardianName;
        if (!student.guardianPhone.empty())
            headline += ", " + formatPhone(student.guardianPhone);
    }
    // Stays "—" without a birth date, even when a birth place is known. The place and the age in
    // years are each added only when present, giving "<date> à <place> (11 ans)".
    std::string born = "—";
    if (student.birthDate) {
        born = fmt::date(*student.birthDate);
        if (student.birthPlace)
            born += " à " + *student.birthPlace;
        if (auto age = ageOn(student, today))
            born += " (" + std::to_string(*age) + " ans)";
    }
    // The canEdit, canArchive and finance flags let the template hide actions the user may not
    // take. `live` passes liveRegion the region name "fiche-eleve" and the collections listed with
    // it.
    Json data = { { "id", student.id }, { "name", name }, { "initials", initials(student) }, { "headline", headline },
        { "className", schoolClass ? schoolClass->name : std::string("—") },
        { "status", studentStatusLabel(student.status) }, { "tone", storedText(studentStatusTone(student.status)) },
        { "archived", archived }, { "canEdit", exchange.can("students.edit") }, { "canArchive", exchange.can("students.archive") },
        { "lastName", student.lastName }, { "firstName", student.firstName }, { "sex", sexLabel(student.sex) },
        { "born", born }, { "matricule", student.matricule }, { "bloodGroup", orDash(student.bloodGroup) },
        { "allergies", orDash(student.allergies) }, { "repeating", student.repeating ? "Oui" : "Non" },
        { "enrolledAt", fmt::date(student.enrolledAt) },
        { "guardianName", student.guardianName.empty() ? std::string("—") : student.guardianName },
        { "guardianRelation", orDash(student.guardianRelation) }, { "guardianPhone", formatPhone(student.guardianPhone) },
        { "address", orDash(student.address) }, { "studentPhone", student.phone ? formatPhone(*student.phone) : std::string() },
        { "notes", orDash(student.notes) }, { "finance", exchange.can("finance.view") },
        { "discount", student.discount ? student.discount->label : std::string("Aucune") },
        { "live", liveRegion(exchange.request, "fiche-eleve", { "students", "classes", "evaluations", "grades", "settings", "attendance", "feeSchedules", "payments", "paymentAllocations" }) } };
    // The exit block and note exist only for archived students. Without archivedAt, the note drops
    // its "depuis le" part and the exit date shows "—".
    if (archived) {
        data["archivedNote"] = std::string("Élève archivé(e)") + (student.archivedAt ? " depuis le " + fmt::date(*student.archivedAt) : "")
            + ". Ses notes, bulletins et paiements restent consultables.";
        data["exit"] = { { "date", student.archivedAt ? fmt::date(*student.archivedAt) : std::string("—") },
            { "reason", student.archiveReason ? archiveReasonLabel(*student.archiveReason) : std::string("—") },
            { "note", student.archiveNote.value_or("") } };
    }
    Json contacts = Json::array();
    if (student.contacts) {
        for (const auto& contact : *student.contacts) {
            // Relation codes are looked up in kContactRelations for their label; a code not in the
            // table is shown as stored.
            auto relation = std::find_if(kContactRelations.begin(), kContactRelations.end(), [&](const Labelled& r) { return contact.relation == r.value; });
            std::string channels;
            // Channels are listed in kContactChannels order, whatever order the contact stores
            // them in. Values not in that table are left out, and an empty result shows "—".
            for (const auto& channel : kContactChannels)
                if (std::find(contact.channels.begin(), contact.channels.end(), channel.value) != contact.channels.end())
                    channels += (channels.empty() ? "" : ", ") + std::string(channel.label);
            contacts.push_back({ { "relation", relation == kContactRelations.end() ? contact.relation : std::string(relation->label) },
                { "name", contact.name.empty() ? std::string("—") : contact.name },
                { "phone", contact.phone ? formatPhone(*contact.phone) : std::string("—") }, { "email", orDash(contact.email) },
                { "channels", channels.empty() ? std::string("—") : channels } });
        }
    }
    data["contacts"] = contacts;
    // A separate flag lets the template choose the empty state without inspecting the array.
    data["hasContacts"] = !contacts.empty();
    return data;
}

// Opens its own read transaction and hands requireRecord the message "Élève introuvable." for an
// unknown id. The dialogs use it; profileScreen checks for a missing record itself so it can show
// the 404 page.
Student studentOf(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    return requireRecord<Student>(reader, exchange.params.at("id"), "Élève introuvable.");
}

// Serves both the first display, with everything empty, and the redisplay after a refusal, with
// the user's inputs. An empty date falls back to today, and the reason equal to `reason` is marked
// selected.
Json archiveForm(const Student& student, const std::string& today, const std::string& reason, const std::string& date, const std::string& note)
{
    Json reasons = Json::array();
    for (const auto& item : kArchiveReasons)
        reasons.push_back({ { "value", item.value }, { "label", item.label }, { "selected", reason == item.value } });
    return { { "id", student.id }, { "name", displayName(student) }, { "reasons", reasons }, { "date", dateInput("date", date.empty() ? today : date) },
        { "note", note } };
}

// A dialog of the profile or the list: shown again with the refusal, or closed by reloading the page it
// was opened from.
template <class Action> Response dialogAction(Exchange& exchange, const std::string& view, Json data, Action action)
{
    try {
        // The action's return value becomes the success message, so the notification is only sent
        // when the action did not throw.
        exchange.notify(action(), Tone::Success);
        // The header value is cut from "/eleves" onward. A current URL ending in
        // "/eleves/42?onglet=notes" redirects to "/eleves/42?onglet=notes", keeping the open tab.
        // Without "/eleves" in it, the redirect goes to the profile of the id in `data`.
        auto from = exchange.request.header("hx-current-url");
        auto path = from.find("/eleves");
        return goTo(exchange.request, path == std::string::npos ? "/eleves/" + data.value("id", std::string()) : from.substr(path));
    } catch (const PermissionError&) {
        // Permission failures are rethrown instead of being shown as a dialog message.
        throw;
    } catch (const UserError& refused) {
        // The refusal text is set on the same data the form was built with, so the user's choices
        // survive the redisplay.
        data["error"] = refused.what();
        return exchange.fragment(view, data);
    }
}

}

bool seesStudent(Exchange& exchange, Reader& reader, const Student& student)
{
    // Dereferences the current user without a check, so it may only be called on requests that
    // carry a user.
    const auto& user = *exchange.user();
    return inScope(classScope(reader, user.id, user.role.text()), student);
}

Response restrictedStudent(Exchange& exchange)
{
    return exchange.page(Page { .title = "Accès restreint", .view = "students/restricted", .data = Json::object(), .status = 403 });
}

Response missingStudent(Exchange& exchange)
{
    return exchange.page(Page { .title = "Élève introuvable", .view = "students/missing", .data = Json::object(), .status = 404 });
}

namespace {

Response profileScreen(Exchange& exchange)
{
    // getRecord rather than studentOf, so an unknown id yields the 404 page. Existence is checked
    // before scope.
    ReadTx reader(exchange.app.store());
    auto student = getRecord<Student>(reader, exchange.params.at("id"));
    if (!student)
        return missingStudent(exchange);
    if (!seesStudent(exchange, reader, *student))
        return restrictedStudent(exchange);
    auto data = profileData(exchange, reader, *student);
    // Tabs the address names with `onglet`; the grades come first.
    struct Tab {
        const char* key;
        const char* label;
    };
    // The Finances tab is added only with "finance.view". A request for `onglet=finances` without
    // that permission matches no tab and falls back to notes.
    std::vector<Tab> tabs = { { "informations", "Informations" }, { "notes", "Notes" }, { "presences", "Présences" } };
    if (exchange.can("finance.view"))
        tabs.push_back({ "finances", "Finances" });
    auto asked = exchange.request.queryValue("onglet");
    // An absent or unknown `onglet` value selects the Notes tab.
    std::string tab = "notes";
    for (const auto& t : tabs)
        if (asked == t.key)
            tab = t.key;
    data["tabs"] = Json::array();
    for (const auto& t : tabs)
        data["tabs"].push_back({ { "label", t.label }, { "href", "/eleves/" + student->id + "?onglet=" + t.key }, { "active", tab == t.key } });
    // Only the active tab's data is computed. The "informations" tab needs nothing beyond
    // profileData, so it only sets a flag.
    if (tab == "finances")
        data["finances"] = studentFinancesTab(exchange, reader, *student);
    else if (tab == "notes")
        data["notesTab"] = profileNotes(exchange, reader, *student);
    else if (tab == "presences")
        data["attendance"] = studentAttendanceTab(exchange, reader, *student);
    else
        data["informations"] = true;
    return exchange.page(Page { .title = displayName(*student), .view = "students/profile", .data = data });
}

Response archiveDialog(Exchange& exchange)
{
    auto student = studentOf(exchange);
    // Empty reason, date and note; archiveForm turns the empty date into today.
    return exchange.fragment("students/archive", archiveForm(student, exchange.app.clock().today(), "", "", ""));
}

Response postArchive(Exchange& exchange)
{
    auto student = studentOf(exchange);
    const auto& form = exchange.request;
    auto today = exchange.app.clock().today();
    // A missing or empty date field means today. The same value is used for the redisplayed form
    // and for archiveStudent.
    auto date = formDate(form, "date").empty() ? today : formDate(form, "date");
    // The reason comes from the "motif" field and the free note from "precision", both here and in
    // the archive call.
    auto data = archiveForm(student, today, form.formValue("motif"), date, form.formValue("precision"));
    return dialogAction(exchange, "students/archive", data, [&] {
        // The context is created inside the lambda, so it runs within dialogAction's try block
        // like the archive call itself.
        auto context = exchange.context();
        return archiveStudent(context, student.id, form.formValue("motif"), date, form.formValue("precision"));
    });
}

Response reinstateDialog(Exchange& exchange)
{
    auto student = studentOf(exchange);
    return exchange.fragment("students/reinstate", { { "id", student.id }, { "name", displayName(student) } });
}

Response postReinstatement(Exchange& exchange)
{
    auto student = studentOf(exchange);
    // The reinstatement dialog has no inputs, so the redisplay after a refusal needs only id and
    // name.
    Json data = { { "id", student.id }, { "name", displayName(student) } };
    return dialogAction(exchange, "students/reinstate", data, [&] {
        auto context = exchange.context();
        return reinstateStudent(context, student.id);
    });
}

}

void addStudentProfileRoutes(Router& router)
{
    // Viewing needs "students.view". Every dialog route below, reinstatement included, is guarded
    // by "students.archive".
    router.get("/eleves/:id", { "students.view" }, profileScreen);

    const std::vector<std::string> archive { "students.archive" };
    router.get("/eleves/:id/archiver", archive, archiveDialog);
    router.post("/eleves/:id/archiver", archive, postArchive);
    router.get("/eleves/:id/reintegrer", archive, reinstateDialog);
    router.post("/eleves/:id/reintegrer", archive, postReinstatement);
}

}
