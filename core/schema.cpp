/*
 * Declares every table of the store and moves a SQLite database from one schema version to the
 * next. Each record is a JSON text in a doc column. Plain, unique and compound indexes sit on
 * virtual generated columns that json_extract a field. A multi-valued index instead gets a side
 * table that triggers keep in step. upgradeSchema compares the tables and indexes live at each
 * version with those of the version before, drops and creates to match, runs that version's data
 * step and records the version. allTables builds the definitions once, and tablesAt's pointers are
 * compared by address, so that vector must stay in place.
 */
#include "core/schema.h"

#include "core/ids.h"
#include "core/json.h"
#include "core/sqlite.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace moranda {

namespace {

    // A table kept in step with the school server, keyed by a text id field and with no raw-byte
    // columns.
    TableDef synced(std::string name, int from, std::vector<IndexDef> indexes)
    {
        return TableDef { std::move(name), KeyKind::Text, { "id" }, from, true, std::move(indexes), {} };
    }

    // A table that stays on this workstation (synchronised false); the caller picks the key kind
    // and key fields.
    TableDef local(std::string name, KeyKind kind, std::vector<std::string> keyFields, int from,
        std::vector<IndexDef> indexes)
    {
        return TableDef { std::move(name), kind, std::move(keyFields), from, false, std::move(indexes), {} };
    }

    std::vector<TableDef> buildTables()
    {
        // Synchronised tables come before local ones, and synchronisedTables and every walk over
        // allTables keep this order. A table's number, or an index's second value, is the version
        // it appears in; an index's third value is the version it is gone from. For example,
        // payments has a unique receiptNo index for versions 1 to 12, replaced by a plain one from
        // 13.
        std::vector<TableDef> t {
            synced("settings", 1, {}),
            synced("users", 1, { { "&login" }, { "role" } }),
            synced("years", 1, { { "current" } }),
            synced("terms", 1, { { "yearId" } }),
            synced("classes", 1, { { "yearId" }, { "order" } }),
            synced("subjects", 1, { { "order" } }),
            synced("classSubjects", 1,
                { { "classId" }, { "subjectId" }, { "teacherId" }, { "[classId+subjectId]" } }),
            synced("students", 1,
                { { "matricule" }, { "classId" }, { "status" }, { "searchKey" }, { "lastName" },
                    { "*pastClassIds", 2 } }),
            synced("evaluations", 1,
                { { "[classId+subjectId+termId]" }, { "[classId+termId]" }, { "termId" }, { "status" } }),
            synced("grades", 1, { { "evaluationId" }, { "studentId" } }),
            synced("gradeRequests", 1, { { "evaluationId" }, { "status" } }),
            synced("appreciations", 1, { { "[termId+studentId]" }, { "[termId+subjectId]" } }),
            synced("council", 1, { { "termId" }, { "studentId" } }),
            synced("attendanceSessions", 1, { { "classId" }, { "date" } }),
            synced("attendance", 1, { { "studentId" }, { "classId" }, { "date" } }),
            synced("feeSchedules", 1, { { "[yearId+classId]" }, { "classId" } }),
            synced("payments", 1,
                { { "&receiptNo", 1, 13 }, { "receiptNo", 13 }, { "studentId" }, { "date" }, { "yearId" },
                    { "reference" }, { "reversalOf" }, { "carryId", 16 } }),
            synced("cashClosures", 1, { { "date" } }),
            synced("paymentAllocations", 17, { { "paymentId" }, { "date" } }),
            synced("paymentCancelRequests", 18, { { "paymentId" }, { "status" } }),
            synced("catchUps", 19, { { "status" }, { "termId" }, { "classId" }, { "[studentId+termId]" } }),
            synced("sms", 1, { { "status" }, { "studentId" } }),
            synced("reportCards", 1, { { "ref" }, { "studentId" }, { "[studentId+period]" }, { "batchId" } }),
            synced("documents", 1, { { "studentId" } }),
            synced("audit", 1, { { "at" }, { "entity" }, { "entityId" }, { "action" } }),
            synced("photos", 3, { { "subjectId" }, { "hashSha256" } }),
            synced("badgeSnapshots", 4,
                { { "ref", 4, 6 }, { "&ref", 6 }, { "studentId" }, { "classId" }, { "batchId" },
                    { "guardianKey", 5 } }),
            synced("timetable", 7, { { "yearId" }, { "classId" }, { "teacherId" }, { "[yearId+weekday]" } }),
            synced("lessonReports", 7,
                { { "date" }, { "classId" }, { "teacherId" }, { "[classId+date]" }, { "[teacherId+date]" } }),
            synced("lessonAbsences", 7, { { "reportId" }, { "studentId" }, { "classId" }, { "date" } }),
            synced("staffAttendance", 7, { { "date" }, { "teacherId" }, { "slotId" }, { "[teacherId+date]" } }),
            synced("absenceRequests", 7,
                { { "subjectType" }, { "subjectId" }, { "status" }, { "from" }, { "[subjectType+status]" } }),
            synced("staffDaily", 8, { { "date" }, { "teacherId" } }),
            synced("onlinePayments", 8, { { "status" }, { "studentId" }, { "provider" }, { "createdAt" } }),
            synced("payProfiles", 10, {}),
            synced("payslips", 10, { { "month" }, { "userId" }, { "status" } }),
            synced("examSlots", 11,
                { { "yearId" }, { "termId" }, { "classId" }, { "date" }, { "supervisorId" } }),
            synced("rules", 12, { { "audience" }, { "order" } }),
            synced("incidents", 12,
                { { "date" }, { "subjectId" }, { "[subjectType+date]" }, { "classId" }, { "status" } }),
            synced("expenses", 15, { { "yearId" }, { "date" } }),
            synced("cardImages", 21, {}),
            local("device", KeyKind::Text, { "id" }, 1, {}),
            local("loginAttempts", KeyKind::Text, { "login" }, 1, {}),
            local("outbox", KeyKind::Sequence, { "seq" }, 1, { { "[table+key]" } }),
            local("conflicts", KeyKind::Text, { "id" }, 1, { { "table" } }),
            local("_outbox", KeyKind::Compound, { "table", "pk" }, 9, { { "at" } }),
            local("_syncMeta", KeyKind::Text, { "key" }, 9, {}),
        };
        // Only photos keeps raw bytes; createTable turns each of these fields into a bin_<field>
        // BLOB column beside the document.
        for (auto& table : t)
            if (table.name == "photos")
                table.binaryFields = { "bytes", "thumbBytes" };
        return t;
    }

    // The tables that exist at a version, as pointers into the single vector allTables keeps, so
    // upgradeSchema can tell a new table by its address. Version 0 gives none, so upgrading from 0
    // creates every table.
    std::vector<const TableDef*> tablesAt(int version)
    {
        std::vector<const TableDef*> out;
        for (const auto& t : allTables())
            if (t.from <= version)
                out.push_back(&t);
        return out;
    }

    // An index is live from its from version up to, but not including, until, and 0 means no end.
    // With from 4 and until 6, only versions 4 and 5 have it.
    bool indexAt(const IndexDef& index, int version)
    {
        return index.from <= version && (index.until == 0 || version < index.until);
    }

    // The SQL name of a plain, unique or compound index, such as
    // "classSubjects:[classId+subjectId]". Because the notation is part of the name, the plain and
    // unique forms of one field get different names.
    std::string indexName(const TableDef& table, const IndexDef& index) { return table.name + ":" + index.notation; }

    // A quoted JSON path for json_extract and json_each: "yearId" gives '$.yearId'.
    std::string fieldPath(std::string_view field) { return "'$." + std::string(field) + "'"; }

    // Column names through table_xinfo, which also lists the generated columns that ensureColumn
    // adds.
    std::set<std::string> existingColumns(sql::Database& db, const std::string& table)
    {
        std::set<std::string> out;
        auto st = db.prepare("SELECT name FROM pragma_table_xinfo(?)");
        st.bind(1, table);
        while (st.step())
            out.insert(st.text(0));
        return out;
    }

    // Each field gets one virtual generated column, shared by every index that uses it.
    // classSubjects's classId index and its [classId+subjectId] index both reach here for classId,
    // and the second call finds the column already there. The column is computed from doc when
    // read, so existing rows need no rewrite.
    void ensureColumn(sql::Database& db, const TableDef& table, const std::string& field)
    {
        if (existingColumns(db, table.name).contains(field))
            return;
        db.exec("ALTER TABLE " + sql::quote(table.name) + " ADD COLUMN " + sql::quote(field)
            + " GENERATED ALWAYS AS (json_extract(doc, " + fieldPath(field) + ")) VIRTUAL");
    }

    void createTable(sql::Database& db, const TableDef& table)
    {
        // A Sequence table gets an autoincrement seq key, and every other kind, Compound included,
        // gets a single text id column. The document is always in doc.
        std::string columns = table.keyKind == KeyKind::Sequence
            ? "seq INTEGER PRIMARY KEY AUTOINCREMENT, doc TEXT NOT NULL"
            : "id TEXT PRIMARY KEY NOT NULL, doc TEXT NOT NULL";
        for (const auto& field : table.binaryFields)
            columns += ", " + sql::quote("bin_" + field) + " BLOB";
        db.exec("CREATE TABLE " + sql::quote(table.name) + " (" + columns + ")");
    }

    void createIndex(sql::Database& db, const TableDef& table, const IndexDef& index)
    {
        // A *field index cannot be a column index, since one record holds several values. Instead,
        // a side table named by sideTableName holds one (value, id) row per list element:
        // ["c1","c2"] in pastClassIds gives (c1, id) and (c2, id). Triggers refill a record's rows
        // on insert and update and clear them on delete. The final INSERT backfills the rows
        // already present.
        if (index.multiValued()) {
            std::string field = index.fields().front();
            std::string side = sql::quote(sideTableName(table.name, field));
            std::string t = sql::quote(table.name);
            // OR IGNORE is needed because a list may repeat a value, which would break the (value,
            // id) primary key; the backfill uses DISTINCT for the same reason.
            std::string fill = "INSERT OR IGNORE INTO " + side + " (value, id) SELECT value, NEW.id FROM json_each(NEW.doc, "
                + fieldPath(field) + ");";
            std::string prefix = sideTableName(table.name, field);
            // The index on id serves the triggers' DELETE ... WHERE id = OLD.id, which the (value,
            // id) key cannot look up by id alone.
            db.exec("CREATE TABLE " + side + " (value ANY NOT NULL, id TEXT NOT NULL, PRIMARY KEY (value, id)) WITHOUT ROWID;"
                + "CREATE INDEX " + sql::quote(prefix + ":id") + " ON " + side + " (id);"
                + "CREATE TRIGGER " + sql::quote(prefix + ":insert") + " AFTER INSERT ON " + t + " BEGIN " + fill + " END;"
                + "CREATE TRIGGER " + sql::quote(prefix + ":update") + " AFTER UPDATE ON " + t + " BEGIN DELETE FROM "
                + side + " WHERE id = OLD.id; " + fill + " END;"
                + "CREATE TRIGGER " + sql::quote(prefix + ":delete") + " AFTER DELETE ON " + t + " BEGIN DELETE FROM "
                + side + " WHERE id = OLD.id; END;"
                + "INSERT INTO " + side + " (value, id) SELECT DISTINCT e.value, s.id FROM " + t
                + " s, json_each(s.doc, " + fieldPath(field) + ") e;");
            return;
        }
        std::string columns;
        // Each field gets its generated column before the index names it. A compound index lists
        // its columns in notation order.
        for (const auto& field : index.fields()) {
            ensureColumn(db, table, field);
            columns += (columns.empty() ? "" : ", ") + sql::quote(field);
        }
        db.exec(std::string(index.unique() ? "CREATE UNIQUE INDEX " : "CREATE INDEX ")
            + sql::quote(indexName(table, index)) + " ON " + sql::quote(table.name) + " (" + columns + ")");
    }

    // Undoes createIndex. For a multi-valued index, the three triggers and the side table are
    // dropped, and the side table's id index goes with it. Generated columns are left in place.
    void dropIndex(sql::Database& db, const TableDef& table, const IndexDef& index)
    {
        if (index.multiValued()) {
            std::string prefix = sideTableName(table.name, index.fields().front());
            db.exec("DROP TRIGGER " + sql::quote(prefix + ":insert") + "; DROP TRIGGER " + sql::quote(prefix + ":update")
                + "; DROP TRIGGER " + sql::quote(prefix + ":delete") + "; DROP TABLE " + sql::quote(prefix) + ";");
            return;
        }
        db.exec("DROP INDEX " + sql::quote(indexName(table, index)));
    }

    // Version 13: a device record made before receipt numbering per workstation gets its device code.
    void giveDeviceCode(sql::Database& db, Random& random)
    {
        // Only the record with id 'device' is examined, and without one there is nothing to
        // change. An existing non-null deviceCode is kept, so a second run changes nothing.
        // Otherwise the new code starts with a receipt count of 0.
        auto st = db.prepare("SELECT doc FROM device WHERE id = 'device'");
        if (!st.step())
            return;
        Json device = Json::parse(st.text(0));
        if (device.contains("deviceCode") && !device["deviceCode"].is_null())
            return;
        device["deviceCode"] = newDeviceCode(random);
        device["receiptSeq"] = 0;
        db.prepare("UPDATE device SET doc = ? WHERE id = 'device'").bind(1, device.dump()).run();
    }

    // Version 17: each instalment without an id gets "tr-<n>", n its position in the schedule.
    void nameInstalments(sql::Database& db)
    {
        // Changes are gathered first and written only after the SELECT over feeSchedules has
        // finished, so the table is not rewritten while it is still being stepped.
        std::vector<std::pair<std::string, std::string>> updates;
        auto st = db.prepare("SELECT id, doc FROM feeSchedules");
        while (st.step()) {
            Json schedule = Json::parse(st.text(1));
            if (!schedule.contains("tranches") || !schedule["tranches"].is_array())
                continue;
            bool changed = false;
            auto& tranches = schedule["tranches"];
            // n counts every entry, named or not. With tranches [{"id":"a"}, {}, {"id":null}], the
            // first keeps "a", the second gets "tr-1" and the third "tr-2".
            for (std::size_t n = 0; n < tranches.size(); ++n) {
                auto& tranche = tranches[n];
                if (tranche.is_object() && (!tranche.contains("id") || tranche["id"].is_null())) {
                    tranche["id"] = "tr-" + std::to_string(n);
                    changed = true;
                }
            }
            // Only schedules that gained an id are rewritten; a schedule whose tranches is missing
            // or not an array was skipped above.
            if (changed)
                updates.emplace_back(st.text(0), schedule.dump());
        }
        for (const auto& [id, doc] : updates)
            db.prepare("UPDATE feeSchedules SET doc = ? WHERE id = ?").bind(1, doc).bind(2, id).run();
    }

}

// Strips a leading & or *, then the brackets of a compound notation, then splits on '+'.
// "[classId+subjectId+termId]" gives classId, subjectId and termId, and "*pastClassIds" gives
// pastClassIds. The last piece runs to the end because substr with npos takes the rest.
std::vector<std::string> IndexDef::fields() const
{
    std::string body = notation;
    if (unique() || multiValued())
        body = body.substr(1);
    if (compound())
        body = body.substr(1, body.size() - 2);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto plus = body.find('+', start);
        out.push_back(body.substr(start, plus - start));
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    return out;
}

// True when a plain, unique or multi-valued index with no end version starts with the field.
// Compound indexes never count, even when the field comes first. For payments, receiptNo counts
// but the retired &receiptNo does not.
bool TableDef::hasIndexOn(std::string_view field) const
{
    return std::any_of(indexes.begin(), indexes.end(), [&](const IndexDef& index) {
        return index.until == 0 && !index.compound() && index.fields().front() == field;
    });
}

// Built on first use and never changed, so the addresses tablesAt hands out stay valid for the
// whole run.
const std::vector<TableDef>& allTables()
{
    static const std::vector<TableDef> tables = buildTables();
    return tables;
}

// A linear search by name; an unknown name throws std::invalid_argument instead of returning
// nothing.
const TableDef& tableDef(std::string_view name)
{
    for (const auto& t : allTables())
        if (t.name == name)
            return t;
    throw std::invalid_argument("table inconnue : " + std::string(name));
}

bool isKnownTable(std::string_view name)
{
    return std::any_of(allTables().begin(), allTables().end(), [&](const TableDef& t) { return t.name == name; });
}

// Computed once from allTables and kept in its order, so every call returns the same reference.
const std::vector<std::string>& synchronisedTables()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& t : allTables())
            if (t.synchronised)
                out.push_back(t.name);
        return out;
    }();
    return names;
}

// The tables whose records are only ever added; the list is fixed here rather than taken from the
// table definitions.
bool isAppendOnly(std::string_view table)
{
    return table == "payments" || table == "audit" || table == "reportCards" || table == "badgeSnapshots"
        || table == "cardImages";
}

bool isNoDelete(std::string_view table) { return table == "students"; }

// isKnownTable is checked first, so an unknown name gives false rather than the exception tableDef
// throws.
bool isCloudTracked(std::string_view table) { return isKnownTable(table) && tableDef(table).synchronised; }

// "students" and "pastClassIds" give "students*pastClassIds", which is the side table's name and
// the prefix of its triggers and id index.
std::string sideTableName(std::string_view table, std::string_view field)
{
    return std::string(table) + "*" + std::string(field);
}

void upgradeSchema(sql::Database& db, int from, int to, Random& random)
{
    // Versions are applied one at a time, and nothing happens when from is not below to. From 12
    // to 13: payments drops &receiptNo and creates receiptNo, the device gets its code, and
    // user_version becomes 13.
    for (int version = from + 1; version <= to; ++version) {
        auto before = tablesAt(version - 1);
        // A table absent at the previous version is created before any of its indexes, and then
        // every index live at this version is created on it.
        for (const TableDef* table : tablesAt(version)) {
            bool isNew = std::find(before.begin(), before.end(), table) == before.end();
            if (isNew)
                createTable(db, *table);
            // All drops for a table come before its creations. A multi-valued index's side table
            // and triggers are named by table and field only, so a retired index and its
            // replacement on the same field would otherwise share names.
            for (const auto& index : table->indexes) {
                bool was = !isNew && indexAt(index, version - 1);
                bool is = indexAt(index, version);
                if (was && !is)
                    dropIndex(db, *table, index);
            }
            for (const auto& index : table->indexes) {
                bool was = !isNew && indexAt(index, version - 1);
                if (!was && indexAt(index, version))
                    createIndex(db, *table, index);
            }
        }
        // Data steps run after this version's tables and indexes are in place.
        if (version == 13)
            giveDeviceCode(db, random);
        if (version == 17)
            nameInstalments(db);
        // The version is written after each step, not once at the end, so user_version names the
        // last step completed.
        db.setUserVersion(version);
    }
}

}
