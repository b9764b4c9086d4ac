#pragma once

// Backup files (`.mobak`): the whole school in one password-encrypted file, written and read in pieces so
// that no school, however large, is ever held in memory at once.
//
// The file is a JSON envelope whose `data` is the AES-256-GCM encryption (key from the password by PBKDF2)
// of the gzip of the content: the school's name, the exporting workstation and every synchronised table
// with its records as stored. An integrity code keyed by the exporting workstation lets it recognise its own
// untouched files. A restore replaces the tables present in the file in one transaction, or changes nothing.

#include "core/password_rule.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moranda {

class KeyValues;
class Store;
struct Context;

inline constexpr std::string_view kBackupPasswordSummary
    = "12 caractères au moins, avec une minuscule, une majuscule, un chiffre et un symbole (! ? @ # - …). Il "
      "chiffre la sauvegarde : sans lui, personne ne peut l’ouvrir, pas même Moranda.";

// The checks of a new backup password in their order ("length", "lower", "upper", "digit", "symbol", and
// "bytes" only when it fails); restoring accepts any password.
std::vector<PasswordCheck> backupPasswordChecks(std::string_view password);
std::optional<std::string> backupPasswordProblem(std::string_view password);

// Called with the step reached and the number of steps.
using BackupProgress = std::function<void(int done, int total)>;

struct TableCount {
    std::string table;
    std::int64_t records = 0;
};

struct BackupExport {
    std::string fileName;
    std::int64_t size = 0;
    std::vector<TableCount> counts;
};

// "Moranda_" + acronym (or "ecole") + "_" + today + "_" + workstation code + ".mobak".
std::string backupFileName(Store& store);

// Writes a backup file around content given in pieces: the envelope, the gzip of the content, its
// encryption with the password and the integrity code with this workstation's backup key, created in a
// transaction of its own on first use.
class BackupWriter {
public:
    BackupWriter(Store& store, std::string_view password, std::ostream& out);
    ~BackupWriter();
    BackupWriter(const BackupWriter&) = delete;
    BackupWriter& operator=(const BackupWriter&) = delete;

    void write(std::string_view content);
    // Ends the file; returns its size in bytes.
    std::int64_t finish();

private:
    struct State;
    std::unique_ptr<State> m;
};

// Writes the backup file to `out` (for holders of `backup.export`, with a password that passes the rule),
// creating the workstation's backup key on the first export. Writes nothing else.
BackupExport exportBackup(Context& ctx, std::string_view password, std::ostream& out,
    const BackupProgress& progress = {});
// Notes a saved backup: the audit entry and the workstation's last backup instant.
void confirmBackupSaved(Context& ctx, const std::string& fileName);

enum class SchoolMatch { PosteNeuf, NonVerifiable, MemeEcole, AutreEcole };
std::string_view schoolMatchName(SchoolMatch match);

struct SchoolCheck {
    SchoolMatch match = SchoolMatch::PosteNeuf;
    // The file's school name and this workstation's, cleaned for display.
    std::string fileName;
    std::string posteName;
    // What must be typed to restore a foreign or unverifiable school's file.
    std::string confirmWord;
};

// What a file holds, read before anything is written.
struct RestoreInfo {
    std::string createdAt;
    std::string schoolName;
    std::string posteCode;
    // Records per synchronised table present in the file, in the tables' order.
    std::vector<TableCount> counts;
    std::vector<std::string> replacedTables;
    std::vector<std::string> keptTables;
    SchoolCheck school;
    // Made by this workstation (its backup key) and untouched.
    bool verified = false;

    std::optional<std::int64_t> count(std::string_view table) const;
    bool complete() const { return keptTables.empty(); }
    bool needsConfirmation() const
    {
        return school.match == SchoolMatch::AutreEcole || school.match == SchoolMatch::NonVerifiable;
    }
};

// The cleaned form of a school name: control and formatting characters as spaces, runs of spaces collapsed,
// trimmed, cut to 100 characters.
std::string cleanSchoolName(std::string_view name);
// Whether the typed text confirms the word: both in NFC with spaces collapsed, the typed text not empty, equal
// in French without regard to case or accents.
bool confirmsSchool(std::string_view typed, std::string_view confirmWord);

// Decrypts and checks the file, in the order a restore checks it, and returns what it holds; writes nothing.
RestoreInfo inspectBackup(Store& store, const std::filesystem::path& file, std::string_view password);
// Checks the file again, then replaces the file's tables in one transaction, resets the synchronisation
// position so that the next run pulls everything, writes the audit entry and opens the one access
// recovery of a restore. The caller reloads the application afterwards.
RestoreInfo restoreBackup(Context& ctx, KeyValues& persistent, const std::filesystem::path& file,
    std::string_view password, std::string_view typedConfirmation, const BackupProgress& progress = {});

}
