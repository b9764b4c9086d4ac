#include "app/commands.h"

#include "core/data_folder.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv)
{
    CLI::App app { "Moranda — gestion scolaire hors ligne : inscriptions, notes, bulletins et finances." };
    std::string dataDir;
    app.add_option("--data-dir", dataDir, "Dossier des données (par défaut le dossier de données de l'utilisateur)");

    auto* info = app.add_subcommand("store-info", "Ouvre la base de l'école et affiche son état");
    std::string school;
    info->add_option("--school", school, "Clé de l'école (par défaut l'école active)");
    info->add_option("--data-dir", dataDir, "Dossier des données");

    CLI11_PARSE(app, argc, argv);
    std::filesystem::path folder = dataDir.empty() ? moranda::defaultDataFolder() : std::filesystem::path(dataDir);

    if (*info)
        return moranda::app::storeInfo(folder, school.empty() ? std::nullopt : std::optional<std::string>(school));

    std::cout << "Les écrans de Moranda ne sont pas encore disponibles dans cette version : voici l'état de la "
                 "base de l'école active.\n";
    return moranda::app::storeInfo(folder, std::nullopt);
}
