#include "ui/audit/audit_screens.h"

#include "core/text.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/history.h"
#include "core/outside_json.h"
#include "core/store.h"
#include "core/typed.h"
#include "ui/components/date_input.h"
#include "ui/settings/settings.h"
#include "ui/shell/shell.h"
#include "ui/students/student_screens.h"

namespace moranda::ui {

namespace {

// The address of the journal with the filters, and the page when beyond the first.
std::string journalAddress(const JournalFilter& filter, std::int64_t page)
{
    std::string query;
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty())
            query += (query.empty() ? "?" : "&") + std::string(name) + "=" + text::urlEncode(value);
    };
    add("type", filter.kind == "all" ? std::string() : filter.kind);
    add("utilisateur", filter.userName);
    add("du", filter.from);
    add("au", filter.to);
    add("page", page > 1 ? std::to_string(page) : std::string());
    return "/parametres/historique" + query;
}

// The record's title in the history dialog: staff by civility and last name, students by their display
// name, classes and subjects by their name.
std::string recordTitle(const std::string& table, const Json& record)
{
    if (table == "users")
        return fmt::formalName(record.value("civility", ""), record.value("lastName", ""));
    if (table == "students")
        return fmt::displayName(record.value("lastName", ""), record.value("firstName", ""));
    return record.value("name", record.value("label", std::string("Fiche")));
}

Json member(const Json& record, const std::string& field)
{
    auto it = record.find(field);
    return it == record.end() ? Json() : *it;
}

}

Response journalSection(Exchange& exchange)
{
    const auto& request = exchange.request;
    JournalFilter filter;
    filter.kind = request.queryValue("type").empty() ? "all" : request.queryValue("type");
    filter.userName = request.queryValue("utilisateur");
    filter.from = queryDate(request, "du");
    filter.to = queryDate(request, "au");
    auto pageText = request.queryValue("page");
    filter.page = pageText.empty() || pageText.find_first_not_of("0123456789") != std::string::npos || pageText.size() > 6
        ? 1
        : std::max<std::int64_t>(1, std::stoll(pageText));

    ReadTx reader(exchange.app.store());
    auto journal = auditJournal(reader, filter);

    Json kinds = Json::array();
    for (const auto& kind : journalKinds())
        kinds.push_back({ { "key", kind.key }, { "label", kind.label }, { "selected", kind.key == filter.kind } });
    Json users = Json::array();
    for (const auto& name : journal.userNames)
        users.push_back({ { "name", name }, { "selected", name == filter.userName } });
    Json rows = Json::array();
    for (const auto& row : journal.rows) {
        Json details = Json::array();
        for (const auto& detail : row.details)
            details.push_back({ { "label", detail.label }, { "old", detail.oldValue }, { "new", detail.newValue } });
        rows.push_back({ { "when", row.when }, { "user", row.userName }, { "summary", row.summary },
            { "hasDetails", row.hasDetails }, { "details", details }, { "before", row.beforeText },
            { "after", row.afterText }, { "message", row.detailsMessage } });
    }
    Json data = { { "kinds", kinds }, { "users", users }, { "from", dateInput("du", filter.from) }, { "to", dateInput("au", filter.to) },
        { "countTitle", journal.countTitle }, { "rows", rows }, { "empty", journal.rows.empty() },
        { "live", liveRegion(request, "journal", { "audit" }) } };
    if (journal.pageCount > 1) {
        data["pager"] = { { "label", "Page " + std::to_string(journal.page) + " / " + std::to_string(journal.pageCount) } };
        if (journal.page > 1)
            data["pager"]["previous"] = journalAddress(filter, journal.page - 1);
        if (journal.page < journal.pageCount)
            data["pager"]["next"] = journalAddress(filter, journal.page + 1);
    }
    return settingsPage(exchange, "historique", "audit/journal", data);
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
    bool mayRestore = (role == Role::Directeur || role == Role::Admin) && hasHistoryRestorer(table);

    Json list = Json::array();
    for (const auto& entry : entries) {
        Json changes = Json::array();
        for (const auto& change : entry.changes) {
            auto current = member(*record, change.field);
            auto restorable = [&](const Json& value) {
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
    if (exchange.request.fromHtmx() && exchange.request.header("hx-target") == "dialogue")
        return exchange.fragment("audit/history_dialog", data);
    return exchange.page(Page { .title = title, .view = "audit/history", .data = data });
}

}

void addHistoryRoutes(Router& router)
{
    for (const auto& [table, access] : historyTables()) {
        std::string name = table;
        router.get("/historique/" + name + "/:id", access,
            [name](Exchange& exchange) { return recordHistoryScreen(exchange, name); });
        router.post("/historique/" + name + "/:id/restaurer", access, [name](Exchange& exchange) {
            auto value = parseOutsideJson(exchange.request.formValue("valeur"));
            if (value.is_discarded())
                throw UserError("Valeur à restaurer illisible.");
            auto context = exchange.context();
            restoreHistoryValue(context, name, exchange.params.at("id"), exchange.request.formValue("champ"), value);
            exchange.notify("Valeur restaurée.", Tone::Success);
            return Response::redirect(currentPage(exchange.request));
        });
    }
}

}
