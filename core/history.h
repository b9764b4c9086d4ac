#pragma once

#include "core/json.h"
#include "core/write_path.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;

// One changed value in the history of a record.
struct HistoryChange {
    std::string field;
    std::string label;
    std::string oldValue;
    std::string newValue;
    // The raw values, for "Restaurer cette valeur"; null when unknown.
    Json oldRaw;
    Json newRaw;
    // For changes received from the server: " — user, workstation, instant" after each value.
    std::string oldDetail;
    std::string newDetail;
};

struct HistoryEntry {
    std::string auditId;
    // "DD/MM/YYYY à HH:MM · user · workstation"
    std::string heading;
    std::string summary;
    std::vector<HistoryChange> changes;
};

// Fields the history, the journal and the conflict cards never show nor restore: secrets, metadata stamps,
// identifiers and keys computed from other fields.
bool isHiddenHistoryField(const std::string& field);

// The French words of a table's stored codes ("inscrit" → "Inscrit"), given by the subsystem that owns the
// codes. The function returns the code itself when it does not know it.
using CodeLabeller = std::function<std::string(const std::string& code)>;
void registerFieldCodes(const std::string& table, const std::string& field, CodeLabeller labeller);

// One field of a record as people read it: the label of the forms and the value as the screens show it.
struct FieldDisplay {
    std::string label;
    std::string value;
};
// `table` is the record's table or the entity of an audit entry ("student" for `students`). Identifiers of
// classes, years, subjects, periods, students and staff become their names, codes their French words, dates
// DD/MM/YYYY, instants "DD/MM/YYYY à HH:MM", telephone numbers and amounts their usual form; absent or empty
// values "—". None for a field that is never shown.
std::optional<FieldDisplay> displayField(Reader& reader, const std::string& table, const std::string& field,
    const Json& value);
// The label alone, for a field whose value is not shown.
std::string fieldLabel(const std::string& table, const std::string& field);

// The audit entries of one record, newest first, with their changed values.
std::vector<HistoryEntry> recordHistory(Reader& reader, const std::string& recordId);

// The audit journal of the settings: filters, pages of 50, newest first.
struct JournalFilter {
    std::string kind = "all";
    std::string userName;
    std::string from;
    std::string to;
    std::int64_t page = 1;
};

struct JournalDetail {
    std::string field;
    std::string label;
    std::string oldValue;
    std::string newValue;
};

struct JournalRow {
    std::string id;
    std::string when;
    std::string userName;
    std::string summary;
    bool hasDetails = false;
    std::vector<JournalDetail> details;
    // "Avant"/"Après" texts when the values are not objects.
    std::string beforeText;
    std::string afterText;
    // "Aucune différence." or "Aucun détail enregistré pour cette action." when there is nothing to list.
    std::string detailsMessage;
};

struct JournalPage {
    std::int64_t total = 0;
    std::int64_t page = 1;
    std::int64_t pageCount = 1;
    std::string countTitle;
    std::vector<std::string> userNames;
    std::vector<JournalRow> rows;
};

struct JournalKind {
    std::string key;
    std::string label;
    std::vector<std::string> prefixes;
};
const std::vector<JournalKind>& journalKinds();
JournalPage auditJournal(Reader& reader, const JournalFilter& filter);

// Restoring a value is done by the operation that owns the table, with its own permission and checks, so the
// history is never a way around them. It receives the audit description to write with the change.
using HistoryRestorer = std::function<void(Context& ctx, const std::string& id, const std::string& field,
    const Json& value, const AuditDescription& audit)>;
void registerHistoryRestorer(const std::string& table, HistoryRestorer restorer);
// Whether values of the table can be restored at all (its owning operation registered a restorer).
bool hasHistoryRestorer(const std::string& table);
void restoreHistoryValue(Context& ctx, const std::string& table, const std::string& id, const std::string& field,
    const Json& value);

}
