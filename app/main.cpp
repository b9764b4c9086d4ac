/*
 * Entry point of the desktop program. It declares the French command line, parses it and
 * dispatches to backupCommand, storeInfo or runScreens. The top level and several subcommands bind
 * their --data-dir and --school options to the same variables, so the value is kept wherever on
 * the line it was written. With no subcommand the screens start, in a window when a display is
 * available; "serve" forces the browser mode.
 */
#include "app/command_line.h"
#include "app/commands.h"

#include "core/data_folder.h"

#include <CLI/CLI.hpp>

#include <malloc.h>

int main(int argc, char** argv)
{
    // Each of the many threads that answer the screens would otherwise get a heap of its own, and keep the memory
    // its largest page once needed: two heaps hold the same pages in a few times less memory.
    mallopt(M_ARENA_MAX, 2);
    CLI::App app { "Moranda — gestion scolaire hors ligne : inscriptions, notes, bulletins et finances." };
    moranda::app::frenchCommandLine(app);
    std::string dataDir;
    int port = 0;
    app.add_option("--data-dir", dataDir, "Dossier des données (par défaut le dossier de données de l'utilisateur)");
    // Port 0 passes the range check and, as the help text says, means any free port.
    app.add_option("--port", port, "Port local des écrans (par défaut un port libre)")->check(CLI::Range(0, 65535));

    auto* serve = app.add_subcommand("serve", "Sert les écrans sans fenêtre et affiche l'adresse à ouvrir");
    serve->add_option("--data-dir", dataDir, "Dossier des données");
    serve->add_option("--port", port, "Port local des écrans")->check(CLI::Range(0, 65535));

    auto* info = app.add_subcommand("store-info", "Ouvre la base de l'école et affiche son état");
    std::string school;
    info->add_option("--school", school, "Clé de l'école (par défaut l'école active)");
    info->add_option("--data-dir", dataDir, "Dossier des données");

    auto* backup = app.add_subcommand("backup", "Exporte, examine ou restaure une sauvegarde (.mobak) de l'école");
    // Exactly one of export, inspect or restore must follow "backup".
    backup->require_subcommand(1);
    std::string backupFile, confirmation;
    std::string backupAction;
    for (auto [name, help] : { std::pair { "export", "Exporte la sauvegarde chiffrée de l'école dans FICHIER (ou un dossier)" },
             std::pair { "inspect", "Affiche le contenu d'une sauvegarde sans rien modifier" },
             std::pair { "restore", "Remplace les données de l'école par celles de la sauvegarde" } }) {
        auto* action = backup->add_subcommand(name, help);
        action->add_option("--data-dir", dataDir, "Dossier des données");
        action->add_option("--school", school, "Clé de l'école (par défaut l'école active)");
        action->add_option("FICHIER", backupFile, "Fichier de sauvegarde")->required();
        // --confirmer exists only on restore; for export and inspect, confirmation stays empty.
        if (std::string_view(name) == "restore")
            action->add_option("--confirmer", confirmation, "Nom de l'école du fichier, pour la sauvegarde d'une autre école");
        // The callback runs only for the action that was parsed and leaves its name in
        // backupAction. The name is a string literal, so capturing the pointer by value stays
        // valid.
        action->callback([&backupAction, name] { backupAction = name; });
    }

    // On a parse error or --help, this macro returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    // An empty --data-dir means the user's default data folder.
    std::filesystem::path folder = dataDir.empty() ? moranda::defaultDataFolder() : std::filesystem::path(dataDir);

    // An empty --school becomes nullopt, so the command falls back to the active school.
    if (*backup)
        return moranda::app::backupCommand(folder, school.empty() ? std::nullopt : std::optional<std::string>(school),
            backupAction, backupFile, confirmation);
    if (*info)
        return moranda::app::storeInfo(folder, school.empty() ? std::nullopt : std::optional<std::string>(school));
    // Any run without backup or store-info ends here, including the bare command and "serve".
    return moranda::app::runScreens(folder, port, *serve ? moranda::app::Display::Never : moranda::app::Display::WhenAvailable);
}
