/*
 * Builds the audit journal page of the settings. It reads the kind, user, date and page filters
 * from the query string and asks auditJournal for the matching rows under a read transaction. It
 * then turns the kinds, users and rows into the template's JSON. journalAddress rebuilds the query
 * string for the previous and next links, so paging keeps the same filters. The result is drawn
 * inside the settings frame through settingsPage under the "historique" slug.
 */
#include "ui/settings/journal_section.h"

#include "core/history.h"
#include "core/store.h"
#include "core/text.h"
#include "ui/components/date_input.h"

namespace moranda::ui {

namespace {

// The address of the journal with the filters, and the page when beyond the first.
std::string journalAddress(const JournalFilter& filter, std::int64_t page)
{
    // Only non-empty values are appended, URL-encoded. The first one gets "?" and later ones "&",
    // so with no filter on page 1 the address is the bare path.
    std::string query;
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty())
            query += (query.empty() ? "?" : "&") + std::string(name) + "=" + text::urlEncode(value);
    };
    // The default kind "all" is left out of the address, as is page 1. For example, kind "all",
    // user "admin" and page 2 give "/parametres/historique?utilisateur=admin&page=2".
    add("type", filter.kind == "all" ? std::string() : filter.kind);
    add("utilisateur", filter.userName);
    add("du", filter.from);
    add("au", filter.to);
    add("page", page > 1 ? std::to_string(page) : std::string());
    return "/parametres/historique" + query;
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
    // Page text that is empty, has a non-digit or is longer than 6 characters falls back to 1. The
    // length cap keeps std::stoll within range, and max turns "0" into 1. So "abc" gives 1, "0"
    // gives 1 and "12" gives 12.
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
    // The pager exists only with more than one page. "previous" is offered only after page 1 and
    // "next" only before the last page. Both links are built from the same filter, so kind, user
    // and dates survive paging.
    if (journal.pageCount > 1) {
        data["pager"] = { { "label", "Page " + std::to_string(journal.page) + " / " + std::to_string(journal.pageCount) } };
        if (journal.page > 1)
            data["pager"]["previous"] = journalAddress(filter, journal.page - 1);
        if (journal.page < journal.pageCount)
            data["pager"]["next"] = journalAddress(filter, journal.page + 1);
    }
    return settingsPage(exchange, "historique", "settings/journal", data);
}

}
