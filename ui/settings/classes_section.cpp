/*
 * Serves the "Classes & matières" settings section. It shows a page with the classes of one school
 * year, the subjects of a selected class (with coefficients and teachers) and the whole subject
 * catalogue. It also handles the dialogs and form posts that create, edit and delete classes,
 * class subjects and subjects. GET handlers read records in a ReadTx and return a form fragment.
 * POST handlers parse the form, then make the change through exchange.context() inside
 * dialogAction, which either notifies and navigates or shows the same fragment again with the
 * refusal. Deletions first pass through confirmOrWarn, and the chosen year and class travel in the
 * query string built by sectionAddress.
 */
#include "ui/settings/classes_section.h"

#include "core/text.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/catalogue.h"
#include "structure/classes.h"
#include "structure/context.h"
#include "structure/teacher_assignment.h"

#include <set>

namespace moranda::ui {

namespace {

const char* kSection = "/parametres/classes";

// Builds the section address with the year and, if given, the class: yearId "y1" and classId "c2"
// give "/parametres/classes?annee=y1&classe=c2", while an empty classId drops the classe parameter
// so classesPage falls back to the first class.
std::string sectionAddress(const std::string& yearId, const std::string& classId)
{
    return std::string(kSection) + "?annee=" + text::urlEncode(yearId) + (classId.empty() ? "" : "&classe=" + text::urlEncode(classId));
}

// Formal name, followed by " · " and the subject label only when that label is present and
// non-empty.
std::string teacherLabel(const User& user)
{
    auto label = fmt::formalName(user.civility, user.lastName);
    if (user.subjectLabel && !user.subjectLabel->empty())
        label += " · " + *user.subjectLabel;
    return label;
}

// The active teachers, and the one already chosen even when no longer active.
Json teacherOptions(Reader& reader, const std::optional<std::string>& current)
{
    Json options = Json::array();
    for (const auto& user : findRecords<User>(reader, "role", storedText(Role::Enseignant))) {
        // Only the user whose id equals current is marked selected; with nullopt nothing is
        // selected and only active teachers are listed.
        bool chosen = current && *current == user.id;
        if (user.active || chosen)
            options.push_back({ { "id", user.id }, { "label", teacherLabel(user) }, { "selected", chosen } });
    }
    return options;
}

// An empty form value means "none", so it becomes nullopt instead of an empty id.
std::optional<std::string> optionalField(const std::string& value)
{
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// Accepts one to four digits only; "", "-3", "1a" and "12345" all give 0, and "0042" gives 42. The
// length cap keeps stoll far from overflow.
std::int64_t orderField(const std::string& text)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoll(text);
}

// The requested annee is used only when a SchoolYear with that id exists; otherwise the year of
// today's period context is used, or an empty string when there is none.
std::string yearOf(Exchange& exchange, Reader& reader)
{
    auto asked = exchange.request.queryValue("annee");
    if (!asked.empty() && getRecord<SchoolYear>(reader, asked))
        return asked;
    auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
    return context.year ? context.year->id : std::string();
}

// Assembles the whole section page: the year selector, the class rows, the selected class's
// subjects and the full subject list.
Response classesPage(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto yearId = yearOf(exchange, reader);
    bool canEdit = exchange.can("pedagogy.edit");
    Json years = Json::array();
    for (const auto& year : periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today()).years)
        years.push_back({ { "id", year.id }, { "label", year.label }, { "selected", year.id == yearId } });

    // With no year there are no classes, so the page shows none and nothing is selected.
    auto classes = yearId.empty() ? std::vector<SchoolClass>() : classesOfYear(reader, yearId);
    auto selectedId = exchange.request.queryValue("classe");
    // The class named by the classe parameter is selected if it belongs to this year, otherwise
    // the first class; selected stays at end() only when the year has no classes.
    auto selected = std::find_if(classes.begin(), classes.end(), [&](const SchoolClass& c) { return c.id == selectedId; });
    if (selected == classes.end() && !classes.empty())
        selected = classes.begin();

    Json rows = Json::array();
    for (const auto& schoolClass : classes) {
        // A class without a main teacher, or whose teacher record is missing, shows "—".
        std::string mainTeacher = "—";
        if (schoolClass.mainTeacherId) {
            if (auto user = getRecord<User>(reader, *schoolClass.mainTeacherId))
                mainTeacher = fmt::formalName(user->civility, user->lastName);
        }
        rows.push_back({ { "id", schoolClass.id }, { "name", schoolClass.name },
            { "detail", schoolClass.level + " · " + cycleLabel(schoolClass.cycle) },
            { "students", std::to_string(activeStudentCount(reader, schoolClass.id)) }, { "mainTeacher", mainTeacher },
            { "room", schoolClass.room.value_or("").empty() ? std::string("—") : *schoolClass.room },
            { "selected", selected != classes.end() && selected->id == schoolClass.id },
            { "address", sectionAddress(yearId, schoolClass.id) } });
    }

    // The live region is keyed "classes-matieres" and lists the record tables this page draws
    // from.
    Json data = { { "years", years }, { "yearId", yearId }, { "classes", rows }, { "hasClasses", !rows.empty() },
        { "canEdit", canEdit }, { "live", liveRegion(exchange.request, "classes-matieres", { "classes", "classSubjects", "subjects", "users", "students" }) } };
    if (selected != classes.end()) {
        Json subjects = Json::array();
        // Sum of the selected class's coefficients, e.g. subjects weighted 3, 2 and 1 show a total
        // of "6".
        std::int64_t total = 0;
        for (const auto& row : classSubjectsOf(reader, selected->id)) {
            total += row.classSubject.coefficient;
            subjects.push_back({ { "id", row.classSubject.id }, { "name", row.subject.name },
                { "coefficient", std::to_string(row.classSubject.coefficient) },
                { "teachers", teacherOptions(reader, row.classSubject.teacherId) } });
        }
        data["selected"] = { { "id", selected->id }, { "name", selected->name }, { "subjects", subjects },
            { "hasSubjects", !subjects.empty() }, { "total", std::to_string(total) } };
    }
    Json allSubjects = Json::array();
    for (const auto& subject : subjectsInOrder(reader)) {
        // Stored order is shown one-based (0 displays as "1"), and the edit dialogs add 1 the same
        // way.
        allSubjects.push_back({ { "id", subject.id }, { "order", std::to_string(subject.order + 1) }, { "name", subject.name },
            { "short", subject.shortName }, { "type", subject.singleGrade.value_or(false) ? "Note unique" : "Devoirs + composition" },
            { "classes", std::to_string(reader.count(Query { .table = "classSubjects" }.eq("subjectId", subject.id))) } });
    }
    data["subjects"] = allSubjects;
    return settingsPage(exchange, "classes", "settings/classes", data);
}

// A dialog of the section: shown again with the refusal under it, or closed by reloading the section.
template <class Action> Response dialogAction(Exchange& exchange, const std::string& view, Json data, Action action)
{
    try {
        // The action returns the success notice and the address to go to.
        auto [notice, address] = action();
        exchange.notify(notice, Tone::Success);
        return goTo(exchange.request, address);
    } catch (const PermissionError&) {
        throw;
    } catch (const UserError& refused) {
        data["error"] = refused.what();
        return exchange.fragment(view, data);
    }
}

// A deletion asks first, unless a rule keeps the record: then a warning and nothing else.
Response confirmOrWarn(Exchange& exchange, const std::optional<std::string>& blocker, Json confirm)
{
    // A 204 with no body leaves the page unchanged; only the warning notice reaches the user.
    if (blocker) {
        exchange.notify(*blocker, Tone::Warning);
        Response response;
        response.status = 204;
        return response;
    }
    return exchange.fragment("settings/confirm", confirm);
}

// Form data for a class: the cycle list marks input.cycle, and the teacher list keeps the current
// main teacher even when inactive.
Json classForm(Reader& reader, const std::string& action, const std::string& title, const ClassInput& input)
{
    Json cycles = Json::array();
    for (const auto& cycle : moranda::cycles())
        cycles.push_back({ { "key", cycle.key }, { "label", cycle.label }, { "selected", cycle.key == input.cycle } });
    return { { "action", action }, { "title", title }, { "name", input.name }, { "level", input.level }, { "cycles", cycles },
        { "order", std::to_string(input.order) }, { "room", input.room }, { "teachers", teacherOptions(reader, input.mainTeacherId) } };
}

// Values are given in ClassInput's member order; the order is parsed by orderField, so bad text
// becomes 0.
ClassInput classInput(const Request& form)
{
    return { form.formValue("nom"), form.formValue("niveau"), form.formValue("cycle"), orderField(form.formValue("ordre")),
        optionalField(form.formValue("titulaire")), form.formValue("salle") };
}

Json subjectForm(const std::string& action, const std::string& title, const SubjectInput& input)
{
    return { { "action", action }, { "title", title }, { "name", input.name }, { "short", input.shortName },
        { "order", std::to_string(input.order) }, { "single", input.singleGrade } };
}

// The single-grade box counts as checked only when its value is exactly "1".
SubjectInput subjectInput(const Request& form)
{
    return { form.formValue("nom"), form.formValue("abreviation"), orderField(form.formValue("ordre")), form.formValue("note_unique") == "1" };
}

}

SettingsSection classesSection()
{
    return { "classes", "Classes & matières", {}, { "pedagogy.edit" }, {}, {}, classesPage };
}

namespace {

Response newClassDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto yearId = yearOf(exchange, reader);
    ClassInput input;
    // A new class starts with the order suggested for that year.
    input.order = defaultClassOrder(reader, yearId);
    // The action address carries the year, so the post resolves the same year through yearOf.
    return exchange.fragment("settings/class_form", classForm(reader, "/parametres/classes/nouvelle?annee=" + text::urlEncode(yearId), "Nouvelle classe", input));
}

Response postNewClass(Exchange& exchange)
{
    auto input = classInput(exchange.request);
    ReadTx reader(exchange.app.store());
    auto yearId = yearOf(exchange, reader);
    // The form is built from the posted input, so a refusal shows what was typed.
    return dialogAction(exchange, "settings/class_form", classForm(reader, "/parametres/classes/nouvelle?annee=" + text::urlEncode(yearId), "Nouvelle classe", input), [&] {
        auto context = exchange.context();
        auto saved = createClass(context, yearId, input);
        return std::pair { saved.notice, sectionAddress(yearId, saved.id) };
    });
}

Response editClassDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto schoolClass = requireRecord<SchoolClass>(reader, exchange.params.at("id"), "Classe introuvable.");
    // Order gets +1 to match the one-based form, and a missing room becomes an empty field.
    ClassInput input { schoolClass.name, schoolClass.level, schoolClass.cycle, schoolClass.order + 1, schoolClass.mainTeacherId, schoolClass.room.value_or("") };
    auto form = classForm(reader, "/parametres/classes/" + schoolClass.id + "/modifier", "Modifier " + schoolClass.name, input);
    // Only the edit form links to the record's history.
    form["history"] = "/historique/classes/" + schoolClass.id;
    return exchange.fragment("settings/class_form", form);
}

Response postClassEdit(Exchange& exchange)
{
    auto input = classInput(exchange.request);
    ReadTx reader(exchange.app.store());
    auto schoolClass = requireRecord<SchoolClass>(reader, exchange.params.at("id"), "Classe introuvable.");
    return dialogAction(exchange, "settings/class_form",
        classForm(reader, "/parametres/classes/" + schoolClass.id + "/modifier", "Modifier " + schoolClass.name, input), [&] {
            auto context = exchange.context();
            auto saved = updateClass(context, schoolClass.id, input);
            // Goes back to the class's own year with the saved class selected.
            return std::pair { saved.notice, sectionAddress(schoolClass.yearId, saved.id) };
        });
}

Response deleteClassDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto schoolClass = requireRecord<SchoolClass>(reader, exchange.params.at("id"), "Classe introuvable.");
    return confirmOrWarn(exchange, classDeletionBlocker(reader, schoolClass),
        { { "title", "Supprimer la classe " + schoolClass.name + " ?" }, { "text", "Cette opération est enregistrée dans le journal." },
            { "action", "/parametres/classes/" + schoolClass.id + "/supprimer" }, { "button", "Supprimer" } });
}

Response postClassDeletion(Exchange& exchange)
{
    // The year is read before deleting because the class record is gone afterwards; the braces
    // close the ReadTx before the context is taken for the write.
    std::string yearId;
    {
        ReadTx reader(exchange.app.store());
        yearId = requireRecord<SchoolClass>(reader, exchange.params.at("id"), "Classe introuvable.").yearId;
    }
    auto context = exchange.context();
    exchange.notify(deleteClass(context, exchange.params.at("id")), Tone::Success);
    // No classe parameter, so the page selects the first remaining class.
    return goTo(exchange.request, sectionAddress(yearId, {}));
}

Response addClassSubjectDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto schoolClass = requireRecord<SchoolClass>(reader, exchange.params.at("id"), "Classe introuvable.");
    // Subjects already on the class are left out of the choice; "none" is true once every subject
    // is taken.
    std::set<std::string> taught;
    for (const auto& row : classSubjectsOf(reader, schoolClass.id))
        taught.insert(row.subject.id);
    Json subjects = Json::array();
    for (const auto& subject : subjectsInOrder(reader)) {
        if (!taught.contains(subject.id))
            subjects.push_back({ { "id", subject.id }, { "name", subject.name } });
    }
    return exchange.fragment("settings/class_subject_add", { { "id", schoolClass.id }, { "name", schoolClass.name },
        { "subjects", subjects }, { "none", subjects.empty() }, { "coefficient", "1" }, { "teachers", teacherOptions(reader, std::nullopt) } });
}

Response postClassSubject(Exchange& exchange)
{
    const auto& form = exchange.request;
    ReadTx reader(exchange.app.store());
    auto schoolClass = requireRecord<SchoolClass>(reader, exchange.params.at("id"), "Classe introuvable.");
    Json data = { { "id", schoolClass.id }, { "name", schoolClass.name }, { "coefficient", form.formValue("coefficient") },
        { "teachers", teacherOptions(reader, optionalField(form.formValue("enseignant"))) } };
    // On a refused post the list holds every subject, not only the untaught ones, with the posted
    // one marked selected.
    Json subjects = Json::array();
    for (const auto& subject : subjectsInOrder(reader))
        subjects.push_back({ { "id", subject.id }, { "name", subject.name }, { "selected", subject.id == form.formValue("matiere") } });
    data["subjects"] = subjects;
    return dialogAction(exchange, "settings/class_subject_add", data, [&] {
        // An empty choice is refused before anything is written.
        if (form.formValue("matiere").empty())
            throw UserError("Choisissez une matière.");
        auto text = form.formValue("coefficient");
        // One or two digits only: "12" gives 12, while "100", "" and "x" give 0, which
        // addClassSubject then receives.
        auto coefficient = text.size() <= 2 && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos ? std::stoll(text) : 0;
        auto context = exchange.context();
        auto notice = addClassSubject(context, schoolClass.id, form.formValue("matiere"), coefficient, optionalField(form.formValue("enseignant")));
        return std::pair { notice, sectionAddress(schoolClass.yearId, schoolClass.id) };
    });
}

Response postCoefficient(Exchange& exchange)
{
    // The coefficient is written first and the row is read afterwards, so the fragment shows the
    // stored value. This handler does not use dialogAction, so a UserError from updateCoefficient
    // propagates out of it.
    auto context = exchange.context();
    updateCoefficient(context, exchange.params.at("id"), exchange.request.formValue("coefficient"));
    ReadTx reader(exchange.app.store());
    auto row = requireRecord<ClassSubject>(reader, exchange.params.at("id"), "Matière de la classe introuvable.");
    auto subject = getRecord<Subject>(reader, row.subjectId);
    return exchange.fragment("settings/coefficient", { { "id", row.id }, { "coefficient", std::to_string(row.coefficient) },
        { "name", subject ? subject->name : std::string() }, { "canEdit", true } });
}

Response postTeacher(Exchange& exchange)
{
    auto context = exchange.context();
    // An empty choice clears the teacher; the 204 leaves the select as the user set it.
    exchange.notify(setClassSubjectTeacher(context, exchange.params.at("id"), optionalField(exchange.request.formValue("enseignant"))), Tone::Success);
    Response response;
    response.status = 204;
    return response;
}

Response removeClassSubjectDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto row = requireRecord<ClassSubject>(reader, exchange.params.at("id"), "Matière de la classe introuvable.");
    return confirmOrWarn(exchange, classSubjectRemovalBlocker(reader, row),
        { { "title", "Retirer cette matière de la classe ?" }, { "text", "Cette opération est enregistrée dans le journal." },
            { "action", "/parametres/classes/matiere/" + row.id + "/retirer" }, { "button", "Retirer" } });
}

Response postClassSubjectRemoval(Exchange& exchange)
{
    // As with class deletion, the return address is computed while the row and class still exist.
    std::string address;
    {
        ReadTx reader(exchange.app.store());
        auto row = requireRecord<ClassSubject>(reader, exchange.params.at("id"), "Matière de la classe introuvable.");
        auto schoolClass = requireRecord<SchoolClass>(reader, row.classId, "Classe introuvable.");
        address = sectionAddress(schoolClass.yearId, schoolClass.id);
    }
    auto context = exchange.context();
    exchange.notify(removeClassSubject(context, exchange.params.at("id")), Tone::Success);
    return goTo(exchange.request, address);
}

Response newSubjectDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    SubjectInput input;
    input.order = defaultSubjectOrder(reader);
    return exchange.fragment("settings/subject_form", subjectForm("/parametres/matieres/nouvelle", "Nouvelle matière", input));
}

Response postNewSubject(Exchange& exchange)
{
    auto input = subjectInput(exchange.request);
    return dialogAction(exchange, "settings/subject_form", subjectForm("/parametres/matieres/nouvelle", "Nouvelle matière", input), [&] {
        auto context = exchange.context();
        // Subject changes return to the request's current page rather than to a section address.
        return std::pair { createSubject(context, input).notice, currentPage(exchange.request) };
    });
}

Response editSubjectDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto subject = requireRecord<Subject>(reader, exchange.params.at("id"), "Matière introuvable.");
    SubjectInput input { subject.name, subject.shortName, subject.order + 1, subject.singleGrade.value_or(false) };
    auto form = subjectForm("/parametres/matieres/" + subject.id + "/modifier", "Modifier " + subject.name, input);
    form["history"] = "/historique/subjects/" + subject.id;
    return exchange.fragment("settings/subject_form", form);
}

Response postSubjectEdit(Exchange& exchange)
{
    auto input = subjectInput(exchange.request);
    const auto& id = exchange.params.at("id");
    // Unlike the class edit form, the title uses the posted name.
    return dialogAction(exchange, "settings/subject_form", subjectForm("/parametres/matieres/" + id + "/modifier", "Modifier " + input.name, input), [&] {
        auto context = exchange.context();
        return std::pair { updateSubject(context, id, input).notice, currentPage(exchange.request) };
    });
}

Response deleteSubjectDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto subject = requireRecord<Subject>(reader, exchange.params.at("id"), "Matière introuvable.");
    return confirmOrWarn(exchange, subjectDeletionBlocker(reader, subject),
        { { "title", "Supprimer la matière " + subject.name + " ?" }, { "text", "Cette opération est enregistrée dans le journal." },
            { "action", "/parametres/matieres/" + subject.id + "/supprimer" }, { "button", "Supprimer" } });
}

Response postSubjectDeletion(Exchange& exchange)
{
    auto context = exchange.context();
    exchange.notify(deleteSubject(context, exchange.params.at("id")), Tone::Success);
    return goTo(exchange.request, currentPage(exchange.request));
}

}

void addClassesRoutes(Router& router)
{
    // Every route below is registered with the single "settings.view" entry.
    const std::vector<std::string> see { "settings.view" };

    router.get("/parametres/classes/nouvelle", see, newClassDialog);
    router.post("/parametres/classes/nouvelle", see, postNewClass);
    router.get("/parametres/classes/:id/modifier", see, editClassDialog);
    router.post("/parametres/classes/:id/modifier", see, postClassEdit);
    router.get("/parametres/classes/:id/supprimer", see, deleteClassDialog);
    router.post("/parametres/classes/:id/supprimer", see, postClassDeletion);

    router.get("/parametres/classes/:id/matieres/ajouter", see, addClassSubjectDialog);
    router.post("/parametres/classes/:id/matieres/ajouter", see, postClassSubject);
    router.post("/parametres/classes/matiere/:id/coefficient", see, postCoefficient);
    router.post("/parametres/classes/matiere/:id/enseignant", see, postTeacher);
    router.get("/parametres/classes/matiere/:id/retirer", see, removeClassSubjectDialog);
    router.post("/parametres/classes/matiere/:id/retirer", see, postClassSubjectRemoval);

    router.get("/parametres/matieres/nouvelle", see, newSubjectDialog);
    router.post("/parametres/matieres/nouvelle", see, postNewSubject);
    router.get("/parametres/matieres/:id/modifier", see, editSubjectDialog);
    router.post("/parametres/matieres/:id/modifier", see, postSubjectEdit);
    router.get("/parametres/matieres/:id/supprimer", see, deleteSubjectDialog);
    router.post("/parametres/matieres/:id/supprimer", see, postSubjectDeletion);
}

}
