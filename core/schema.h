#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Random;
namespace sql {
    class Database;
}

inline constexpr int kSchemaVersion = 21;

// How a table's records are keyed: by a text field, by a number the store assigns, or by a tuple of fields.
enum class KeyKind { Text, Sequence, Compound };

// One secondary index in the store's notation: "field", "&field" (unique), "*field" (one entry per element
// of a list) or "[a+b+c]" (compound, queried with an exact tuple). It exists from version `from` up to, but
// not including, `until` (0 = still present).
struct IndexDef {
    std::string notation;
    int from = 1;
    int until = 0;

    bool unique() const { return notation.starts_with('&'); }
    bool multiValued() const { return notation.starts_with('*'); }
    bool compound() const { return notation.starts_with('['); }
    std::vector<std::string> fields() const;
};

struct TableDef {
    std::string name;
    KeyKind keyKind = KeyKind::Text;
    std::vector<std::string> keyFields;
    int from = 1;
    bool synchronised = true;
    std::vector<IndexDef> indexes;
    // Fields holding raw bytes, kept in their own column rather than in the JSON document.
    std::vector<std::string> binaryFields;

    bool hasIndexOn(std::string_view field) const;
};

// Every table of the current version, synchronised ones first in the order used wherever all are walked.
const std::vector<TableDef>& allTables();
const TableDef& tableDef(std::string_view name);
bool isKnownTable(std::string_view name);
const std::vector<std::string>& synchronisedTables();
bool isAppendOnly(std::string_view table);
bool isNoDelete(std::string_view table);
// Tables whose changes the cloud copy follows: every table but the local-only ones.
bool isCloudTracked(std::string_view table);

// Brings a database from version `from` to version `to`: tables, generated columns, indexes and the data
// steps of versions 13 and 17. Runs inside the caller's transaction.
void upgradeSchema(sql::Database& db, int from, int to, Random& random);

// Names used in SQL for a table's generated column of a field and for a multi-valued index's side table.
std::string sideTableName(std::string_view table, std::string_view field);

}
