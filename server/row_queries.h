#pragma once

// The statements both storage backends run on the rows of a school. Parameters are written $1, $2 ... in
// the order of their first use: PostgreSQL reads them by number and SQLite numbers named parameters in that
// same order, so one text serves both.

namespace moranda::server::queries {

inline constexpr const char* kFindRow
    = "SELECT tbl, row_key, data, version, field_versions, device_id, cursor_pos FROM sync_rows "
      "WHERE school_id = $1 AND tbl = $2 AND row_key = $3";

inline constexpr const char* kRowsAfter
    = "SELECT tbl, row_key, data, version, field_versions, device_id, cursor_pos FROM sync_rows "
      "WHERE school_id = $1 AND cursor_pos > $2 ORDER BY cursor_pos LIMIT $3";

inline constexpr const char* kCountAfter
    = "SELECT count(*) FROM sync_rows "
      "WHERE school_id = $1 AND cursor_pos > $2 AND (CAST($3 AS TEXT) = '' OR device_id <> $3)";

inline constexpr const char* kAnyAfter
    = "SELECT 1 FROM sync_rows "
      "WHERE school_id = $1 AND cursor_pos > $2 AND (CAST($3 AS TEXT) = '' OR device_id <> $3) LIMIT 1";

inline constexpr const char* kWriteRow
    = "INSERT INTO sync_rows (school_id, tbl, row_key, data, version, field_versions, device_id, cursor_pos) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (school_id, tbl, row_key) DO UPDATE SET "
      "data = excluded.data, version = excluded.version, field_versions = excluded.field_versions, "
      "device_id = excluded.device_id, cursor_pos = excluded.cursor_pos";

inline constexpr const char* kAddSchool = "INSERT INTO schools (id, name, key_hash) VALUES ($1, $2, $3)";

inline constexpr const char* kSchools = "SELECT id, name, key_hash FROM schools ORDER BY name, id";

inline constexpr const char* kSchoolByKeyHash = "SELECT id, name, key_hash FROM schools WHERE key_hash = $1";

// Column order of kFindRow and kRowsAfter.
enum RowColumn { kTable, kKey, kData, kVersion, kFieldVersions, kDeviceId, kCursor };

}
