/*
 * Renders the student list for the current school year: the query string is parsed into filters, a
 * sort and a page, the cached rows of the classes offered to the current user are filtered and
 * sorted, and one page of them becomes table rows. Counts per filter option, removable filter
 * chips, the sort headings and the pager all rebuild links through ListAddress::with, so each link
 * keeps the other parameters. Three empty states are told apart: no student at all, a search with
 * no match, which offers similar names, and other filters with no match.
 */
#include "ui/students/student_screens.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/phone.h"
#include "core/session.h"
#include "core/store.h"
#include "core/text.h"
#include "structure/context.h"
#include "students/student_list.h"
#include "students/student_row_cache.h"
#include "students/students.h"

#include <algorithm>
#include <set>

namespace moranda::ui {

namespace {

// The allowed page sizes; the default of 25 is left out of links.
constexpr std::array kPageSizes { 25, 50, 100 };
// The only sort keys the address may name.
constexpr std::array kSortKeys { "matricule", "eleve", "classe", "inscription" };

// The list as the address asks for it; anything not understood is left out.
struct ListAddress {
    StudentFilters filters;
    // Default sort is by student name, ascending, on page 1 with 25 rows.
    std::string sortKey = "eleve";
    bool descending = false;
    int pageSize = 25;
    std::int64_t page = 1;

    std::string sortText() const { return sortKey + (descending ? ":desc" : ":asc"); }

    // The address of the list with some parameters changed; empty values are left out.
    std::string with(std::initializer_list<std::pair<const char*, std::string>> changes, bool keepPage = false) const
    {
        // Defaults are blanked so they drop out of the link: the sort "eleve:asc", size 25, and
        // page 1; the page is also dropped unless keepPage is set, so a changed filter or sort
        // starts again at page 1.
        std::vector<std::pair<std::string, std::string>> parts { { "q", filters.query }, { "classe", filters.classId },
            { "statut", filters.status ? std::string(storedText(*filters.status)) : std::string() }, { "sexe", filters.sex }, { "photo", filters.photo },
            { "tri", sortText() == "eleve:asc" ? std::string() : sortText() },
            { "taille", pageSize == 25 ? std::string() : std::to_string(pageSize) },
            { "page", keepPage && page > 1 ? std::to_string(page) : std::string() } };
        // Each change replaces the part of the same name; an empty value removes that parameter.
        for (const auto& [name, value] : changes) {
            auto part = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == name; });
            part->second = value;
        }
        std::string address = "/eleves";
        char separator = '?';
        // Parameters come out in a fixed order, the first after '?' and the rest after '&': a
        // search "ba" with 50 per page gives "/eleves?q=ba&taille=50".
        for (const auto& [name, value] : parts) {
            if (value.empty())
                continue;
            address += separator + name + "=" + text::urlEncode(value);
            separator = '&';
        }
        return address;
    }
};

ListAddress readAddress(const Request& request, const std::vector<SchoolClass>& classes)
{
    ListAddress address;
    address.filters.query = text::trim(request.queryValue("q"));
    auto classId = request.queryValue("classe");
    // A class outside those offered to the user is ignored rather than filtering to nothing.
    if (std::any_of(classes.begin(), classes.end(), [&](const SchoolClass& c) { return c.id == classId; }))
        address.filters.classId = classId;
    address.filters.status = parseTerm<StudentStatus>(request.queryValue("statut"));
    auto sex = request.queryValue("sexe");
    if (sex == "F" || sex == "M")
        address.filters.sex = sex;
    auto photo = request.queryValue("photo");
    if (photo == "avec" || photo == "sans")
        address.filters.photo = photo;
    // "classe:desc" sorts by class descending, "classe" alone ascending, and an unknown key keeps
    // the default sort.
    auto sort = request.queryValue("tri");
    auto colon = sort.find(':');
    auto key = sort.substr(0, colon);
    if (std::find(kSortKeys.begin(), kSortKeys.end(), key) != kSortKeys.end()) {
        address.sortKey = key;
        address.descending = colon != std::string::npos && sort.substr(colon + 1) == "desc";
    }
    auto size = request.queryValue("taille");
    // The size must match one of the allowed values exactly; anything else keeps 25.
    for (int choice : kPageSizes)
        if (size == std::to_string(choice))
            address.pageSize = choice;
    auto page = request.queryValue("page");
    // At most six digits, at least page 1; a page past the end is clamped in studentList once the
    // total is known.
    if (!page.empty() && page.size() < 7 && page.find_first_not_of("0123456789") == std::string::npos)
        address.page = std::max<std::int64_t>(1, std::stoll(page));
    return address;
}

std::string countText(const std::map<std::string, std::int64_t>& counts, const std::string& key)
{
    auto found = counts.find(key);
    // A key with no count shows as "(0)".
    return " (" + std::to_string(found == counts.end() ? 0 : found->second) + ")";
}

Json option(const std::string& value, const std::string& label, bool selected)
{
    return { { "value", value }, { "label", label }, { "selected", selected } };
}

// A column heading that sorts the list by its key, the other way round when it already does.
Json sortHeading(const ListAddress& address, const std::string& key, const std::string& label)
{
    // A heading not in use sorts ascending; the active one flips its direction.
    bool active = address.sortKey == key;
    bool nextDescending = active && !address.descending;
    return { { "label", label }, { "address", address.with({ { "tri", key + (nextDescending ? ":desc" : ":asc") } }) },
        { "sort", active ? (address.descending ? "descending" : "ascending") : "none" } };
}

Json rowData(const StudentRow& row, const std::string& today, bool canEdit, bool canArchive)
{
    const auto& student = row.student;
    auto line = identityLine(student, today);
    // The status is added to the line only when it is not Inscrit.
    if (student.status != StudentStatus::Inscrit)
        line += " · " + studentStatusLabel(student.status);
    bool archived = student.status == StudentStatus::Archive;
    // Archive and reinstate are mutually exclusive, chosen by whether the student is archived.
    return { { "id", student.id }, { "matricule", student.matricule }, { "name", row.displayName },
        { "initials", initials(student) }, { "line", line }, { "className", row.className.empty() ? "—" : row.className },
        { "guardian", student.guardianName.empty() ? "—" : student.guardianName },
        { "phone", student.guardianPhone.empty() ? "Aucun numéro" : formatPhone(student.guardianPhone) },
        { "edit", canEdit }, { "archive", canArchive && !archived }, { "reinstate", canArchive && archived } };
}

Response studentList(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    auto today = exchange.app.clock().today();
    auto context = periodContext(reader, exchange.app.localEntries(), today);
    auto actor = exchange.app.session().actor();
    std::vector<SchoolClass> classes;
    // Stays an empty list when there is no current year; otherwise the rows come from the shared
    // cache for that year's offered classes.
    auto kept = std::make_shared<const std::vector<StudentRow>>();
    if (context.year) {
        classes = classesOffered(reader, actor, context.year->id);
        kept = exchange.app.studentRows().rows(context.year->id, classes);
    }
    const auto& rows = *kept;
    // Read after the classes are known, so a class filter can be checked against them.
    auto address = readAddress(exchange.request, classes);
    const auto& filters = address.filters;
    auto counts = filterCounts(rows, filters);
    auto shown = shownRows(rows, filters, address.sortKey, address.descending);

    auto total = static_cast<std::int64_t>(shown.size());
    // Total 0 still gives one page; 51 rows at 25 per page give 3 pages, and a requested page 5
    // becomes page 3, showing rows 51 to 51.
    auto pages = std::max<std::int64_t>(1, (total + address.pageSize - 1) / address.pageSize);
    address.page = std::min(address.page, pages);
    auto first = (address.page - 1) * address.pageSize;
    auto last = std::min(total, first + address.pageSize);

    bool canEdit = exchange.can("students.edit");
    bool canArchive = exchange.can("students.archive");
    Json tableRows = Json::array();
    for (auto i = first; i < last; ++i)
        tableRows.push_back(rowData(*shown[static_cast<std::size_t>(i)], today, canEdit, canArchive));

    Json classOptions = Json::array();
    std::string className;
    for (const auto& schoolClass : classes) {
        bool chosen = schoolClass.id == filters.classId;
        if (chosen)
            className = schoolClass.name;
        // The chosen class's name is kept for its chip and for the no-match message.
        classOptions.push_back(option(schoolClass.id, schoolClass.name + countText(counts.classes, schoolClass.id), chosen));
    }
    Json statusOptions = Json::array();
    for (const auto& status : vocabulary(StudentStatus {})) {
        std::string key(status.key);
        statusOptions.push_back(option(key, std::string(status.label) + countText(counts.statuses, key), filters.status == status.value));
    }
    Json sexOptions = Json::array({ option("F", "Fille" + countText(counts.sexes, "F"), filters.sex == "F"),
        option("M", "Garçon" + countText(counts.sexes, "M"), filters.sex == "M") });
    Json photoOptions = Json::array({ option("avec", "Avec photo" + countText(counts.photos, "avec"), filters.photo == "avec"),
        option("sans", "Sans photo" + countText(counts.photos, "sans"), filters.photo == "sans") });

    Json chips = Json::array();
    // Each chip links to the same list with its own parameter removed; the search itself gets no
    // chip.
    auto chip = [&](const std::string& label, const char* parameter) {
        chips.push_back({ { "label", label }, { "address", address.with({ { parameter, "" } }) } });
    };
    if (!filters.classId.empty())
        chip("Classe : " + className, "classe");
    if (filters.status)
        chip(studentStatusLabel(*filters.status), "statut");
    if (!filters.sex.empty())
        chip(sexLabel(filters.sex), "sexe");
    if (!filters.photo.empty())
        chip(filters.photo == "avec" ? "Avec photo" : "Sans photo", "photo");
    bool filtered = !chips.empty();

    Json sizes = Json::array();
    for (int size : kPageSizes)
        sizes.push_back(option(std::to_string(size), std::to_string(size) + " par page", size == address.pageSize));

    // The headline count covers every non-archived row, ignoring filters.
    auto nonArchived = std::count_if(rows.begin(), rows.end(), [](const StudentRow& row) { return row.student.status != StudentStatus::Archive; });
    // Only the matricule and class sorts count as a sort by column.
    bool columnSort = address.sortKey != "eleve" && address.sortKey != "inscription";
    Json data = { { "count", std::to_string(nonArchived) }, { "canEdit", canEdit }, { "query", filters.query },
        { "classes", classOptions }, { "statuses", statusOptions }, { "sexes", sexOptions }, { "photos", photoOptions },
        { "sizes", sizes }, { "sort", address.sortText() },
        { "alphabetical", address.sortText() == "eleve:asc" }, { "enrolment", address.sortText() == "inscription:asc" },
        { "columnSort", columnSort }, { "chips", chips }, { "filtered", filtered },
        { "resetAddress", "/eleves" + std::string(filters.query.empty() ? "" : "?q=" + text::urlEncode(filters.query)) },
        { "matriculeHeading", sortHeading(address, "matricule", "Matricule") },
        { "studentHeading", sortHeading(address, "eleve", "Élève") },
        { "classHeading", sortHeading(address, "classe", "Classe") },
        { "rows", tableRows }, { "hasRows", !tableRows.empty() },
        { "live", liveRegion(exchange.request, "eleves-liste", { "students", "classes" }) } };

    // No rows at all, a search that matches nothing, and other filters that match nothing get
    // different messages.
    if (rows.empty()) {
        data["noStudent"] = true;
    } else if (shown.empty() && !filters.query.empty()) {
        // Similar names are suggested only among non-archived students, each linking to a search
        // for that name.
        std::vector<Student> candidates;
        for (const auto& row : rows)
            if (row.student.status != StudentStatus::Archive)
                candidates.push_back(row.student);
        Json suggestions = Json::array();
        for (const auto& student : suggestSimilarNames(candidates, filters.query)) {
            auto name = displayName(student);
            suggestions.push_back({ { "name", name }, { "address", address.with({ { "q", name } }) } });
        }
        data["noMatch"] = { { "query", filters.query }, { "suggestions", suggestions }, { "hasSuggestions", !suggestions.empty() },
            { "className", className }, { "everywhere", address.with({ { "classe", "" } }) },
            { "clearSearch", address.with({ { "q", "" } }) } };
    } else if (shown.empty()) {
        data["noFilterMatch"] = true;
    }
    // Shown only when something matches; page 2 of 51 rows at 25 per page reads "26–50 sur 51".
    if (total > 0) {
        data["pager"] = { { "text", std::to_string(first + 1) + "–" + std::to_string(last) + " sur " + std::to_string(total) },
            { "previous", address.page > 1 ? address.with({ { "page", std::to_string(address.page - 1) } }) : "" },
            { "next", address.page < pages ? address.with({ { "page", std::to_string(address.page + 1) } }) : "" } };
    }
    return exchange.page(Page { .title = "Élèves", .view = "students/list", .data = data, .showContext = true });
}

}

// The list needs only "students.view"; edit and archive actions are switched per row by
// permission.
void addStudentListRoutes(Router& router)
{
    router.get("/eleves", { "students.view" }, studentList);
}

}
