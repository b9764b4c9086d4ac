/*
 * Entry point of the sync server, with three subcommands: serve, school add and school list. Each
 * subcommand registers its own --data-dir and --database options, but all of them fill the one
 * StoreChoice, which opens PostgreSQL when an address is given and SQLite otherwise. Serve parses
 * HOST:PORT, blocks SIGINT and SIGTERM so that one waiting thread can stop the server, raises the
 * open-file limit, then runs until stopped. An exception from any subcommand is printed with the
 * program's name and gives exit code 2.
 */
#include "app/command_line.h"
#include "core/clock.h"
#include "core/random.h"
#include "server/http_server.h"
#include "server/schools.h"
#include "core/setup_code.h"
#include "server/store.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <thread>

#include <sys/resource.h>

namespace {

// Every open connection is a file descriptor, and a school group's workstations keep one each open while they
// watch: the soft limit (often 1,024) is raised to what the system allows this process.
void raiseOpenFileLimit()
{
    rlimit limit {};
    // Nothing is done when the limit cannot be read or the soft limit already equals the hard one.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    rlim_t current = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // If raising fails, the old limit stays in force and only a warning is printed.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::cerr << "Serveur : impossible de relever la limite de fichiers ouverts ; les connexions au-delà de "
                  << current << " seront refusées." << std::endl;
}

// Where the schools are kept: a PostgreSQL database when its address is given, else the SQLite file of the
// data folder.
struct StoreChoice {
    std::string dataDir;
    std::string database;

    void addTo(CLI::App& command)
    {
        command.add_option("--data-dir", dataDir, "Dossier de la base SQLite (moranda-server.sqlite)");
        // Read from the environment too, so that a password in the address stays out of the process list.
        command.add_option("--database", database, "Adresse PostgreSQL (postgresql://…) à la place de SQLite")
            ->envname("MORANDA_DATABASE");
    }

    std::unique_ptr<moranda::server::ServerStore> open() const
    {
        // With neither option there is nothing to open. When both are given, both are passed on to
        // openStore.
        if (database.empty() && dataDir.empty())
            throw std::invalid_argument("indiquez --data-dir DOSSIER ou --database postgresql://…");
        return moranda::server::openStore(dataDir, database);
    }
};

int serve(const StoreChoice& where, const std::string& listen, const std::string& minVersion, double watchSeconds)
{
    auto colon = listen.rfind(':');
    int port = -1;
    if (colon != std::string::npos && colon > 0) {
        try {
            std::size_t used = 0;
            port = std::stoi(listen.substr(colon + 1), &used);
            // stoi must use every character after the colon: "8470x" uses 4 of 5 and is refused,
            // as is an empty port.
            if (used != listen.size() - colon - 1)
                port = -1;
        } catch (const std::exception&) {
            port = -1;
        }
    }
    // No colon leaves port at -1, so this check also rejects an address with no port.
    if (port < 0 || port > 65535)
        throw std::invalid_argument("--listen attend HÔTE:PORT, par exemple 127.0.0.1:8470");

    moranda::server::ServerOptions options;
    options.host = listen.substr(0, colon);
    options.port = port;
    options.minVersion = minVersion;
    // Seconds become whole milliseconds: the default 25 gives 25000 ms, and the smallest allowed
    // value, 0.1, gives 100 ms.
    options.watchWait = std::chrono::milliseconds(static_cast<std::int64_t>(watchSeconds * 1000));

    // SIGINT and SIGTERM are taken by one thread, which stops the server; every thread started after the mask
    // inherits it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set before the store and server are created, so every thread they start inherits
    // it and only the stopper receives these signals.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    raiseOpenFileLimit();
    auto store = where.open();
    moranda::SystemClock clock;
    moranda::server::SchoolServer server(*store, clock, options);
    std::jthread stopper([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    // The port printed is the server's own, which --listen's help presents as a free port when 0
    // is asked.
    std::cout << "Serveur Moranda à l'écoute sur http://" << options.host << ":" << server.port() << std::endl;
    server.run();
    // Stopped by something other than a signal: the waiting thread still needs one to end.
    pthread_kill(stopper.native_handle(), SIGTERM);
    return 0;
}

int addSchool(const StoreChoice& where, const std::string& name, const std::string& url)
{
    auto store = where.open();
    moranda::SecureRandom random;
    // The plain key exists only in this result, so it is printed here and in the setup code
    // together with the URL.
    auto created = moranda::server::createSchool(*store, name, random);
    std::cout << "Établissement créé : " << created.school.name << " (" << created.school.id << ")\n"
              << "Clé de l'établissement : " << created.key << "\n"
              << "Code de configuration : " << moranda::setupCode(url, created.key) << "\n"
              << "Notez la clé maintenant : le serveur n'en garde que l'empreinte et ne pourra plus l'afficher."
              << std::endl;
    return 0;
}

int listSchools(const StoreChoice& where)
{
    auto store = where.open();
    for (const auto& school : store->schools()) {
        std::int64_t rows = 0;
        // countAfter(0, {}) on the school's rows is what the list prints as its row count.
        store->read(school.id, [&](moranda::server::SchoolRows& r) { rows = r.countAfter(0, {}); });
        std::cout << school.id << '\t' << school.name << '\t' << rows << '\n';
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    CLI::App app { "Serveur Moranda : synchronisation des postes d'un établissement." };
    moranda::app::frenchCommandLine(app);
    // A subcommand is required, and "school" requires one of its own too, so when neither serve
    // nor add was chosen the only case left is list.
    app.require_subcommand(1);
    StoreChoice where;

    auto* serveCommand = app.add_subcommand("serve", "Sert l'API de synchronisation");
    where.addTo(*serveCommand);
    std::string listen = "127.0.0.1:8470";
    std::string minVersion = "1.0.0";
    double watchSeconds = 25;
    serveCommand->add_option("--listen", listen, "Adresse et port d'écoute (port 0 : un port libre)");
    serveCommand->add_option("--min-version", minVersion, "Version la plus ancienne de Moranda acceptée (X.Y.Z)");
    serveCommand->add_option("--watch-seconds", watchSeconds, "Attente d'une veille sans nouveauté, en secondes")
        ->check(CLI::Range(0.1, 600.0));

    auto* schoolCommand = app.add_subcommand("school", "Établissements servis");
    schoolCommand->require_subcommand(1);
    auto* addCommand = schoolCommand->add_subcommand("add", "Crée un établissement et affiche sa clé");
    where.addTo(*addCommand);
    std::string name;
    std::string url = "http://127.0.0.1:8470";
    addCommand->add_option("--name", name, "Nom de l'établissement")->required();
    addCommand->add_option("--url", url, "Adresse du serveur mise dans le code de configuration");
    auto* listCommand = schoolCommand->add_subcommand("list", "Liste les établissements (id, nom, lignes)");
    where.addTo(*listCommand);

    CLI11_PARSE(app, argc, argv);
    try {
        if (*serveCommand)
            return serve(where, listen, minVersion, watchSeconds);
        if (*addCommand)
            return addSchool(where, name, url);
        return listSchools(where);
    } catch (const std::exception& error) {
        std::cerr << "moranda-server : " << error.what() << std::endl;
        return 2;
    }
}
