/*
 * Serves the backup settings section and the setup-time restore. Export runs postExport, which
 * writes the file, then getFile, which downloads it, then postNote, which records the backup only
 * after the user says the file is saved. Restore runs postCheck, which stores and inspects the
 * upload, then postConfirm, which inspects it again for the confirmation dialog, then postRestore.
 * Between these steps, files wait on disk in the cache folder under a random token and are tracked
 * in one mutex-guarded map shared by every request. forget removes both the file and its entry.
 */
#include "ui/settings/backup_section.h"

#include "core/backup.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/random.h"
#include "core/schema.h"
#include "core/schools.h"
#include "core/store.h"

#include <fstream>
#include <mutex>

namespace moranda::ui {

namespace {

    // The same two rights are passed for both rights lists of the section.
    const std::vector<std::string> kBackupRights { "backup.export", "backup.restore" };
    const std::string kHint = "Celui choisi à la création de cette sauvegarde (une sauvegarde ancienne, au mot de "
                              "passe plus court, s’ouvre toujours).";

    // A file made or received by this screen and waiting for the next step: the exported file until the user
    // says it is saved, the checked file until it is restored.
    struct Pending {
        // The file waiting on disk, named after its token.
        std::filesystem::path path;
        // The download name after an export, or the uploaded file's own name for a restore.
        std::string fileName;
        // Set only for received files, so that later steps can reopen the backup without asking
        // for the password again.
        std::string password;
        // The exported size, shown in the saved notice; received files keep 0.
        std::int64_t size = 0;
    };

    // Every read or write of g_pending happens under this mutex. Entries stay until forget is
    // called for their token.
    std::mutex g_pendingMutex;
    std::map<std::string, Pending> g_pending;

    std::filesystem::path pendingFolder(Exchange& exchange)
    {
        auto folder = exchange.app.options().cacheFolder / "sauvegardes";
        // The folder is created on every call when it is missing.
        std::filesystem::create_directories(folder);
        return folder;
    }

    std::string keep(Pending pending, const std::string& token)
    {
        std::lock_guard lock(g_pendingMutex);
        g_pending[token] = std::move(pending);
        return token;
    }

    std::optional<Pending> pendingOf(const std::string& token)
    {
        std::lock_guard lock(g_pendingMutex);
        auto it = g_pending.find(token);
        // Returns a copy, so the caller can keep using it after the lock is released or the entry
        // is forgotten.
        return it == g_pending.end() ? std::nullopt : std::optional<Pending>(it->second);
    }

    void forget(const std::string& token)
    {
        std::lock_guard lock(g_pendingMutex);
        auto it = g_pending.find(token);
        if (it == g_pending.end())
            return;
        std::error_code ignored;
        // Errors from removing the file are ignored; the entry is erased either way.
        std::filesystem::remove(it->second.path, ignored);
        g_pending.erase(it);
    }

    // The token is drawn from the store's random source and serves as both the map key and the
    // file name.
    std::string newToken(Exchange& exchange) { return randomHex(exchange.app.store().random(), 16); }

    // Sizes as the storage strip shows them: "1,5 Go", "512 Mo", "12 Ko", "300 o".
    std::string sizeText(std::int64_t bytes)
    {
        // Gigabytes and megabytes get one decimal and kilobytes none. For example, 1,610,612,736
        // bytes is 1,610,612,736 / 1,073,741,824 = 1.5, shown as "1,5 Go".
        const double kib = 1024, mib = kib * 1024, gib = mib * 1024;
        if (bytes >= gib)
            return fmt::decimal(static_cast<double>(bytes) / gib, 1) + " Go";
        if (bytes >= mib)
            return fmt::decimal(static_cast<double>(bytes) / mib, 1) + " Mo";
        if (bytes >= kib)
            return fmt::decimal(static_cast<double>(bytes) / kib, 0) + " Ko";
        return std::to_string(bytes) + " o";
    }

    Json passwordHint(const std::string& password)
    {
        auto checks = backupPasswordChecks(password);
        Json items = Json::array();
        for (const auto& check : checks)
            items.push_back({ { "label", check.label }, { "passed", check.passed } });
        return { { "summary", "Mot de passe de la sauvegarde : " + std::string(kBackupPasswordSummary) }, { "checks", items },
            { "verdict", password.empty() ? Json() : Json(passwordVerdict(checks)) } };
    }

    Json exportCard(Exchange& exchange, const std::string& error)
    {
        Device device = getDevice(exchange.app.store());
        // The last backup is shown both relative to the real current time and as a full date and
        // time.
        std::string last = device.lastBackupAt
            ? "Dernière sauvegarde sur ce poste : " + fmt::relative(*device.lastBackupAt, exchange.app.clock().realNowMs())
                + " (" + fmt::dateTime(*device.lastBackupAt) + ")"
            : "Aucune sauvegarde n'a encore été faite sur ce poste.";
        return { { "last", last }, { "hint", passwordHint("") }, { "error", error } };
    }

    Json storageCard(Exchange& exchange)
    {
        Json card = { { "window", exchange.app.options().mode == HostMode::Window } };
        std::error_code failed;
        auto space = std::filesystem::space(exchange.app.options().dataFolder, failed);
        // If the disk space cannot be read, the card carries only the window flag.
        if (failed)
            return card;
        std::int64_t used = 0;
        // The store file and its -wal and -shm companions are added up; any of them that is
        // missing counts as zero.
        for (const char* suffix : { "", "-wal", "-shm" }) {
            std::error_code missing;
            auto size = std::filesystem::file_size(exchange.app.store().path() + suffix, missing);
            if (!missing)
                used += static_cast<std::int64_t>(size);
        }
        auto available = static_cast<std::int64_t>(space.available);
        card["estimate"] = "Espace utilisé : " + sizeText(used) + " · disponible pour l'application : " + sizeText(available);
        // 314,572,800 bytes is 300 × 1024 × 1024, so the warning appears below 300 Mo available.
        if (available < 314'572'800)
            card["low"] = "Espace disque faible : " + sizeText(available) + " restants. Faites une sauvegarde et libérez de l'espace.";
        return card;
    }

    Response backupPage(Exchange& exchange)
    {
        Json data = { { "canExport", exchange.can("backup.export") }, { "canRestore", exchange.can("backup.restore") },
            { "export", exportCard(exchange, {}) }, { "restoreHint", kHint }, { "storage", storageCard(exchange) } };
        return settingsPage(exchange, "sauvegarde", "settings/backup", data);
    }

    Response postHint(Exchange& exchange)
    {
        return exchange.fragment("settings/backup_hint", passwordHint(exchange.request.formValue("motDePasse")));
    }

    Response postExport(Exchange& exchange)
    {
        const auto& form = exchange.request;
        std::string password = form.formValue("motDePasse");
        auto refused = [&](const std::string& message) {
            return exchange.fragment("settings/backup_export", exportCard(exchange, message));
        };
        // The password rule is checked first, then the confirmation. Each refusal re-renders the
        // export card with its message and writes nothing.
        if (auto problem = backupPasswordProblem(password))
            return refused(*problem);
        if (form.formValue("confirmation") != password)
            return refused("La confirmation ne correspond pas au mot de passe de la sauvegarde.");
        std::string token = newToken(exchange);
        // fileName and size stay empty until the export has written the file.
        Pending pending { pendingFolder(exchange) / (token + ".mobak"), {}, {}, 0 };
        try {
            auto ctx = exchange.context();
            std::ofstream out(pending.path, std::ios::binary | std::ios::trunc);
            BackupExport result = exportBackup(ctx, password, out);
            pending.fileName = result.fileName;
            pending.size = result.size;
        } catch (const UserError& e) {
            std::error_code ignored;
            std::filesystem::remove(pending.path, ignored);
            return refused(e.what());
        }
        Json dialog = { { "token", token }, { "fileName", pending.fileName },
            { "question", "Vérifiez que le fichier « " + pending.fileName
                    + " » se trouve bien dans vos téléchargements (ou sur la clé USB). La date de dernière sauvegarde "
                      "n'est notée que si vous répondez « Oui »." } };
        // The entry is kept only after a successful export. The dialog's token lets the download
        // and the answer find it.
        keep(std::move(pending), token);
        Json data = exportCard(exchange, {});
        data["saved"] = dialog;
        return exchange.fragment("settings/backup_export", data);
    }

    Response getFile(Exchange& exchange)
    {
        auto pending = pendingOf(exchange.params.at("token"));
        // An unknown or forgotten token, or an entry without a download name, is refused with
        // NotFoundError.
        if (!pending || pending->fileName.empty())
            throw NotFoundError("Ce fichier de sauvegarde n'est plus disponible : recommencez la sauvegarde.");
        std::ifstream in(pending->path, std::ios::binary);
        Response response;
        response.contentType = "application/octet-stream";
        response.body.assign(std::istreambuf_iterator<char>(in), {});
        response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + pending->fileName + "\"");
        return response;
    }

    Response postNote(Exchange& exchange)
    {
        std::string token = exchange.request.formValue("jeton");
        auto pending = pendingOf(token);
        // The token is forgotten before the answer is read, so each export can be noted only once
        // and its file is deleted whatever the reply.
        forget(token);
        if (!pending)
            return goTo(exchange.request, "/parametres/sauvegarde");
        // Only "oui" records the backup; any other answer leaves the backup reminder in place.
        if (exchange.request.formValue("reponse") != "oui") {
            exchange.notify("Sauvegarde non notée : recommencez et enregistrez le fichier. Le rappel de sauvegarde reste "
                            "affiché.",
                Tone::Warning, 8000);
            return goTo(exchange.request, "/parametres/sauvegarde");
        }
        try {
            auto ctx = exchange.context();
            confirmBackupSaved(ctx, pending->fileName);
            exchange.notify("Sauvegarde enregistrée (" + sizeText(pending->size) + ") : " + pending->fileName, Tone::Success, 8000);
        } catch (const std::exception& e) {
            exchange.notify(std::string("La date de sauvegarde n'a pas pu être notée : ") + e.what() + ". Le rappel reste affiché.",
                Tone::Danger, 8000);
        }
        return goTo(exchange.request, "/parametres/sauvegarde");
    }

    // The uploaded file, kept for the restore that may follow.
    std::string receive(Exchange& exchange, const std::string& field, const std::string& password)
    {
        auto file = exchange.request.files.find(field);
        // A missing or empty file, or an empty password, is refused before anything is written to
        // disk.
        if (file == exchange.request.files.end() || file->second.bytes.empty() || password.empty())
            throw UserError("Choisissez un fichier de sauvegarde et saisissez son mot de passe.");
        std::string token = newToken(exchange);
        Pending pending { pendingFolder(exchange) / (token + ".recu"), file->second.name, password, 0 };
        // Received files get the .recu extension and keep their password for the inspect and
        // restore steps.
        std::ofstream(pending.path, std::ios::binary) << file->second.bytes;
        return keep(std::move(pending), token);
    }

    std::string countText(const RestoreInfo& info, const char* table, const char* singular, const char* plural)
    {
        auto n = info.count(table);
        // No count means the table is not in the file, so its data is kept on this workstation.
        if (!n)
            return std::string(plural) + " : conservés sur ce poste";
        // Counts of 0 or 1 take the singular; for example, 1 gives "1 élève".
        return fmt::groupInteger(static_cast<double>(*n)) + " " + (*n <= 1 ? singular : plural);
    }

    Json schoolWarning(const RestoreInfo& info)
    {
        const auto& school = info.school;
        std::string own = school.posteName;
        if (school.match == SchoolMatch::AutreEcole)
            return { { "title", "Sauvegarde d’une autre école" },
                { "text", "Ce fichier appartient à " + (school.fileName.empty() ? std::string("une autre école") : school.fileName)
                        + ". Ce poste est celui de " + own + ". Tout sera remplacé." } };
        if (school.match == SchoolMatch::NonVerifiable)
            return { { "title", "École du fichier impossible à vérifier" },
                { "text", "Ce fichier ne contient pas le NIF de son école"
                        + (school.fileName.empty() ? std::string() : " (il porte le nom « " + school.fileName + " »)")
                        + " : impossible de vérifier qu’il s’agit de " + own + ". Tout sera remplacé." } };
        // A warning is given only for another school or a school that cannot be checked; otherwise
        // null.
        return nullptr;
    }

    Json tableLabels(const std::vector<std::string>& tables)
    {
        static const std::map<std::string, std::string> labels { { "settings", "paramètres" }, { "users", "utilisateurs" },
            { "years", "années scolaires" }, { "terms", "périodes" }, { "classes", "classes" }, { "subjects", "matières" },
            { "classSubjects", "matières des classes" }, { "students", "élèves" }, { "evaluations", "évaluations" },
            { "grades", "notes" }, { "gradeRequests", "demandes de modification de notes" }, { "appreciations", "appréciations" },
            { "council", "conseils de classe" }, { "attendanceSessions", "appels" }, { "attendance", "absences et retards" },
            { "feeSchedules", "échéanciers" }, { "payments", "paiements" }, { "cashClosures", "clôtures de caisse" },
            { "paymentAllocations", "corrections de répartition" }, { "paymentCancelRequests", "demandes d’annulation" },
            { "catchUps", "rattrapages" }, { "sms", "SMS" }, { "reportCards", "bulletins archivés" }, { "documents", "documents" },
            { "audit", "journal" }, { "photos", "photos" }, { "badgeSnapshots", "badges" }, { "timetable", "emploi du temps" },
            { "lessonReports", "rapports de cours" }, { "lessonAbsences", "absences en cours" },
            { "staffAttendance", "pointage des enseignants" }, { "absenceRequests", "demandes d'absence" },
            { "staffDaily", "appel du personnel" }, { "onlinePayments", "paiements en ligne" }, { "payProfiles", "rémunérations" },
            { "payslips", "paies" }, { "examSlots", "calendrier des compositions" }, { "rules", "règlement intérieur" },
            { "incidents", "discipline" }, { "expenses", "dépenses" } };
        std::string out;
        for (const auto& table : tables) {
            auto it = labels.find(table);
            // A table without a label is shown under its raw name; names are joined with ", ".
            out += (out.empty() ? "" : ", ") + (it == labels.end() ? table : it->second);
        }
        return out;
    }

    Json resultBox(const std::string& token, const RestoreInfo& info)
    {
        // A backup without a creation date shows a dash in the title.
        std::string date = info.createdAt.empty() ? std::string("—") : fmt::dateTime(info.createdAt);
        Json counts = Json::array({ countText(info, "students", "élève", "élèves"), countText(info, "grades", "note", "notes"),
            countText(info, "payments", "paiement", "paiements"),
            countText(info, "reportCards", "bulletin archivé", "bulletins archivés"),
            countText(info, "users", "utilisateur", "utilisateurs"),
            countText(info, "attendance", "absence ou retard", "absences ou retards") });
        return { { "token", token },
            { "title", "Sauvegarde du " + date + " · " + (info.schoolName.empty() ? std::string("Établissement") : info.schoolName)
                    + " · poste " + info.posteCode },
            { "counts", counts }, { "warning", schoolWarning(info) } };
    }

    Response postCheck(Exchange& exchange)
    {
        std::string password = exchange.request.formValue("motDePasse");
        try {
            std::string token = receive(exchange, "fichier", password);
            auto pending = pendingOf(token);
            // The entry was just kept, so the lookup is expected to find it; an inspection failure
            // shows its message in the result box.
            RestoreInfo info = inspectBackup(exchange.app.store(), pending->path, password);
            return exchange.fragment("settings/backup_result", { { "result", resultBox(token, info) } });
        } catch (const UserError& e) {
            return exchange.fragment("settings/backup_result", { { "error", e.what() } });
        }
    }

    Json confirmation(Exchange& exchange, const std::string& token, const RestoreInfo& info, const std::string& error)
    {
        std::string date = fmt::date(info.createdAt.substr(0, 10));
        Json data = { { "token", token }, { "error", error }, { "warning", schoolWarning(info) },
            { "partial", !info.complete() } };
        if (info.complete()) {
            data["text"] = "Toutes les données actuelles de ce poste seront remplacées par celles de la sauvegarde du " + date + ".";
            data["tick"] = "J'ai compris que les données actuelles de ce poste seront remplacées.";
        } else {
            data["text"] = "Cette sauvegarde du " + date + " ne contient qu'une partie des données. Seront remplacées sur ce poste : "
                + tableLabels(info.replacedTables).get<std::string>() + ".";
            data["kept"] = "Seront conservées sur ce poste (absentes du fichier) : " + tableLabels(info.keptTables).get<std::string>() + ".";
            data["tick"] = "J'ai compris que les données à remplacer listées ci-dessus seront remplacées.";
        }
        // When needsConfirmation is true, the dialog also asks for the file's school name to be
        // typed.
        if (info.needsConfirmation())
            data["confirmLabel"] = "Pour confirmer, tapez le nom de l'école du fichier : « " + info.school.confirmWord + " »";
        ReadTx read(exchange.app.store());
        auto waiting = read.count("outbox");
        // The server lines, and the loss of any unsynchronised outbox changes, are shown only when
        // a server URL is set.
        if (getDevice(exchange.app.store()).serverUrl) {
            data["server"] = "Si un serveur de synchronisation est configuré, les données plus récentes du serveur seront ensuite récupérées.";
            if (waiting > 0)
                data["waiting"] = fmt::groupInteger(static_cast<double>(waiting)) + " "
                    + (waiting == 1 ? "modification de ce poste n’a pas encore été synchronisée : elle sera perdue."
                                    : "modifications de ce poste n’ont pas encore été synchronisées : elles seront perdues.");
        }
        return data;
    }

    Response postConfirm(Exchange& exchange)
    {
        std::string token = exchange.request.formValue("jeton");
        auto pending = pendingOf(token);
        if (!pending)
            return exchange.fragment("settings/backup_result", { { "error", "Fichier illisible." } });
        try {
            // The file is inspected again with the stored password, so the dialog reflects the
            // file as it is now.
            RestoreInfo info = inspectBackup(exchange.app.store(), pending->path, pending->password);
            return exchange.fragment("settings/backup_confirm", confirmation(exchange, token, info, {}));
        } catch (const UserError& e) {
            return exchange.fragment("settings/backup_result", { { "error", e.what() } });
        }
    }

    Response postRestore(Exchange& exchange)
    {
        std::string token = exchange.request.formValue("jeton");
        auto pending = pendingOf(token);
        if (!pending)
            return goTo(exchange.request, "/parametres/sauvegarde");
        auto ctx = exchange.context();
        try {
            // The checkbox is checked before restoreBackup is called, so a missing tick changes
            // nothing.
            if (exchange.request.formValue("compris").empty())
                throw UserError("Cochez la case pour confirmer le remplacement des données.");
            RestoreInfo info = restoreBackup(ctx, exchange.app.localEntries(), pending->path, pending->password,
                exchange.request.formValue("nom"));
            // After a successful restore, the received file and its entry are removed.
            forget(token);
            exchange.notify(info.complete() ? std::string("Sauvegarde restaurée. Redémarrage de l’application…")
                                            : "Sauvegarde partielle restaurée : "
                        + fmt::count(static_cast<std::int64_t>(info.keptTables.size()), "type de données conservé",
                            "types de données conservés")
                        + " sur ce poste. Redémarrage de l’application…",
                Tone::Success);
            return goTo(exchange.request, "/");
        } catch (const UserError& e) {
            std::string message = e.what();
            // Refusals that start with "Restauration refusée" or "Cochez" re-inspect the file and
            // keep the confirmation open with the message. Any other error closes the dialog.
            // Either way the token stays, so a retry can reuse the file.
            if (message.starts_with("Restauration refusée") || message.starts_with("Cochez")) {
                RestoreInfo info = inspectBackup(exchange.app.store(), pending->path, pending->password);
                return exchange.fragment("settings/backup_confirm", confirmation(exchange, token, info, message));
            }
            exchange.notify(message, Tone::Danger);
            return exchange.fragment("settings/backup_result", { { "error", message }, { "closeDialog", true } });
        }
    }

    // The start screen's restore, on a workstation without a school.
    Response setupRestoreScreen(Exchange& exchange, const std::string& error)
    {
        return exchange.page(Page { .title = "Restaurer une sauvegarde", .view = "settings/backup_setup",
            .data = { { "hint", kHint }, { "error", error } } });
    }

    Response postSetupRestore(Exchange& exchange)
    {
        std::string password = exchange.request.formValue("motDePasse");
        std::string token;
        try {
            token = receive(exchange, "fichier", password);
            auto pending = pendingOf(token);
            auto ctx = exchange.context();
            // At setup, no confirmation word is passed.
            RestoreInfo info = restoreBackup(ctx, exchange.app.localEntries(), pending->path, password, {});
            forget(token);
            auto& local = exchange.app.localEntries();
            // The restored school is recorded under the school name carried by the file, with the
            // real current time.
            recordSchool(local, activeSchoolKey(local), info.school.fileName, exchange.app.clock().realNowMs());
            exchange.notify("Sauvegarde restaurée. Connectez-vous avec votre compte.", Tone::Success);
            return Response::redirect("/connexion");
        } catch (const UserError& e) {
            // An empty token means the upload was refused before anything was kept, so there is
            // nothing to forget.
            if (!token.empty())
                forget(token);
            return setupRestoreScreen(exchange, e.what());
        }
    }

}

SettingsSection backupSection()
{
    return { "sauvegarde", "Sauvegarde", kBackupRights, kBackupRights, {}, {}, backupPage };
}

void addBackupRoutes(Router& router)
{
    router.post("/parametres/sauvegarde/aide", { "backup.export" }, postHint);
    router.post("/parametres/sauvegarde/exporter", { "backup.export" }, postExport);
    router.get("/parametres/sauvegarde/fichier/:token", { "backup.export" }, getFile);
    router.post("/parametres/sauvegarde/noter", { "backup.export" }, postNote);
    router.post("/parametres/sauvegarde/verifier", { "backup.restore" }, postCheck);
    router.post("/parametres/sauvegarde/confirmer", { "backup.restore" }, postConfirm);
    router.post("/parametres/sauvegarde/restaurer", { "backup.restore" }, postRestore);
    // The setup routes use Gate::Setup and need no right.
    router.add({ "GET", "/installation/restaurer", Gate::Setup, {}, [](Exchange& exchange) { return setupRestoreScreen(exchange, {}); } });
    router.add({ "POST", "/installation/restaurer", Gate::Setup, {}, postSetupRestore });
}

}
