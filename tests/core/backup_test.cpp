/*
 * Exercises the encrypted backup cycle: tagged encoding of values plain JSON cannot carry, the
 * backup password rules, export to a sealed file, inspection and restore on the same or another
 * workstation, and the refusal met by each damaged, foreign or oversized file. Tests build one or
 * two TestSchool workstations and fill one with fillSchool. They export through exportTo or seal
 * hand-written content through sealContent, then inspect or restore. Results are compared table by
 * table through snapshot, and refusals are read as message text through support::refusal. The last
 * test runs a restore in a forked process and kills it at chosen records to check the store
 * survives.
 */
#include "core/backup.h"
#include "core/device.h"
#include "core/key_values.h"
#include "core/local_keys.h"
#include "core/records.h"
#include "core/schema.h"
#include "core/sqlite.h"
#include "core/tagged_value.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace moranda;

namespace {

const std::string kPassword = "Cle-de-Secours-2026";

// In-memory key-value entries of the workstation.
class MemoryKeys final : public KeyValues {
public:
    // Answers nullopt for a key never set or already removed, which is how the tests tell that a
    // restore left no recovery entry.
    std::optional<std::string> get(const std::string& key) override
    {
        auto it = m_entries.find(key);
        return it == m_entries.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void set(const std::string& key, const std::string& value) override { m_entries[key] = value; }
    void remove(const std::string& key) override { m_entries.erase(key); }

private:
    std::map<std::string, std::string> m_entries;
};

// Deterministic filler: byte i is seed + 7 × i, cut to 8 bits, so two calls with the same
// arguments give equal bytes.
Bytes someBytes(std::size_t size, std::uint8_t seed)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// Writes the settings row the school match reads: name, acronym and tax number. The acronym also
// appears in the export's file name.
void identity(Store& store, const std::string& name, const std::string& nif)
{
    Tx tx(store);
    tx.put("settings", Json { { "id", "identity" }, { "value", { { "name", name }, { "acronym", "GSL" }, { "nif", nif } } },
                           { "version", 1 }, { "updatedAt", "2026-03-01T08:00:00.000Z" } });
    tx.commit();
}

// A small school: staff, students with a member named "$x" and accented names, a payment, a photo whose bytes
// hold every byte value, and a thousand grades so that the content spans many compressed pieces.
void fillSchool(Store& store)
{
    identity(store, "Groupe Scolaire La Lumière", "GN-123 456");
    Tx tx(store);
    // The founder account "u-fond" is the one exportTo and later contexts act as.
    tx.put("users", Json { { "id", "u-fond" }, { "login", "fondateur" }, { "role", "fondateur" }, { "version", 3 } });
    for (int i = 0; i < 30; ++i)
        tx.put("students", Json { { "id", "s" + std::to_string(i) }, { "lastName", "CAMARA" }, { "firstName", "Aïssatou é" },
                               { "pastClassIds", { "c1", "c2" } }, { "$x", "dollar" }, { "version", i + 1 } });
    // Grade ids follow the evaluation:student shape, so "e1:s5" and "e1:s7" in later tests target
    // rows made here.
    for (int i = 0; i < 1000; ++i)
        tx.put("grades", Json { { "id", "e1:s" + std::to_string(i) }, { "evaluationId", "e1" }, { "value", 1250 + i },
                             { "version", 1 } });
    tx.put("payments", Json { { "id", "p1" }, { "receiptNo", "REC-P1-000001" }, { "amount", 150000 }, { "version", 1 } });
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // The 70 000-byte photo exceeds the 4 096-byte inline limit shown in
    // RoundTripsEveryValuePlainJsonCannotHold, so it travels as a separate blob. The 256-byte
    // thumbnail stays inline.
    tx.put("photos", Json { { "id", "ph1" }, { "subjectId", "s1" }, { "bytes", Json::binary(someBytes(70'000, 3)) },
                           { "thumbBytes", Json::binary(all) }, { "version", 1 } });
    tx.commit();
}

using Tables = std::map<std::string, std::map<std::string, std::string>>;

// Maps table → row id → serialized row, over every synchronised table. Whole snapshots compare
// with ==, so any added, lost or altered row shows up.
Tables snapshot(Store& store)
{
    Tables out;
    ReadTx read(store);
    for (const auto& table : synchronisedTables())
        for (const auto& row : read.all(table))
            out[table][row["id"].get<std::string>()] = row.dump();
    return out;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct Exported {
    std::filesystem::path path;
    BackupExport result;
};

// A file around content of the test's making, sealed as an export seals it.
void sealContent(Store& store, const std::filesystem::path& path, std::string_view content)
{
    // The writer encrypts whatever text it is given, so tests can seal contents that exportBackup
    // would never produce, valid envelope and all.
    std::ofstream file(path, std::ios::binary);
    BackupWriter writer(store, kPassword, file);
    writer.write(content);
    writer.finish();
}

Exported exportTo(support::TestSchool& school, const std::string& name, const std::string& password = kPassword)
{
    Exported out;
    out.path = school.folder.path() / name;
    std::ofstream file(out.path, std::ios::binary);
    // The founder role is needed: ExportNeedsTheRightAndAStrongPassword shows a director is
    // refused.
    auto ctx = school.context("u-fond", "Mme Bah", "fondateur");
    // The ofstream is still open when out is returned. It is closed at the end of this function,
    // so the file is complete before the caller reads it.
    out.result = exportBackup(ctx, password, file);
    return out;
}

}

TEST(TaggedValues, RoundTripsEveryValuePlainJsonCannotHold)
{
    // Large byte values go to this side map under their digest when encoding, and are fetched back
    // from it when decoding.
    std::map<std::string, Bytes> blobs;
    auto collect = [&](const std::string& digest, const Bytes& bytes) { blobs[digest] = bytes; };
    auto fetch = [&](const std::string& digest) -> std::optional<Bytes> {
        auto it = blobs.find(digest);
        return it == blobs.end() ? std::nullopt : std::optional<Bytes>(it->second);
    };
    struct Case {
        const char* name;
        Json value;
        Json encoded;
    };
    // Each row is the value, its expected encoding, and a name. Plain text, ordinary numbers and
    // integers up to 2^53 − 1 pass unchanged. Infinities, −0 and larger integers become tagged
    // strings. Member names starting with $ gain one more $, so a genuine "$t" member cannot be
    // read as a tag.
    const std::vector<Case> cases {
        { "text", "Aïssatou", "Aïssatou" },
        { "ordinary number", 12.5, 12.5 },
        { "infinity", std::numeric_limits<double>::infinity(), { { "$t", "num" }, { "v", "Infinity" } } },
        { "minus infinity", -std::numeric_limits<double>::infinity(), { { "$t", "num" }, { "v", "-Infinity" } } },
        { "negative zero", -0.0, { { "$t", "num" }, { "v", "-0" } } },
        { "big integer", std::int64_t(9'007'199'254'740'993), { { "$t", "bigint" }, { "v", "9007199254740993" } } },
        { "largest exact integer", std::int64_t(9'007'199'254'740'991), std::int64_t(9'007'199'254'740'991) },
        { "bytes inline", Json::binary(someBytes(4096, 1)),
            { { "$t", "u8" }, { "v", base64Encode(someBytes(4096, 1)) } } },
        { "raw buffer", Json::binary(Bytes { 1, 2, 3 }, 1), { { "$t", "ab" }, { "v", "AQID" } } },
        { "member names with $", { { "$x", 1 }, { "$$y", 2 }, { "z", { { "$t", "plain" } } } },
            { { "$$x", 1 }, { "$$$y", 2 }, { "z", { { "$$t", "plain" } } } } },
        { "list", Json::array({ 1, -0.0, "a" }), Json::array({ 1, { { "$t", "num" }, { "v", "-0" } }, "a" }) },
    };
    for (const auto& c : cases) {
        Json encoded = encodeValue(c.value, collect);
        EXPECT_EQ(encoded, c.encoded) << c.name;
        Json decoded = decodeValue(encoded, fetch);
        // Decoding must give back both the same text and the same JSON type: a binary must not
        // come back as an array, nor −0 as 0.
        EXPECT_EQ(decoded.dump(), c.value.dump()) << c.name;
        EXPECT_EQ(decoded.type(), c.value.type()) << c.name;
    }
    // NaN is checked apart because NaN never compares equal, and −0 because its dump and
    // comparison may not show the sign.
    Json nan = decodeValue(encodeValue(std::nan(""), collect), fetch);
    EXPECT_TRUE(std::isnan(nan.get<double>()));
    EXPECT_TRUE(std::signbit(decodeValue(encodeValue(-0.0, collect), fetch).get<double>()));

    // Above 4 096 bytes the bytes leave for the side list and a reference stays.
    Bytes big = someBytes(5000, 9);
    // A discarded member is dropped when encoding, and the 5 000-byte photo leaves a reference
    // carrying its kind, SHA-256 and size.
    Json ref = encodeValue(Json { { "photo", Json::binary(big) }, { "gone", Json(Json::value_t::discarded) } }, collect);
    EXPECT_EQ(ref, (Json { { "photo", { { "$t", "ref" }, { "kind", "u8" }, { "sha256", sha256Hex(big) }, { "size", 5000 } } } }));
    EXPECT_EQ(decodeValue(ref, fetch)["photo"].get_binary(), Json::binary(big).get_binary());
    // Decoding "undef" yields a discarded value at top level, and inside an object the member
    // disappears. A null date decodes to null, a set to a list, and a map to an object keyed by
    // its entries.
    EXPECT_EQ(decodeValue(Json { { "$t", "undef" } }, fetch).is_discarded(), true);
    EXPECT_EQ(decodeValue(Json { { "a", { { "$t", "undef" } } }, { "b", 1 } }, fetch), (Json { { "b", 1 } }));
    EXPECT_EQ(decodeValue(Json { { "$t", "date" }, { "v", nullptr } }, fetch), Json());
    EXPECT_EQ(decodeValue(Json { { "$t", "set" }, { "v", { 1, 2 } } }, fetch), Json::array({ 1, 2 }));
    EXPECT_EQ(decodeValue(Json { { "$t", "map" }, { "v", Json::array({ Json::array({ "k", { { "$t", "num" }, { "v", "NaN" } } }) }) } }, fetch)["k"].is_number_float(), true);
}

TEST(TaggedValues, RefusesMalformedTagsWithTheirMessages)
{
    // The fetcher always returns the same three bytes, so a reference case is judged on those
    // bytes and on its kind.
    auto none = [](const std::string&) -> std::optional<Bytes> { return Bytes { 1, 2, 3 }; };
    const std::vector<std::pair<Json, std::string>> cases {
        { { { "$t", "num" }, { "v", 3 } }, "Valeur étiquetée invalide (num)" },
        { { { "$t", "num" }, { "v", "douze" } }, "Nombre étiqueté invalide" },
        { { { "$t", "bigint" }, { "v", "12a" } }, "Valeur étiquetée invalide (bigint)" },
        { { { "$t", "u8" }, { "v", false } }, "Valeur étiquetée invalide (u8)" },
        { { { "$t", "ref" }, { "kind", "u8" }, { "sha256", std::string(64, '0') }, { "size", 3 } }, "Fichier sauvegardé altéré" },
        { { { "$t", "ref" }, { "kind", "pdf" }, { "sha256", std::string(64, '0') } }, "Type de fichier inconnu" },
        { { { "$t", "map" }, { "v", 1 } }, "Map étiquetée invalide" },
        { { { "$t", "map" }, { "v", { { 1, 2, 3 } } } }, "Entrée de Map invalide" },
        { { { "$t", "set" }, { "v", "x" } }, "Set étiqueté invalide" },
        { { { "$t", "regexp" }, { "v", "x" } }, "Étiquette inconnue : regexp" },
    };
    // Each malformed tag must be refused with its own message, so that the cause can be told
    // apart.
    for (const auto& [value, message] : cases)
        EXPECT_EQ(support::refusal([&] { decodeValue(value, none); }), message) << value.dump();
}

TEST(BackupPassword, ChecksInOrderWithTheirLabels)
{
    // Eleven characters fail the length check, and the label reports how many were typed. The
    // verdict lists every failed check, in check order.
    auto checks = backupPasswordChecks("abcdefghijk");
    ASSERT_EQ(checks.size(), 5u);
    EXPECT_EQ(checks[0].label, "12 caractères au moins (11 saisis)");
    EXPECT_EQ(passwordVerdict(checks), "Il manque : 12 caractères au moins (11 saisis) ; une majuscule ; un chiffre ; un symbole.");
    // The accented password has lowercase, uppercase and digits but no symbol, so it is refused.
    EXPECT_EQ(backupPasswordProblem("ÉcoleLumière2026"),
        "Mot de passe de la sauvegarde trop faible : 12 caractères au moins, avec une minuscule, une majuscule, un "
        "chiffre et un symbole.");
    EXPECT_EQ(backupPasswordProblem("École|Lumière26"), std::nullopt);
    // 74 bytes exceed the 72-byte ceiling, so the limit is on bytes rather than characters.
    EXPECT_EQ(backupPasswordProblem("Aa1`" + std::string(70, 'b')), "Mot de passe de la sauvegarde trop long : 72 octets au plus.");
}

TEST(Backup, ExportThenRestoreOnAFreshWorkstationGivesTheSameRowsTableByTable)
{
    support::TestSchool a;
    fillSchool(*a.store);
    // The workstation code becomes the last part of the export's file name.
    updateDevice(*a.store, { { "posteCode", "P3" } });
    std::vector<std::pair<int, int>> steps;
    auto path = a.folder.path() / "out.mobak";
    BackupExport result;
    {
        std::ofstream file(path, std::ios::binary);
        auto ctx = a.context("u-fond", "Mme Bah", "fondateur");
        // Progress is reported after each step. The checks below expect 42 calls for the 41
        // tables, ending at 42 of 42.
        result = exportBackup(ctx, kPassword, file, [&](int done, int total) { steps.push_back({ done, total }); });
    }
    EXPECT_EQ(result.fileName, "Moranda_GSL_2026-03-09_P3.mobak");
    EXPECT_EQ(result.size, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    ASSERT_EQ(result.counts.size(), 41u);
    EXPECT_EQ(result.counts[0].table, "settings");
    EXPECT_EQ(steps.size(), 42u);
    EXPECT_EQ(steps.back(), (std::pair<int, int> { 42, 42 }));
    Json envelope = Json::parse(readFile(path));
    EXPECT_EQ(envelope["format"], "moranda-backup");
    EXPECT_EQ(envelope["v"], 1);
    // 32 characters of salt and 24 of nonce, both hex, as the envelope stores them.
    EXPECT_EQ(envelope["salt"].get<std::string>().size(), 32u);
    EXPECT_EQ(envelope["iv"].get<std::string>().size(), 24u);
    std::string key = *getDevice(*a.store).backupKey;
    EXPECT_EQ(key.size(), 64u);
    // keyId is the first 16 hex characters of the SHA-256 of the workstation's backup key. It lets
    // the exporting workstation recognise its own files later.
    EXPECT_EQ(envelope["integrity"]["keyId"], sha256Hex(*hexToBytes(key)).substr(0, 16));
    EXPECT_FALSE(getDevice(*a.store).lastBackupAt) << "noted only once the file is saved";

    support::TestSchool b;
    // A fresh workstation reads the file but cannot verify its integrity code, because it lacks
    // the exporting workstation's key.
    RestoreInfo seen = inspectBackup(*b.store, path, kPassword);
    EXPECT_EQ(seen.school.match, SchoolMatch::PosteNeuf);
    EXPECT_FALSE(seen.verified);
    EXPECT_EQ(seen.count("students"), 30);
    EXPECT_EQ(seen.count("grades"), 1000);
    EXPECT_EQ(seen.posteCode, "P3");
    EXPECT_EQ(seen.schoolName, "Groupe Scolaire La Lumière");
    EXPECT_EQ(seen.replacedTables.size(), 41u);
    EXPECT_TRUE(seen.complete());
    // Inspection only reports what a restore would do: the new store stays empty.
    EXPECT_TRUE(snapshot(*b.store).empty()) << "inspecting writes nothing";

    MemoryKeys keys;
    auto ctx = b.context("system", "Système", "");
    // An empty confirmation name is enough here because the workstation is new.
    restoreBackup(ctx, keys, path, kPassword, "");
    Tables before = snapshot(*a.store), after = snapshot(*b.store);
    ASSERT_EQ(after.count("audit"), 1u);
    for (const auto& table : synchronisedTables()) {
        auto expected = before[table];
        auto got = after[table];
        // The restore writes one audit row of its own. That row is removed so the rest of the
        // audit table must match the source exactly.
        if (table == "audit") {
            ASSERT_EQ(got.size(), expected.size() + 1);
            for (auto it = got.begin(); it != got.end();)
                it = Json::parse(it->second)["action"] == "backup.restore" ? got.erase(it) : std::next(it);
        }
        EXPECT_EQ(got, expected) << table;
    }
    Device device = getDevice(*b.store);
    // Resetting the pull cursor and forcing a full pull make the next sync fetch everything from
    // the server rather than resume from before the restore.
    EXPECT_EQ(device.pullCursor, 0);
    EXPECT_TRUE(device.forceFullPull);
    // The recovery entry points at the store's path. The refusal tests check that no such entry is
    // left when a restore fails.
    EXPECT_EQ(keys.get(localkeys::kRestoreRecovery), b.store->path());
    ReadTx read(*b.store);
    auto audit = read.where("audit", "action", "backup.restore");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["summary"], "Sauvegarde du 2026-03-09 restaurée");
    EXPECT_EQ(audit[0]["entityId"], "out.mobak");
}

TEST(Backup, ExportNeedsTheRightAndAStrongPassword)
{
    support::TestSchool a;
    auto ctx = a.context("u-dir", "M. Diallo", "directeur");
    std::ostringstream out;
    // A director lacks the right to export. An admin has the right but gets the password check
    // next.
    EXPECT_EQ(support::refusal([&] { exportBackup(ctx, kPassword, out); }),
        "Seuls le fondateur et l’administrateur exportent une sauvegarde : elle contient les finances, la paie et le "
        "journal.");
    auto admin = a.context("u-adm", "M. Sow", "admin");
    EXPECT_EQ(support::refusal([&] { exportBackup(admin, "court", out); }),
        "Mot de passe de la sauvegarde trop faible : 12 caractères au moins, avec une minuscule, une majuscule, un "
        "chiffre et un symbole.");
    EXPECT_TRUE(out.str().empty());
    // A refused export writes no bytes and creates no backup key.
    EXPECT_FALSE(getDevice(*a.store).backupKey) << "no key made for a refused export";

    exportTo(a, "one.mobak");
    std::string first = *getDevice(*a.store).backupKey;
    // The second export reuses the key made by the first, yet the files differ because salt and
    // nonce are drawn anew.
    exportTo(a, "two.mobak");
    EXPECT_EQ(*getDevice(*a.store).backupKey, first) << "the workstation keeps one backup key";
    EXPECT_NE(readFile(a.folder.path() / "one.mobak"), readFile(a.folder.path() / "two.mobak")) << "new salt and nonce";

    // lastBackupAt and the export audit row appear only once the saved file is confirmed, not
    // during export.
    confirmBackupSaved(admin, "one.mobak");
    EXPECT_EQ(getDevice(*a.store).lastBackupAt, "2026-03-09T09:41:00.000Z");
    ReadTx read(*a.store);
    auto audit = read.where("audit", "action", "backup.export");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["summary"], "Sauvegarde exportée (one.mobak)");
}

// Every damaged or foreign file is refused with its message, in the order of the checks, and changes nothing.
TEST(Backup, RefusesDamagedFilesInTheOrderOfTheChecks)
{
    support::TestSchool a;
    fillSchool(*a.store);
    auto good = exportTo(a, "good.mobak");
    std::string text = readFile(good.path);
    Json envelope = Json::parse(text);
    Tables before = snapshot(*a.store);
    auto dir = a.folder.path();

    // Copies the good envelope, applies one change, and writes it as a new file, so each case
    // differs from a valid file in one respect only.
    auto withEnvelope = [&](const std::string& name, auto change) {
        Json copy = envelope;
        change(copy);
        writeFile(dir / name, copy.dump());
        return dir / name;
    };
    std::string data = envelope["data"];
    std::string flipped = data;
    // Replaces the middle character of the encrypted data with another one, so authenticated
    // decryption must fail.
    flipped[data.size() / 2] = flipped[data.size() / 2] == 'A' ? 'B' : 'A';
    const std::string notBackup = "Ce fichier n'est pas une sauvegarde Moranda.";
    const std::string wrong = "Mot de passe incorrect ou fichier endommagé.";
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string password;
        std::string message;
    };
    writeFile(dir / "text.mobak", "bonjour");
    writeFile(dir / "truncated.mobak", text.substr(0, text.size() / 2));
    writeFile(dir / "empty.mobak", "");
    // Checks run in order: the envelope must parse and name the right format; then decryption must
    // succeed; then, on the exporting workstation, the integrity code must match. A bad password
    // and a damaged ciphertext share one message.
    const std::vector<Case> cases {
        { "not JSON", dir / "text.mobak", kPassword, notBackup },
        { "empty", dir / "empty.mobak", kPassword, notBackup },
        { "truncated", dir / "truncated.mobak", kPassword, notBackup },
        { "other format", withEnvelope("f.mobak", [](Json& e) { e["format"] = "autre"; }), kPassword, notBackup },
        { "a list", withEnvelope("l.mobak", [](Json& e) { e = Json::array({ e }); }), kPassword, notBackup },
        { "wrong password", good.path, "Cle-de-Secours-2025", wrong },
        { "tampered byte", withEnvelope("t.mobak", [&](Json& e) { e["data"] = flipped; }), kPassword, wrong },
        { "data cut short", withEnvelope("c.mobak", [&](Json& e) { e["data"] = data.substr(0, data.size() - 8); }), kPassword, wrong },
        { "bad nonce", withEnvelope("n.mobak", [&](Json& e) { e["iv"] = "00"; }), kPassword, wrong },
        { "no data", withEnvelope("d.mobak", [&](Json& e) { e.erase("data"); }), kPassword, wrong },
        { "mac edited", withEnvelope("m.mobak", [&](Json& e) { e["integrity"]["mac"] = std::string(64, 'a'); }), kPassword,
            "Sauvegarde modifiée : son contenu ne correspond plus à celui enregistré par ce poste. Restauration refusée, "
            "les données de ce poste n'ont pas été modifiées." },
    };
    MemoryKeys keys;
    auto ctx = a.context("u-fond", "Mme Bah", "fondateur");
    // Inspection and restore must refuse with the same text. The typed name "x" matters only if
    // the checks get past the file itself, which none of these cases do.
    for (const auto& c : cases) {
        EXPECT_EQ(support::refusal([&] { inspectBackup(*a.store, c.file, c.password); }), c.message) << c.name;
        EXPECT_EQ(support::refusal([&] { restoreBackup(ctx, keys, c.file, c.password, "x"); }), c.message) << c.name;
    }
    // No refused case may change a row or leave a recovery entry.
    EXPECT_EQ(snapshot(*a.store), before);
    EXPECT_FALSE(keys.get(localkeys::kRestoreRecovery));

    // Elsewhere the integrity code is not checked: a workstation without the key reads the file.
    support::TestSchool b;
    // A workstation without the key skips the integrity code, so the file with the edited code
    // still opens there.
    EXPECT_NO_THROW(inspectBackup(*b.store, dir / "m.mobak", kPassword));
}

// The content is checked after decryption: contents of our own making, sealed as an export seals them.
TEST(Backup, RefusesUnreadableOrForeignContentsWithTheirMessages)
{
    support::TestSchool a;
    auto dir = a.folder.path();
    const std::string unchanged = " Les données de ce poste n'ont pas été modifiées.";
    // Each content is sealed validly, so any refusal comes from reading the decrypted text. A
    // version newer than 2 asks for an update. A table list that is not an object, or that holds
    // no known table, counts as empty. A row that is not an object with an id makes the table
    // unreadable.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "pas du JSON", "Fichier de sauvegarde endommagé (contenu illisible)." + unchanged },
        { R"({"format":"autre","v":2,"tables":{"users":[]}})", "Contenu de sauvegarde non reconnu." },
        { R"({"format":"moranda-data","v":3,"tables":{"users":[]}})",
            "Cette sauvegarde a été créée par une version plus récente de Moranda. Mettez le logiciel à jour pour la "
            "restaurer."
                + unchanged },
        { R"({"format":"moranda-data","v":2,"tables":[]})",
            "Fichier de sauvegarde incomplet : aucune donnée à restaurer." + unchanged },
        { R"({"format":"moranda-data","v":2,"tables":{"inconnue":[]}})",
            "Fichier de sauvegarde incomplet : aucune donnée à restaurer." + unchanged },
        { R"({"format":"moranda-data","v":2,"tables":{"users":[{"login":"x"}]}})",
            "Fichier de sauvegarde endommagé (table illisible)." + unchanged },
        { R"({"format":"moranda-data","v":2,"tables":{"users":{"id":"u"}}})",
            "Fichier de sauvegarde endommagé (table illisible)." + unchanged },
        { R"({"format":"moranda-data","v":2,"tables":{"users":[1]}})",
            "Fichier de sauvegarde endommagé (table illisible)." + unchanged },
    };
    for (const auto& [content, message] : cases) {
        auto path = dir / "c.mobak";
        sealContent(*a.store, path, content);
        EXPECT_EQ(support::refusal([&] { inspectBackup(*a.store, path, kPassword); }), message) << content;
    }
}

TEST(Backup, StopsOnAContentThatSwellsBeyondReasonWhenDecompressed)
{
    support::TestSchool a;
    auto path = a.folder.path() / "bomb.mobak";
    {
        std::ofstream file(path, std::ios::binary);
        BackupWriter writer(*a.store, kPassword, file);
        // About 80 MiB of zeros inside one row compress to under a megabyte, as checked below.
        // Reading must stop once the decompressed size passes a bound, rather than load it all.
        writer.write(R"({"format":"moranda-data","v":2,"tables":{"users":[{"id":"u","x":")");
        std::string zeros(1 << 20, '0');
        for (int i = 0; i < 80; ++i)
            writer.write(zeros);
        writer.write(R"("}]}})");
        writer.finish();
    }
    EXPECT_LT(std::filesystem::file_size(path), 1'000'000u);
    EXPECT_EQ(support::refusal([&] { inspectBackup(*a.store, path, kPassword); }),
        "Fichier de sauvegarde endommagé (contenu démesuré une fois décompressé : lecture arrêtée). Les données de ce "
        "poste n'ont pas été modifiées.");
}

TEST(Backup, AWorkstationHoldingTheSchoolTakesOnlyItsOwnUntouchedFiles)
{
    support::TestSchool a, b;
    fillSchool(*a.store);
    fillSchool(*b.store);
    // b holds the same school but has its own backup key, so a's file cannot be verified on b.
    auto fromA = exportTo(a, "a.mobak");
    MemoryKeys keys;
    auto founder = b.context("u-fond", "Mme Bah", "fondateur");
    // Even with the right school name typed, a workstation that already holds the school's data
    // refuses a file it cannot verify as its own.
    EXPECT_EQ(support::refusal([&] { restoreBackup(founder, keys, fromA.path, kPassword, "Groupe Scolaire La Lumière"); }),
        "Sur un poste qui a déjà les données de l'école, seule une sauvegarde faite sur ce poste et intacte peut être "
        "restaurée. Pour une autre sauvegarde : « Ajouter un établissement », puis « Restaurer ». Les données de ce "
        "poste n'ont pas été modifiées.");
    auto secretary = a.context("u-sec", "Mme Sylla", "secretaire");
    // The secretary role is refused before anything else about the file is examined.
    EXPECT_EQ(support::refusal([&] { restoreBackup(secretary, keys, fromA.path, kPassword, ""); }),
        "Restauration réservée au fondateur, à l’administrateur et au directeur.");

    // The workstation's own file puts back what was there at export time, rows added since included.
    Tables atExport = snapshot(*a.store);
    {
        Tx tx(*a.store);
        tx.put("students", Json { { "id", "s-new" }, { "lastName", "KEITA" }, { "version", 1 } });
        tx.put("grades", Json { { "id", "e1:s5" }, { "value", 0 }, { "version", 2 } });
        // The same login under another id: the file's account takes it back.
        tx.erase("users", "u-fond");
        tx.put("users", Json { { "id", "u-autre" }, { "login", "fondateur" }, { "role", "fondateur" }, { "version", 1 } });
        tx.commit();
    }
    auto director = a.context("u-dir", "M. Diallo", "directeur");
    // A director may restore, and on the exporting workstation the file is verified and matched to
    // the same school.
    RestoreInfo info = restoreBackup(director, keys, fromA.path, kPassword, "");
    EXPECT_TRUE(info.verified);
    EXPECT_EQ(info.school.match, SchoolMatch::MemeEcole);
    Tables now = snapshot(*a.store);
    // Audit rows differ by the restore's own entry, so both sides are cleared before the
    // comparison.
    now["audit"].clear();
    atExport["audit"].clear();
    EXPECT_EQ(now, atExport);
}

TEST(Backup, AForeignOrUnverifiableSchoolNeedsItsNameTyped)
{
    support::TestSchool a;
    fillSchool(*a.store);
    auto file = exportTo(a, "a.mobak");
    const std::string unchanged = " Les données de ce poste n'ont pas été modifiées.";
    struct Case {
        const char* name;
        std::string ownName, ownNif;
        SchoolMatch match;
        std::string refusal;
    };
    // The tax number decides the match. A different number means another school, and an empty
    // number on this workstation means the match cannot be checked. "GN-123 456" and "gn123-456"
    // match, so case, spaces and dashes are ignored.
    const std::vector<Case> cases {
        { "other school", "Collège Horizon", "GN 999", SchoolMatch::AutreEcole,
            "Restauration refusée : ce fichier appartient à une autre école (« Groupe Scolaire La Lumière »). Tapez « "
            "Groupe Scolaire La Lumière » pour confirmer."
                + unchanged },
        { "no tax number here", "Collège Horizon", "", SchoolMatch::NonVerifiable,
            "Restauration refusée : impossible de vérifier que ce fichier appartient à cette école. Tapez « Groupe "
            "Scolaire La Lumière » pour confirmer."
                + unchanged },
        { "same tax number written otherwise", "GS Lumière", "gn123-456", SchoolMatch::MemeEcole, "aucun refus" },
    };
    for (const auto& c : cases) {
        support::TestSchool b;
        identity(*b.store, c.ownName, c.ownNif);
        MemoryKeys keys;
        auto ctx = b.context("system", "Système", "");
        RestoreInfo info = inspectBackup(*b.store, file.path, kPassword);
        EXPECT_EQ(info.school.match, c.match) << c.name;
        EXPECT_EQ(info.school.posteName, c.ownName) << c.name;
        EXPECT_EQ(support::refusal([&] { restoreBackup(ctx, keys, file.path, kPassword, ""); }), c.refusal) << c.name;
        // Same-school restores need no typed name. The rest of the loop covers only the cases that
        // must be confirmed.
        if (c.match == SchoolMatch::MemeEcole)
            continue;
        EXPECT_EQ(snapshot(*b.store)["students"].size(), 0u) << c.name;
        // A partial name is refused with the same message, and still nothing is written.
        EXPECT_EQ(support::refusal([&] { restoreBackup(ctx, keys, file.path, kPassword, "Groupe Scolaire"); }), c.refusal);
        // Another letter case, no accents, extra spaces: still the name.
        restoreBackup(ctx, keys, file.path, kPassword, "  groupe   scolaire la LUMIERE ");
        EXPECT_EQ(snapshot(*b.store)["students"].size(), 30u) << c.name;
        ReadTx read(*b.store);
        auto audit = read.where("audit", "action", "backup.restore");
        ASSERT_EQ(audit.size(), 1u);
        EXPECT_EQ(audit[0]["summary"],
            "Sauvegarde du 2026-03-09 restaurée : sauvegarde de l'école « Groupe Scolaire La Lumière » restaurée sur le "
            "poste de « Collège Horizon »");
    }
}

TEST(Backup, SchoolNamesAreCleanedAndConfirmedAsTyped)
{
    // Whitespace runs, including tab and newline, collapse to one space, ends are trimmed, and the
    // zero-width space is removed.
    EXPECT_EQ(cleanSchoolName("  École\t du\u200b  Nord\n"), "École du Nord");
    EXPECT_EQ(cleanSchoolName(std::string(120, 'x')).size(), 100u);
    EXPECT_TRUE(confirmsSchool("ecole du nord", "École du Nord"));
    // A letter written as e plus a combining accent confirms the same name as the precomposed É.
    EXPECT_TRUE(confirmsSchool("E\u0301cole du Nord", "École du Nord"));
    // A blank typed name never confirms, even against an empty school name.
    EXPECT_FALSE(confirmsSchool("   ", ""));
    EXPECT_FALSE(confirmsSchool("École du Sud", "École du Nord"));
}

TEST(Backup, APartialFileReplacesOnlyItsTables)
{
    support::TestSchool a, b;
    fillSchool(*a.store);
    auto path = a.folder.path() / "partial.mobak";
    // Only students is a known, well-formed table here. The other entries are passed over, so 40
    // tables are kept as they are.
    sealContent(*a.store, path,
        R"({"format":"moranda-data","v":2,"createdAt":"2026-03-01T10:00:00.000Z","schoolName":"GS","tables":)"
        R"({"students":[{"id":"s-only","lastName":"BARRY","version":4}],"notATable":[1,2],"sessions":{"x":1}}})");
    {
        Tx tx(*b.store);
        tx.put("photos", Json { { "id", "ph-b" }, { "bytes", Json::binary(Bytes { 1, 2 }) }, { "version", 1 } });
        tx.put("students", Json { { "id", "s-b" }, { "version", 1 } });
        tx.commit();
    }
    RestoreInfo info = inspectBackup(*b.store, path, kPassword);
    EXPECT_EQ(info.replacedTables, std::vector<std::string> { "students" });
    EXPECT_EQ(info.keptTables.size(), 40u);
    MemoryKeys keys;
    auto ctx = b.context("system", "Système", "");
    // "GS" is the school name inside the content, and typing it confirms a workstation that has no
    // identity of its own.
    restoreBackup(ctx, keys, path, kPassword, "GS");
    Tables now = snapshot(*b.store);
    EXPECT_EQ(now["students"].size(), 1u);
    EXPECT_TRUE(now["students"].contains("s-only"));
    // Tables absent from the file keep their rows. students is replaced outright, so b's own "s-b"
    // is gone.
    EXPECT_TRUE(now["photos"].contains("ph-b")) << "photos are not in the file: kept";
}

TEST(Backup, ARestoreThatRunsOutOfSpaceChangesNothingAndSaysSo)
{
    support::TestSchool a, b;
    fillSchool(*a.store);
    auto file = exportTo(a, "a.mobak");
    {
        Tx tx(*b.store);
        tx.put("students", Json { { "id", "s-b" }, { "lastName", "SOW" }, { "version", 1 } });
        tx.commit();
    }
    Tables before = snapshot(*b.store);
    // Caps how far the database file may grow, so the restore runs out of space partway through.
    b.store->limitFileGrowth(8);
    MemoryKeys keys;
    auto ctx = b.context("system", "Système", "");
    EXPECT_EQ(support::refusal([&] { restoreBackup(ctx, keys, file.path, kPassword, ""); }),
        "La restauration n'a pas pu se faire : plus de place sur cet appareil. Les données de ce poste n'ont pas été "
        "modifiées.");
    EXPECT_EQ(snapshot(*b.store), before);
    // A failed restore must also leave no recovery entry.
    EXPECT_FALSE(keys.get(localkeys::kRestoreRecovery));
}

TEST(Backup, RestoredRowsAwaitTheFullPullBeforeLeavingForTheServer)
{
    support::TestSchool a, b;
    fillSchool(*a.store);
    auto file = exportTo(a, "a.mobak");
    // With a server configured, restored rows are queued in the outbox.
    updateDevice(*b.store, { { "serverUrl", "https://ecole.example" }, { "syncKey", "cle-ecole-1234" } });
    MemoryKeys keys;
    auto ctx = b.context("system", "Système", "");
    restoreBackup(ctx, keys, file.path, kPassword, "");
    ReadTx read(*b.store);
    auto queued = read.where("outbox", "table", "students");
    ASSERT_EQ(queued.size(), 30u);
    // The restored flag marks queued rows that must wait for the full pull before they are sent.
    EXPECT_EQ(queued[0]["restored"], true);
}

// A restore killed at any point leaves the school exactly as it was.
TEST(Backup, ARestoreKilledMidwayLeavesThePreviousDataIntact)
{
    support::TestSchool a;
    fillSchool(*a.store);
    auto file = exportTo(a, "a.mobak");
    {
        Tx tx(*a.store);
        for (int i = 0; i < 50; ++i)
            tx.put("students", Json { { "id", "later" + std::to_string(i) }, { "version", 1 } });
        tx.erase("grades", "e1:s7");
        tx.commit();
    }
    Tables before = snapshot(*a.store);
    std::string path = a.databasePath().string();
    // The test's own store is closed so that the child process opens the database file by itself.
    a.store.reset();

    // Each pass kills the restore at a different record, each time starting from the same data: 50
    // added students and a removed grade, which the file would undo.
    for (int stopAt : { 1, 400, 1020 }) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            support::FixedClock real;
            AppClock clock(real);
            support::SeededRandom random;
            Store store(path, clock, random);
            int written = 0;
            // Called at each restore stage. At the chosen record it signals the parent through the
            // pipe and waits, to be killed while the restore is unfinished.
            store.faultHook = [&](std::string_view stage) {
                if (stage == "backup.record" && ++written == stopAt) {
                    if (write(fds[1], "k", 1) != 1)
                        _exit(3);
                    pause();
                }
            };
            MemoryKeys keys;
            Context ctx { store, Actor { "u-fond", "Mme Bah", "fondateur" } };
            restoreBackup(ctx, keys, file.path, kPassword, "");
            // Exit code 4 means the restore finished without reaching the chosen record. The
            // parent's read then sees end of file instead of the signal byte, and the assertion
            // fails.
            _exit(4);
        }
        close(fds[1]);
        char signal = 0;
        ASSERT_EQ(read(fds[0], &signal, 1), 1) << "the restore reached record " << stopAt;
        // SIGKILL gives the child no chance to roll back or clean up. Only the database's own
        // durability can leave the previous data in place.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status));
        {
            // SQLite's integrity check must report "ok" on the file the killed process left
            // behind.
            sql::Database check(path, sql::Database::Mode::ReadWrite);
            auto st = check.prepare("PRAGMA integrity_check");
            ASSERT_TRUE(st.step());
            EXPECT_EQ(st.text(0), "ok");
        }
        // Reopening may recover from the interrupted write. The snapshot must then equal the state
        // before the restore, with no row of the file applied.
        a.reopen();
        EXPECT_EQ(snapshot(*a.store), before) << "killed at record " << stopAt;
        a.store.reset();
    }
}
