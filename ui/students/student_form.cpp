/*
 * Builds the three-step student form ("Identité", "Photo", "Scolarité et frais") for a new or
 * existing student, plus the small fragments that refresh parts of it while typing. A GET fills
 * FormState from newInput or inputOf; each POST rebuilds the input from the form with postedInput,
 * and submitForm decides from "etape" and "aller" whether to move between steps or save. formData
 * turns one FormState into the view data, reading classes, matricule and duplicates inside the
 * caller's read transaction. Saving goes through saveStudent, and its field refusals send the user
 * back to the step that holds them.
 */
#include "ui/students/student_screens.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/session.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/context.h"
#include "students/students.h"
#include "ui/components/date_input.h"
#include "ui/components/phone_input.h"
#include "ui/templates.h"

#include <algorithm>

namespace moranda::ui {

namespace {

// A problem on any of these fields sends the form back to step 1 and blocks moving forward.
constexpr std::array kIdentityFields { "lastName", "firstName", "sex", "birthDate", "guardianPhone", "phone", "contacts" };

// Copies a stored student into form input; absent optional fields become empty strings.
StudentInput inputOf(const Student& student)
{
    StudentInput input;
    input.lastName = student.lastName;
    input.firstName = student.firstName;
    input.sex = student.sex;
    input.birthDate = student.birthDate.value_or("");
    input.birthPlace = student.birthPlace.value_or("");
    input.bloodGroup = student.bloodGroup.value_or("");
    input.allergies = student.allergies.value_or("");
    input.guardianName = student.guardianName;
    input.guardianRelation = student.guardianRelation.value_or("");
    input.guardianPhone = student.guardianPhone;
    input.phone = student.phone.value_or("");
    input.address = student.address.value_or("");
    // One contact row per entry of kContactRelations, in that order; a row keeps the default SMS
    // and WhatsApp channels until a stored contact with the same relation replaces it, and when
    // several stored contacts share a relation the last one wins.
    for (std::size_t i = 0; i < kContactRelations.size(); ++i) {
        auto& row = input.contacts[i];
        row.relation = kContactRelations[i].value;
        row.channels = { "sms", "whatsapp" };
        if (!student.contacts)
            continue;
        for (const auto& contact : *student.contacts) {
            if (contact.relation != row.relation)
                continue;
            row.name = contact.name;
            row.phone = contact.phone.value_or("");
            row.email = contact.email.value_or("");
            row.channels = contact.channels;
        }
    }
    input.classId = student.classId;
    input.status = student.status.known();
    input.enrolledAt = student.enrolledAt;
    input.repeating = student.repeating;
    if (student.discount) {
        input.discountKind = student.discount->kind;
        input.discountPercent = std::to_string(student.discount->percent);
    }
    input.notes = student.notes.value_or("");
    return input;
}

// A blank form: guardian relation defaults to "Père", enrolment date to today, and each contact
// row is empty with SMS and WhatsApp checked.
StudentInput newInput(const std::string& today)
{
    StudentInput input;
    input.guardianRelation = "Père";
    input.enrolledAt = today;
    for (std::size_t i = 0; i < kContactRelations.size(); ++i)
        input.contacts[i] = { kContactRelations[i].value, "", "", "", { "sms", "whatsapp" } };
    return input;
}

// Reads every step's fields from the post, since all three steps travel with each request; contact
// fields are named "contact_", the relation, "_", then the field.
StudentInput postedInput(const Request& form)
{
    StudentInput input;
    input.lastName = form.formValue("lastName");
    input.firstName = form.formValue("firstName");
    input.sex = form.formValue("sex");
    input.birthDate = formDate(form, "birthDate");
    input.birthPlace = form.formValue("birthPlace");
    input.bloodGroup = form.formValue("bloodGroup");
    input.allergies = form.formValue("allergies");
    input.guardianName = form.formValue("guardianName");
    input.guardianRelation = form.formValue("guardianRelation");
    input.guardianPhone = formPhone(form, "guardianPhone");
    input.phone = formPhone(form, "phone");
    input.address = form.formValue("address");
    for (std::size_t i = 0; i < kContactRelations.size(); ++i) {
        std::string prefix = std::string("contact_") + kContactRelations[i].value + "_";
        input.contacts[i] = { kContactRelations[i].value, form.formValue(prefix + "name"), formPhone(form, prefix + "phone"),
            form.formValue(prefix + "email"), form.formValues(prefix + "channels") };
    }
    input.classId = form.formValue("classId");
    input.status = parseTerm<StudentStatus>(form.formValue("status"));
    input.enrolledAt = formDate(form, "enrolledAt");
    input.repeating = form.formValue("repeating") == "1";
    input.discountKind = form.formValue("discountKind");
    input.discountPercent = form.formValue("discountPercent");
    input.notes = form.formValue("notes");
    return input;
}

// The percentage the form proposes when a reduction is chosen with none typed.
void proposePercent(StudentInput& input)
{
    // A typed percentage is always kept; "bourse" proposes 50, "fratrie" 10, and any other kind
    // leaves it empty.
    if (!input.discountPercent.empty())
        return;
    if (input.discountKind == "bourse")
        input.discountPercent = "50";
    else if (input.discountKind == "fratrie")
        input.discountPercent = "10";
}

Json discountData(const StudentInput& input)
{
    // The first option, with an empty value, means no reduction.
    Json kinds = Json::array({ { { "value", "" }, { "label", "Aucune" }, { "selected", input.discountKind.empty() } } });
    for (const auto& kind : kDiscountKinds)
        kinds.push_back({ { "value", kind.value }, { "label", kind.label }, { "selected", input.discountKind == kind.value } });
    Json data = { { "kinds", kinds }, { "percent", input.discountPercent }, { "chosen", !input.discountKind.empty() } };
    const auto& p = input.discountPercent;
    // The label appears only for a chosen kind and one to three digits between 1 and 100, so "0",
    // "150" or "5%" give no label.
    if (!input.discountKind.empty() && !p.empty() && p.size() <= 3 && p.find_first_not_of("0123456789") == std::string::npos) {
        auto percent = std::stoll(p);
        if (percent >= 1 && percent <= 100)
            data["label"] = discountLabel(input.discountKind, percent);
    }
    return data;
}

// The warning under "Prénom(s)" when another student has the same name.
std::string duplicateWarning(Reader& reader, const StudentInput& input, const std::string& exceptId)
{
    // Nothing is checked until both names are typed.
    if (input.lastName.empty() || input.firstName.empty())
        return {};
    // exceptId keeps the record being edited from matching itself; a new student passes an empty
    // id.
    auto other = sameNameStudent(reader, input.lastName, input.firstName, exceptId);
    if (!other)
        return {};
    std::string className = "—";
    // A class that cannot be read shows as "—".
    if (auto schoolClass = getRecord<SchoolClass>(reader, other->classId))
        className = schoolClass->name;
    return "Un élève du même nom existe déjà : " + displayName(*other) + " (" + className + ", " + other->matricule + ")";
}

// What "Statut" announces on the form of a new student: the status the save would give with the class and
// reduction chosen so far (a class without fees enrols at once). An edited record keeps its status.
std::string announcedStatus(Reader& reader, const StudentInput& input, bool editing)
{
    // An edited record, or a new one with no class yet, announces pre-registration; otherwise
    // newStudentStatus works out what the save would give.
    auto status = editing || input.classId.empty() ? StudentStatus::Preinscrit : newStudentStatus(reader, input);
    return newStudentStatusLabel(status, input.sex);
}

// stored is set only when editing; step runs 1–3; attempted marks that validation ran, which turns
// the "incomplete" notice on.
struct FormState {
    std::optional<Student> stored;
    StudentInput input;
    int step = 1;
    std::vector<FieldProblem> problems;
    std::string warning;
    bool attempted = false;
};

Json formData(Exchange& exchange, Reader& reader, const FormState& state)
{
    auto today = exchange.app.clock().today();
    auto context = periodContext(reader, exchange.app.localEntries(), today);
    const auto& input = state.input;
    const auto& stored = state.stored;
    bool editing = stored.has_value();

    // Only the first problem reported for a field is shown.
    Json errors = Json::object();
    for (const auto& problem : state.problems)
        if (!errors.contains(problem.field))
            errors[problem.field] = problem.message;

    Json sexes = Json::array({ { { "value", "F" }, { "label", "Fille" }, { "checked", input.sex == "F" } },
        { { "value", "M" }, { "label", "Garçon" }, { "checked", input.sex == "M" } } });
    Json bloodGroups = Json::array();
    for (const char* group : kBloodGroups)
        bloodGroups.push_back({ { "value", group }, { "selected", input.bloodGroup == group } });
    Json relations = Json::array();
    for (const char* relation : kGuardianRelations)
        relations.push_back({ { "value", relation }, { "selected", input.guardianRelation == relation } });
    Json contacts = Json::array();
    for (std::size_t i = 0; i < kContactRelations.size(); ++i) {
        const auto& row = input.contacts[i];
        Json channels = Json::array();
        for (const auto& channel : kContactChannels)
            channels.push_back({ { "value", channel.value }, { "label", channel.label },
                { "checked", std::find(row.channels.begin(), row.channels.end(), channel.value) != row.channels.end() } });
        const auto& relation = kContactRelations[i];
        // The input name must match what postedInput reads with formPhone for this relation.
        auto phone = phoneInput(std::string("contact_") + relation.value + "_phone", row.phone, {},
            std::string(relation.label) + " · Téléphone");
        contacts.push_back({ { "relation", relation.value }, { "label", relation.label }, { "name", row.name },
            { "phone", phone }, { "email", row.email }, { "channels", channels } });
    }

    Json classes = Json::array();
    std::vector<SchoolClass> offered;
    // Without a current school year no class is offered.
    if (context.year)
        offered = classesOffered(reader, exchange.app.session().actor(), context.year->id);
    // An edited student whose class is not among those offered still finds it in the list, marked
    // as from another year, so the select keeps its value; if that class cannot be read it is left
    // out.
    if (editing && std::none_of(offered.begin(), offered.end(), [&](const SchoolClass& c) { return c.id == stored->classId; })) {
        if (auto own = getRecord<SchoolClass>(reader, stored->classId))
            classes.push_back({ { "id", own->id }, { "label", own->name + " (classe d’une autre année)" }, { "selected", input.classId == own->id } });
    }
    for (const auto& schoolClass : offered)
        classes.push_back({ { "id", schoolClass.id }, { "label", schoolClass.name }, { "selected", input.classId == schoolClass.id } });

    // A new student counts as pre-registered; the status choices below cover only three statuses.
    bool archived = editing && stored->status == StudentStatus::Archive;
    bool preRegistered = !editing || stored->status == StudentStatus::Preinscrit;
    Json statuses = Json::array();
    for (StudentStatus value : { StudentStatus::Inscrit, StudentStatus::Reinscription, StudentStatus::Transfere }) {
        const auto& entry = termEntry(value);
        statuses.push_back({ { "value", entry.key }, { "label", entry.label }, { "selected", input.status == value } });
    }

    auto name = editing ? displayName(*stored) : std::string("Nouvel élève");
    Json steps = Json::array();
    const char* labels[] = { "Identité", "Photo", "Scolarité et frais" };
    for (int i = 1; i <= 3; ++i)
        steps.push_back({ { "number", std::to_string(i) }, { "label", labels[i - 1] }, { "done", i < state.step }, { "current", i == state.step } });

    auto id = editing ? stored->id : std::string();
    // A new student shows the matricule nextMatricule gives at render time; "previous" and "next"
    // are the step numbers either side of the current one.
    return { { "editing", editing }, { "id", id }, { "name", name },
        { "action", editing ? "/eleves/" + id + "/modifier" : std::string("/eleves/nouveau") },
        { "cancel", editing ? "/eleves/" + id : std::string("/eleves") },
        { "matricule", editing ? stored->matricule : nextMatricule(reader, today) }, { "archived", archived },
        { "steps", steps }, { "step", std::to_string(state.step) }, { "s1", state.step == 1 }, { "s2", state.step == 2 }, { "s3", state.step == 3 },
        { "previous", std::to_string(state.step - 1) }, { "next", std::to_string(state.step + 1) },
        { "warning", state.warning }, { "incomplete", state.attempted && !state.problems.empty() }, { "errors", errors },
        { "lastName", input.lastName }, { "firstName", input.firstName }, { "sexes", sexes }, { "birthDate", dateInput("birthDate", input.birthDate, "champ-birthDate") },
        { "birthPlace", input.birthPlace }, { "bloodGroups", bloodGroups }, { "allergies", input.allergies },
        { "guardianName", input.guardianName }, { "relations", relations }, { "noRelation", input.guardianRelation.empty() },
        { "guardianPhone", phoneInput("guardianPhone", input.guardianPhone, "champ-guardianPhone") },
        { "phone", phoneInput("phone", input.phone, "champ-phone") }, { "address", input.address },
        { "contacts", contacts }, { "duplicate", duplicateWarning(reader, input, id) },
        { "canPhoto", exchange.can("photos.edit") },
        { "classes", classes }, { "preRegistered", preRegistered && !archived }, { "statuses", statuses },
        { "statusLabel", announcedStatus(reader, input, editing) }, { "enrolledAt", dateInput("enrolledAt", input.enrolledAt, "champ-enrolledAt") }, { "repeating", input.repeating },
        { "discount", discountData(input) }, { "notes", input.notes } };
}

Response formPage(Exchange& exchange, Reader& reader, const FormState& state)
{
    auto data = formData(exchange, reader, state);
    return exchange.page(Page { .title = state.stored ? "Modifier l'élève" : "Nouvel élève", .view = "students/form", .data = data });
}

bool identityInError(const std::vector<FieldProblem>& problems)
{
    return std::any_of(problems.begin(), problems.end(), [](const FieldProblem& problem) {
        return std::find(kIdentityFields.begin(), kIdentityFields.end(), problem.field) != kIdentityFields.end();
    });
}

std::optional<Student> studentToEdit(Exchange& exchange, Reader& reader)
{
    return getRecord<Student>(reader, exchange.params.at("id"));
}

// A step change or a save: steps forward are refused while the identity is wrong, a save goes through the
// student's rules and lands on the profile.
Response submitForm(Exchange& exchange, std::optional<Student> stored)
{
    const auto& request = exchange.request;
    auto today = exchange.app.clock().today();
    // The stored record is moved in, and the input always comes from the post, never from storage.
    FormState state { std::move(stored), postedInput(request) };
    proposePercent(state.input);
    // "etape" is the step on screen; a non-number reads as 0 and is clamped to 1.
    auto current = std::clamp(std::atoi(request.formValue("etape").c_str()), 1, 3);
    // "aller" names the step asked for; without it the request is a save, handled as a move to
    // step 3.
    auto target = request.formValue("aller");
    bool save = target.empty();
    auto wanted = save ? 3 : std::clamp(std::atoi(target.c_str()), 1, 3);
    state.step = wanted;
    ReadTx reader(exchange.app.store());
    // Going back skips validation, so a half-filled step can be left and revisited.
    if (wanted < current)
        return formPage(exchange, reader, state);

    state.attempted = true;
    // The whole input is checked even for a step change, but only identity problems can stop one.
    state.problems = checkStudent(state.input, today);
    if (identityInError(state.problems)) {
        state.step = 1;
        state.warning = save ? "Vérifiez les champs signalés." : "Complétez d’abord l’identité de l’élève.";
        return formPage(exchange, reader, state);
    }
    // A forward move with a sound identity drops the other problems, so later steps are not
    // flagged before the user reaches them.
    if (!save) {
        state.problems.clear();
        return formPage(exchange, reader, state);
    }
    // A save with problems outside the identity stays on step 3, where they sit.
    if (!state.problems.empty()) {
        state.warning = "Vérifiez les champs signalés.";
        return formPage(exchange, reader, state);
    }
    try {
        auto context = exchange.context();
        // Without a current year, the id of a default-constructed SchoolYear is passed.
        auto yearId = periodContext(reader, exchange.app.localEntries(), today).year.value_or(SchoolYear {}).id;
        // The stored id makes it an update; no id creates a student.
        auto saved = saveStudent(context, state.stored ? std::optional(state.stored->id) : std::nullopt, state.input, yearId);
        exchange.notify(saved.notice, Tone::Success);
        // A saved record opens on its identity, where the changes show.
        return goTo(request, "/eleves/" + saved.student.id + "?onglet=informations");
    } catch (const InvalidFields& refused) {
        // Refused fields from the save send the user to step 1 when the identity is concerned,
        // otherwise to step 3.
        state.problems = refused.problems();
        state.warning = "Vérifiez les champs signalés.";
        state.step = identityInError(state.problems) ? 1 : 3;
    } catch (const PermissionError&) {
        throw;
    } catch (const UserError& refused) {
        // Any other refusal is shown as a notice and the form is redisplayed on the step asked
        // for.
        exchange.notify(refused.what(), Tone::Danger);
    }
    return formPage(exchange, reader, state);
}

}

namespace {

Response newStudentScreen(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    return formPage(exchange, reader, FormState { std::nullopt, newInput(exchange.app.clock().today()) });
}

Response editStudentScreen(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto stored = studentToEdit(exchange, reader);
    if (!stored)
        return missingStudent(exchange);
    auto input = inputOf(*stored);
    return formPage(exchange, reader, FormState { stored, input });
}

Response postStudentEdit(Exchange& exchange)
{
    // The read transaction is closed before submitForm opens its own.
    std::optional<Student> stored;
    {
        ReadTx reader(exchange.app.store());
        stored = studentToEdit(exchange, reader);
    }
    if (!stored)
        return missingStudent(exchange);
    return submitForm(exchange, stored);
}

// The reduction's part of the form follows the chosen kind and percentage; so does the status a new
// student would take.
Response postDiscountField(Exchange& exchange)
{
    // The percentage is proposed here too, so the fragment shows the same default the save would
    // use.
    auto input = postedInput(exchange.request);
    proposePercent(input);
    auto response = exchange.fragment("students/discount", { { "discount", discountData(input) } });
    // Only a new student's status depends on the reduction, so only then is the status fragment
    // appended to replace the one on the page.
    if (exchange.request.formValue("id").empty()) {
        ReadTx reader(exchange.app.store());
        response.body += render("students/status", { { "statusLabel", announcedStatus(reader, input, false) }, { "statusOob", true } });
    }
    return response;
}

Response postStatusField(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto input = postedInput(exchange.request);
    proposePercent(input);
    // A posted id means the form edits a stored record, whose status is not recomputed.
    bool editing = !exchange.request.formValue("id").empty();
    return exchange.fragment("students/status", { { "statusLabel", announcedStatus(reader, input, editing) } });
}

// The warning under "Prénom(s)" as soon as both names are typed.
Response postDuplicateCheck(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto input = postedInput(exchange.request);
    // The posted id keeps an edited student from being reported as its own duplicate.
    return exchange.fragment("students/duplicate", { { "duplicate", duplicateWarning(reader, input, exchange.request.formValue("id")) } });
}

}

// Every form route, the fragment routes included, requires "students.edit"; the POST for a new
// student passes no stored record.
void addStudentFormRoutes(Router& router)
{
    const std::vector<std::string> edit { "students.edit" };
    router.get("/eleves/nouveau", edit, newStudentScreen);
    router.post("/eleves/nouveau", edit, [](Exchange& exchange) { return submitForm(exchange, std::nullopt); });
    router.get("/eleves/:id/modifier", edit, editStudentScreen);
    router.post("/eleves/:id/modifier", edit, postStudentEdit);
    router.post("/eleves/formulaire/reduction", edit, postDiscountField);
    router.post("/eleves/formulaire/statut", edit, postStatusField);
    router.post("/eleves/formulaire/doublon", edit, postDuplicateCheck);
}

// Registers the list, form and profile routes of the student screens.
void addStudentRoutes(Router& router)
{
    addStudentListRoutes(router);
    addStudentFormRoutes(router);
    addStudentProfileRoutes(router);
}

}
