/*
 * Runs the backup subcommand against one school's database. It takes the school key from --school
 * or from the workstation's active school, opens the store, and then exports, inspects or restores
 * a password-protected backup file. Export writes to a ".partiel" file beside the target and
 * renames it only once exportBackup has returned, so a failed export leaves nothing under the
 * final name. Restore prints what was restored and adds a school opened under its own key to the
 * workstation's list. User and filesystem errors are printed and give exit code 2; every completed
 * action gives 0.
 */
#include "app/commands.h"

#include "core/backup.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/key_values.h"
#include "core/random.h"
#include "core/schools.h"
#include "core/store.h"
#include "core/write_path.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace moranda::app {

namespace {

    // A password typed on the terminal without echo, or the first line of the standard input when it is not a
    // terminal (scheduled backups). Never taken from the command line, where other users of the machine see it.
    std::string readPassword(const std::string& prompt)
    {
        std::string line;
        // Without a terminal there is no echo to turn off. The first line is taken as it is,
        // dropping a trailing carriage return so that a password file with CRLF line endings still
        // matches.
        if (!isatty(STDIN_FILENO)) {
            std::getline(std::cin, line);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        std::cerr << prompt << std::flush;
        termios before {};
        tcgetattr(STDIN_FILENO, &before);
        termios silent = before;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Echo is off only between these two calls: the saved settings are put back right after
        // the line is read.
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
        std::getline(std::cin, line);
        tcsetattr(STDIN_FILENO, TCSANOW, &before);
        // The user's Enter was not echoed, so a newline is printed here to keep the next output on
        // a line of its own.
        std::cerr << "\n";
        return line;
    }

    void printInfo(const RestoreInfo& info)
    {
        // An empty school name is shown as the generic label, not as an empty field.
        std::cout << "Sauvegarde du " << fmt::dateTime(info.createdAt) << " · "
                  << (info.schoolName.empty() ? std::string("Établissement") : info.schoolName) << " · poste "
                  << info.posteCode << "\n";
        for (const auto& entry : info.counts)
            std::cout << "  " << entry.table << " : " << entry.records << "\n";
        if (!info.keptTables.empty()) {
            std::cout << "Conservées sur ce poste (absentes du fichier) :";
            for (const auto& table : info.keptTables)
                std::cout << " " << table;
            std::cout << "\n";
        }
        std::cout << "École : " << schoolMatchName(info.school.match)
                  << (info.verified ? " (sauvegarde de ce poste, intacte)" : "") << "\n";
        // Only when the restore still waits for the school's name is the exact word to pass to
        // --confirmer printed.
        if (info.needsConfirmation())
            std::cout << "Pour restaurer, confirmez avec --confirmer \"" << info.school.confirmWord << "\"\n";
    }

}

int backupCommand(const std::filesystem::path& dataFolder, const std::optional<std::string>& school,
    const std::string& action, const std::filesystem::path& file, const std::string& confirmation)
{
    LocalKeyValues local(localEntriesPath(dataFolder));
    // An explicit --school goes through safeSchoolKey; otherwise the key comes from the
    // workstation's local entries in the data folder.
    std::string key = school ? safeSchoolKey(*school) : activeSchoolKey(local);
    SystemClock systemClock;
    AppClock clock(systemClock);
    SecureRandom random;
    try {
        Store store(schoolDatabasePath(dataFolder, key).string(), clock, random);
        followDevice(store)();
        // The machine's administrator acts with the founder's rights: whoever reaches this command reaches the
        // database file too.
        Context ctx { store, Actor { "system", "Administrateur du poste", "fondateur" } };
        if (action == "export") {
            std::filesystem::path target = file;
            // When FICHIER is a folder, the file name comes from backupFileName. Any other path is
            // used as the file itself, and an existing file there is replaced by the rename below.
            if (std::filesystem::is_directory(target))
                target /= backupFileName(store);
            std::string password = readPassword("Mot de passe de la sauvegarde : ");
            // The second prompt is asked only on a terminal; piped input supplies a single line,
            // which is the password.
            if (isatty(STDIN_FILENO) && readPassword("Confirmer le mot de passe : ") != password)
                throw UserError("La confirmation ne correspond pas au mot de passe de la sauvegarde.");
            std::filesystem::path partial = target;
            partial += ".partiel";
            BackupExport result;
            {
                std::ofstream out(partial, std::ios::binary | std::ios::trunc);
                if (!out)
                    throw UserError("Impossible d'écrire le fichier " + target.string() + ".");
                try {
                    // Any exception from the export closes and deletes the partial file before
                    // being rethrown, so the target path is never touched.
                    result = exportBackup(ctx, password, out);
                } catch (...) {
                    out.close();
                    std::filesystem::remove(partial);
                    throw;
                }
            }
            // The stream's scope has ended and the file is closed before this rename.
            std::filesystem::rename(partial, target);
            // The backup is marked as saved only after the rename succeeds, under the file's bare
            // name.
            confirmBackupSaved(ctx, target.filename().string());
            std::cout << "Sauvegarde enregistrée (" << fmt::groupInteger(static_cast<double>(result.size), " ")
                      << " octets) : " << target.string() << "\n";
            return 0;
        }
        // Inspect and restore ask for the password once, with no confirmation prompt.
        std::string password = readPassword("Mot de passe de la sauvegarde : ");
        if (action == "inspect") {
            printInfo(inspectBackup(store, file, password));
            return 0;
        }
        // The typed confirmation goes straight to restoreBackup, which decides whether a foreign
        // school's file may replace this one.
        RestoreInfo info = restoreBackup(ctx, local, file, password, confirmation);
        printInfo(info);
        // A school restored under a key of its own joins the workstation's list.
        auto known = listSchools(local);
        // Only an explicit --school whose key is not yet known is recorded; restoring the active
        // school leaves the list unchanged.
        if (school && std::none_of(known.begin(), known.end(), [&](const KnownSchool& s) { return s.key == key; }))
            try {
                recordSchool(local, key, info.school.fileName, clock.realNowMs());
            } catch (const std::invalid_argument&) {
                std::cerr << "Clé d'école hors liste : l'école restaurée s'ouvre avec --school " << key << "\n";
            }
        std::cout << (info.complete() ? "Sauvegarde restaurée." : "Sauvegarde partielle restaurée.") << "\n";
        return 0;
    } catch (const UserError& e) {
        std::cerr << e.what() << "\n";
        // Filesystem errors also give code 2, with only the path named, not the system message.
        return 2;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "Fichier inaccessible : " << e.path1().string() << "\n";
        return 2;
    }
}

}
