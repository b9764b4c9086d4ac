/*
 * Serves the history of one record and the restoration of one past field value. For each table in
 * historyTables, addHistoryRoutes registers a GET and a restore POST under that table's access.
 * The GET reads the record and its history entries, marks the old and new values that may be
 * restored, and renders a dialog or a page. The POST parses the posted value, hands it to
 * restoreHistoryValue and redirects back.
 */
#include "ui/audit/audit_screens.h"

#include "core/errors.h"
#include "core/format.h"
#include "core/history.h"
#include "core/outside_json.h"
#include "core/store.h"
#include "core/typed.h"
#include "ui/shell/shell.h"
#include "ui/students/student_screens.h"

namespace moranda::ui {

namespace {

// The record's title in the history dialog: staff by civility and last name, students by their display
// name, classes and subjects by their name.
std::string recordTitle(const std::string& table, const Json& record)
{
    if (table == "users")
        return fmt::formalName(record.value("civility", ""), record.value("lastName", ""));
    if (table == "students")
        return fmt::displayName(record.value("lastName", ""), record.value("firstName", ""));
    // Any other table falls back to name, then label, then "Fiche".
    return record.value("name", record.value("label", std::string("Fiche")));
}

// An absent field reads as null, so it compares like a missing value against history values.
Json member(const Json& record, const std::string& field)
{
    auto it = record.find(field);
    return it == record.end() ? Json() : *it;
}

}

namespace {

// The tables whose records show a "Historique" button, each read under the permission of the screen that shows
// the record: the history says no more than the record's own page.
struct HistoryTable {
    const char* table;
    Access access;
};

const std::vector<HistoryTable>& historyTables()
{
    // Adding a table here gives it both routes under the listed access.
    static const std::vector<HistoryTable> tables {
        { "students", { "students.view" } },
        { "users", { "users.manage" } },
        { "classes", { "settings.view" } },
        { "subjects", { "settings.view" } },
    };
    return tables;
}

// The history of one record: a dialog inside a screen, or a page of its own when opened directly.
Response recordHistoryScreen(Exchange& exchange, const std::string& table)
{
    const auto& id = exchange.params.at("id");
    ReadTx reader(exchange.app.store());
    auto record = reader.get(table, id);
    // Students get their own existence and visibility checks; other tables only need the record to
    // exist.
    if (table == "students") {
        auto student = getRecord<Student>(reader, id);
        if (!student)
            return missingStudent(exchange);
        if (!seesStudent(exchange, reader, *student))
            return restrictedStudent(exchange);
    } else if (!record) {
        return notFoundScreen(exchange);
    }
    auto entries = recordHistory(reader, id);
    const auto& role = exchange.user()->role;
    // Restore buttons are offered only to Directeur or Admin, and only for tables that have a
    // restorer.
    bool mayRestore = (role == Role::Directeur || role == Role::Admin) && hasHistoryRestorer(table);

    Json list = Json::array();
    for (const auto& entry : entries) {
        Json changes = Json::array();
        for (const auto& change : entry.changes) {
            auto current = member(*record, change.field);
            auto restorable = [&](const Json& value) {
                // A value is restorable only if it is non-null, differs from the current field and
                // the field is not hidden; an old 12 against a current 12 gives no button.
                return mayRestore && !value.is_null() && value != current && !isHiddenHistoryField(change.field);
            };
            changes.push_back({ { "field", change.field }, { "label", change.label }, { "old", change.oldValue },
                { "new", change.newValue }, { "oldDetail", change.oldDetail }, { "newDetail", change.newDetail },
                { "restoreOld", restorable(change.oldRaw) ? change.oldRaw.dump() : std::string() },
                { "restoreNew", restorable(change.newRaw) ? change.newRaw.dump() : std::string() } });
        }
        list.push_back({ { "heading", entry.heading }, { "summary", entry.summary }, { "changes", changes } });
    }
    auto title = "Historique — " + recordTitle(table, *record);
    Json data = { { "title", title }, { "entries", list }, { "empty", list.empty() },
        { "action", "/historique/" + table + "/" + id + "/restaurer" } };
    // An htmx request aimed at the dialogue target gets the fragment; a direct visit gets a full
    // page.
    if (exchange.request.fromHtmx() && exchange.request.header("hx-target") == "dialogue")
        return exchange.fragment("audit/history_dialog", data);
    return exchange.page(Page { .title = title, .view = "audit/history", .data = data });
}

}

void addHistoryRoutes(Router& router)
{
    for (const auto& [table, access] : historyTables()) {
        // Copied into a std::string captured by value, so each handler owns its table name.
        std::string name = table;
        router.get("/historique/" + name + "/:id", access,
            [name](Exchange& exchange) { return recordHistoryScreen(exchange, name); });
        router.post("/historique/" + name + "/:id/restaurer", access, [name](Exchange& exchange) {
            auto value = parseOutsideJson(exchange.request.formValue("valeur"));
            // An unparsable value is refused before anything is changed.
            if (value.is_discarded())
                throw UserError("Valeur à restaurer illisible.");
            auto context = exchange.context();
            restoreHistoryValue(context, name, exchange.params.at("id"), exchange.request.formValue("champ"), value);
            exchange.notify("Valeur restaurée.", Tone::Success);
            // Returns to the page the restore was posted from.
            return Response::redirect(currentPage(exchange.request));
        });
    }
}

}
