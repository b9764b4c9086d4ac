// `moranda-bench screens`: `moranda serve` on a school written by `moranda-bench school`, seen from a
// browser's side: the time the heaviest screens take to answer, with and without a compressed answer, and
// the memory the program holds before and after a fixed tour of the screens.

#include "bench/bench.h"
#include "tests/support/programs.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace moranda::bench {

namespace {

    namespace fs = std::filesystem;

    // Resident memory of a process, in megabytes.
    double residentMegabytes(pid_t pid)
    {
        // The VmRSS line gives resident memory in kilobytes, so "VmRSS:   51200 kB" yields 50 MB
        // (stod skips the spaces and stops at "kB"). An unreadable file or a missing line yields
        // 0.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:"))
                return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }

    struct Options {
        std::string folder;
        std::string login;
        std::string password;
        // The callback raises this to at least 1.
        int rounds = 15;
    };

    // A browser with the launch cookie and a session, talking to the running program.
    class Browser {
    public:
        // One visit to the launch path yields the session cookie. Only its name=value part, before
        // the first ';', is kept and sent with every later request. No answer at all throws; an
        // answer without Set-Cookie leaves the cookie empty.
        Browser(int port, const std::string& launchPath) : m_client("127.0.0.1", port)
        {
            // With decompression off, the body size that get reports is the size actually sent,
            // compressed or not. The long read timeout lets the heaviest screens finish.
            m_client.set_decompress(false);
            m_client.set_read_timeout(120, 0);
            auto launched = m_client.Get(launchPath);
            if (!launched)
                throw std::runtime_error("lancement : pas de réponse");
            auto cookie = launched->get_header_value("Set-Cookie");
            m_cookie = cookie.substr(0, cookie.find(';'));
            m_origin = "http://127.0.0.1:" + std::to_string(port);
        }

        void logIn(const std::string& login, const std::string& password)
        {
            httplib::Params form { { "identifiant", login }, { "mot_de_passe", password } };
            // The form goes out with the session cookie and the Origin a browser would send. Only
            // a 303 redirect counts as a successful login; anything else, or no answer, throws.
            auto answer = m_client.Post("/connexion", { { "Cookie", m_cookie }, { "Origin", m_origin } }, form);
            if (!answer || answer->status != 303)
                throw std::runtime_error("connexion refusée pour " + login);
        }

        // Milliseconds from the request to the whole answer; the answer's status and body are kept.
        double get(const std::string& path, bool compressed, int& status, std::string& body)
        {
            httplib::Headers headers { { "Cookie", m_cookie } };
            // This only offers compression; the measured size shows whether the server used it.
            if (compressed)
                headers.emplace("Accept-Encoding", "gzip, deflate, br");
            auto start = std::chrono::steady_clock::now();
            auto answer = m_client.Get(path, headers);
            double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // A request that gets no answer reports status 0 and an empty body, but its elapsed
            // time is still returned, so it counts in the medians.
            status = answer ? answer->status : 0;
            body = answer ? answer->body : std::string();
            return elapsed;
        }

    private:
        httplib::Client m_client;
        std::string m_cookie;
        std::string m_origin;
    };

    void run(const Options& options)
    {
        fs::path program = fs::canonical("/proc/self/exe").parent_path() / "moranda";
        RunningProgram moranda(program, { "serve", "--data-dir", options.folder, "--port", "0" });
        const std::string& line = moranda.firstLine();
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)(/lancement\\?cle=[0-9a-f]+)")))
            throw std::runtime_error("serve : " + line);
        pid_t server = moranda.pid();
        // Measured before any login or request, as the baseline printed at the end.
        double startMemory = residentMegabytes(server);
        Browser browser(std::stoi(m[1]), m[2]);
        browser.logIn(options.login, options.password);

        int status = 0;
        std::string body;
        // The student list is read once to find a profile link whose identifier has 36 characters.
        // That profile joins the tour; if the list shows none, the tour goes without it.
        browser.get("/eleves", false, status, body);
        std::smatch student;
        std::string profile = std::regex_search(body, student, std::regex("/eleves/([0-9a-f-]{36})"))
            ? "/eleves/" + student[1].str()
            : std::string();

        // The screens timed, each alternately plain and compressed, so the load of the machine weighs on
        // both alike.
        for (const std::string path : { "/eleves", "/eleves?tri=classe:asc&page=3", "/eleves?q=diallo", "/parametres/annee" }) {
            std::vector<double> plain, compressed;
            std::size_t plainSize = 0, compressedSize = 0;
            for (int round = 0; round < options.rounds; ++round) {
                plain.push_back(browser.get(path, false, status, body));
                plainSize = body.size();
                compressed.push_back(browser.get(path, true, status, body));
                compressedSize = body.size();
            }
            // The sizes and the status are those of the last round, the status from its compressed
            // request.
            std::printf("screens.time: %s : %.1f ms sans compression (%zu octets), %.1f ms compressé (%zu octets), "
                        "statut %d, médianes de %d\n",
                path.c_str(), median(plain), plainSize, median(compressed), compressedSize, status, options.rounds);
        }

        // The tour: the screens a morning at the office opens, each a few times.
        std::vector<std::string> tour { "/", "/eleves", "/eleves?page=2", "/eleves?tri=classe:desc", "/eleves?q=bah",
            "/eleves?sexe=F", "/eleves/nouveau", "/parametres/annee", "/parametres/classes", "/parametres/identite",
            "/parametres/utilisateurs", "/parametres/synchronisation", "/presences" };
        if (!profile.empty())
            tour.push_back(profile);
        double before = residentMegabytes(server);
        std::string statuses;
        // Three passes over the tour, only the middle one compressed. Statuses are recorded on the
        // first pass only, so each screen appears once in the output.
        for (int pass = 0; pass < 3; ++pass)
            for (const auto& path : tour) {
                browser.get(path, pass % 2 == 1, status, body);
                if (pass == 0)
                    statuses += " " + path + "=" + std::to_string(status);
            }
        std::printf("screens.tour:%s\n", statuses.c_str());
        std::printf("screens.memory: %.0f Mo résidents au lancement, %.0f Mo après les mesures, %.0f Mo après trois "
                    "tours de %zu écrans\n",
            startMemory, before, residentMegabytes(server), tour.size());
    }

}

void addScreensBench(CLI::App& app)
{
    auto* command = app.add_subcommand("screens", "Écrans servis par « moranda serve » : temps de réponse et mémoire");
    auto options = std::make_shared<Options>();
    command->add_option("--data-dir", options->folder, "Dossier d'une école écrite par « moranda-bench school »")->required();
    command->add_option("--login", options->login, "Identifiant du compte qui parcourt les écrans")->required();
    command->add_option("--password", options->password, "Son mot de passe")->required();
    command->add_option("--rounds", options->rounds, "Nombre de mesures de chaque écran");
    command->callback([options] {
        // At least one round, so each median gets a value.
        options->rounds = std::max(1, options->rounds);
        run(*options);
    });
}

}
