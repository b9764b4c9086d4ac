#include "host/pdf_staging.h"

#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <sys/resource.h>

namespace moranda::host {
namespace {

    using support::FixedClock;
    using support::refusal;
    using support::TempFolder;
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    const std::string kPdf = "%PDF-1.7\n1 0 obj << >> endobj\n%%EOF\n";

    std::string contents(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void writeFile(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

    // The three parts of a staged name ‘ms-n-name.pdf’.
    struct StagedName {
        std::int64_t ms = 0;
        std::uint64_t n = 0;
        std::string name;
    };

    StagedName splitStagedName(const fs::path& file)
    {
        static const std::regex pattern(R"(^(\d+)-(\d+)-(.+)$)");
        std::smatch match;
        std::string name = file.filename().string();
        if (!std::regex_match(name, match, pattern))
            return StagedName { -1, 0, name };
        return StagedName { std::stoll(match[1]), std::stoull(match[2]), match[3] };
    }

    // Sets an environment variable (or removes it) for the life of the object.
    class ScopedEnv {
    public:
        ScopedEnv(const char* name, const char* value)
            : m_name(name)
        {
            if (const char* old = std::getenv(name))
                m_old = old;
            value ? setenv(name, value, 1) : unsetenv(name);
        }
        ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

    private:
        const char* m_name;
        std::optional<std::string> m_old;
    };

    TEST(StagePdf, WritesUnderTheNameTheUserShouldSee)
    {
        TempFolder cache;
        FixedClock clock;
        std::string allowed200;
        for (int i = 0; i < 50; ++i)
            allowed200 += "aZ9-";
        struct Case {
            std::string header;
            std::string expected;
        };
        for (const auto& c : {
                 Case { "Releve de notes (T1).PDF", "Releve_de_notes_T1.pdf" },
                 Case { "Bulletin_6e_A_T1.pdf", "Bulletin_6e_A_T1.pdf" },
                 Case { "___.pdf", "document.pdf" },
                 Case { ".pdf", "document.pdf" },
                 Case { "Liste.pdf.Pdf", "Liste_pdf.pdf" },
                 Case { "\tRecu --  n 12\t.pdf", "Recu_--_n_12.pdf" },
                 Case { allowed200 + ".pdf", allowed200.substr(0, 80) + ".pdf" },
                 // The ends are trimmed before the cut, so a "_" at the cut stays.
                 Case { "__" + std::string(79, 'a') + " b.pdf", std::string(79, 'a') + "_.pdf" },
                 // Nothing in the name reaches another folder.
                 Case { "../../x.pdf", "x.pdf" },
                 Case { "/etc/cron.d/x.pdf", "etc_cron_d_x.pdf" },
                 Case { "..\\..\\x.pdf", "x.pdf" },
             }) {
            fs::path file = stagePdf(c.header, kPdf, cache.path(), clock);
            EXPECT_TRUE(file.is_absolute()) << c.header;
            EXPECT_EQ(file.parent_path(), cache.path() / "pdf-a-ouvrir") << c.header;
            StagedName staged = splitStagedName(file);
            EXPECT_EQ(staged.ms, 1773049260000) << c.header;
            EXPECT_EQ(staged.name, c.expected) << c.header;
            EXPECT_EQ(contents(file), kPdf) << c.header;
        }
    }

    TEST(StagePdf, RefusesBadRequestsInOrderAndWritesNothing)
    {
        TempFolder cache;
        FixedClock clock;
        std::string tooLarge(kMaxPdfBytes + 1, 'x');
        struct Case {
            std::optional<std::string> header;
            std::string_view body;
            std::string expected;
        };
        for (const auto& c : {
                 Case { std::nullopt, kPdf, "Nom du PDF manquant." },
                 Case { "Relevé.pdf", kPdf, "Nom du PDF manquant." },
                 Case { "a\nb.pdf", kPdf, "Nom du PDF manquant." },
                 Case { "a\x7f.pdf", kPdf, "Nom du PDF manquant." },
                 Case { "é.txt", "texte", "Nom du PDF manquant." },
                 Case { "notes.txt", kPdf, "Seuls les fichiers PDF peuvent être ouverts." },
                 Case { "notes.pdf.txt", kPdf, "Seuls les fichiers PDF peuvent être ouverts." },
                 Case { "pdf", kPdf, "Seuls les fichiers PDF peuvent être ouverts." },
                 Case { "", kPdf, "Seuls les fichiers PDF peuvent être ouverts." },
                 Case { "notes.txt", "%PDF", "Seuls les fichiers PDF peuvent être ouverts." },
                 Case { "gros.pdf", tooLarge, "PDF trop volumineux (plus de 50 Mo) : il ne peut pas être ouvert." },
                 Case { "a.pdf", "%PDF", "Le contenu reçu n'est pas un PDF." },
                 Case { "a.pdf", "", "Le contenu reçu n'est pas un PDF." },
                 Case { "a.pdf", "%PDF5 1.7", "Le contenu reçu n'est pas un PDF." },
                 Case { "a.pdf", " %PDF-1.7", "Le contenu reçu n'est pas un PDF." },
             }) {
            std::optional<std::string_view> header;
            if (c.header)
                header = *c.header;
            EXPECT_EQ(refusal([&] { stagePdf(header, c.body, cache.path(), clock); }), c.expected)
                << c.header.value_or("(absent)");
        }
        EXPECT_FALSE(fs::exists(stagingFolder(cache.path())));
    }

    TEST(StagePdf, AcceptsExactlyTheSizeLimit)
    {
        TempFolder cache;
        FixedClock clock;
        std::string body = "%PDF-" + std::string(kMaxPdfBytes - 5, 'x');
        ASSERT_EQ(body.size(), 52'428'800u);
        fs::path file = stagePdf("gros.pdf", body, cache.path(), clock);
        EXPECT_EQ(fs::file_size(file), 52'428'800u);
        body += 'x';
        EXPECT_EQ(refusal([&] { stagePdf("gros.pdf", body, cache.path(), clock); }),
            "PDF trop volumineux (plus de 50 Mo) : il ne peut pas être ouvert.");
    }

    TEST(StagePdf, ConcurrentCallsGetDistinctFiles)
    {
        TempFolder cache;
        FixedClock clock;
        constexpr int kThreads = 8, kEach = 25;
        std::mutex mutex;
        std::map<fs::path, std::string> written;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    std::string body = kPdf + std::to_string(t) + "/" + std::to_string(i);
                    fs::path file = stagePdf("Bulletin.pdf", body, cache.path(), clock);
                    std::lock_guard lock(mutex);
                    written.emplace(file, body);
                }
            });
        for (auto& thread : threads)
            thread.join();

        ASSERT_EQ(written.size(), std::size_t(kThreads * kEach));
        std::set<std::uint64_t> counters;
        for (const auto& [file, body] : written) {
            EXPECT_EQ(contents(file), body) << file;
            counters.insert(splitStagedName(file).n);
        }
        EXPECT_EQ(counters.size(), written.size());
        EXPECT_EQ(*counters.rbegin() - *counters.begin() + 1, written.size()) << "one number per staged file";
    }

    TEST(StagePdf, OverwritesAFileOfTheSameNameButNeverFollowsALink)
    {
        TempFolder cache;
        FixedClock clock;
        fs::path first = stagePdf("a.pdf", kPdf, cache.path(), clock);
        std::uint64_t n = splitStagedName(first).n;
        auto nextName = [&](std::uint64_t next) {
            return first.parent_path() / ("1773049260000-" + std::to_string(next) + "-a.pdf");
        };

        writeFile(nextName(n + 1), std::string(1000, 'o'));
        EXPECT_EQ(contents(stagePdf("a.pdf", kPdf, cache.path(), clock)), kPdf);

        writeFile(cache.path() / "ailleurs.txt", "garder");
        fs::create_symlink(cache.path() / "ailleurs.txt", nextName(n + 2));
        EXPECT_EQ(refusal([&] { stagePdf("a.pdf", kPdf, cache.path(), clock); }),
            "Le PDF n'a pas pu être enregistré : Too many levels of symbolic links");
        EXPECT_EQ(contents(cache.path() / "ailleurs.txt"), "garder");
    }

    TEST(StagePdf, AFailedWriteLeavesNoFile)
    {
        TempFolder cache;
        FixedClock clock;
        // The write stops at the process's file size limit; without a handler SIGXFSZ would end the test.
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous {};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit small = previous;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        std::string body = kPdf + std::string(100'000, 'x');
        std::string message = refusal([&] { stagePdf("gros.pdf", body, cache.path(), clock); });
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(message, "Le PDF n'a pas pu être enregistré : File too large");
        EXPECT_TRUE(fs::is_empty(stagingFolder(cache.path())));
    }

    TEST(StagePdf, FolderThatCannotBeUsed)
    {
        TempFolder cache;
        FixedClock clock;
        writeFile(cache.path() / "pdf-a-ouvrir", "un fichier à la place du dossier");
        EXPECT_EQ(refusal([&] { stagePdf("a.pdf", kPdf, cache.path(), clock); }),
            "Dossier des PDF inaccessible : Not a directory");

        fs::path unreadable = cache.path() / "cache-\xff";
        EXPECT_EQ(refusal([&] { stagePdf("a.pdf", kPdf, unreadable, clock); }), "Emplacement du PDF illisible.");
        EXPECT_TRUE(fs::is_empty(stagingFolder(unreadable)));
    }

    TEST(StagePdf, PurgesRegularPdfsOlderThanADay)
    {
        TempFolder cache;
        FixedClock clock;
        fs::path folder = stagingFolder(cache.path());
        fs::create_directories(folder);
        auto now = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(clock.realNowMs()));
        auto age = [&](const fs::path& path, std::chrono::seconds old) {
            fs::last_write_time(path, std::chrono::file_clock::from_sys(now - old));
        };
        struct Case {
            std::string name;
            std::chrono::seconds age;
            bool kept;
        };
        const Case cases[] = {
            { "x.pdf", 25h, false },
            { "MAJ.PDF", 25h, false },
            { "x.txt", 25h, true },
            { "y.pdf", 23h, true },
            { "juste-un-jour.pdf", 24h, true },
            { "un-jour-et-une-seconde.pdf", 24h + 1s, false },
            { "futur.pdf", -1h, true },
            { ".pdf", 25h, true },
        };
        for (const auto& c : cases) {
            writeFile(folder / c.name, kPdf);
            age(folder / c.name, c.age);
        }
        fs::create_directory(folder / "z.pdf");
        age(folder / "z.pdf", 25h);
        writeFile(cache.path() / "cible.pdf", kPdf);
        age(cache.path() / "cible.pdf", 25h);
        fs::create_symlink(cache.path() / "cible.pdf", folder / "lien.pdf");

        fs::path staged = stagePdf("nouveau.pdf", kPdf, cache.path(), clock);

        for (const auto& c : cases)
            EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
        EXPECT_TRUE(fs::is_directory(folder / "z.pdf"));
        EXPECT_TRUE(fs::is_symlink(folder / "lien.pdf"));
        EXPECT_TRUE(fs::exists(cache.path() / "cible.pdf"));
        EXPECT_TRUE(fs::exists(staged));
    }

    TEST(ApplicationCacheFolder, FollowsTheEnvironment)
    {
        struct Case {
            const char* cacheHome;
            const char* home;
            std::string expected;
        };
        for (const auto& c : {
                 Case { "/var/cache-x", "/home/awa", "/var/cache-x/gn.moranda.desktop" },
                 Case { nullptr, "/home/awa", "/home/awa/.cache/gn.moranda.desktop" },
                 Case { "", "/home/awa", "/home/awa/.cache/gn.moranda.desktop" },
                 Case { "relatif/cache", "/home/awa", "/home/awa/.cache/gn.moranda.desktop" },
                 Case { nullptr, nullptr,
                     "Dossier de l'application introuvable : ni XDG_CACHE_HOME ni HOME ne désignent un dossier." },
             }) {
            ScopedEnv cacheHome("XDG_CACHE_HOME", c.cacheHome);
            ScopedEnv home("HOME", c.home);
            std::string result;
            try {
                result = applicationCacheFolder().string();
            } catch (const UserError& e) {
                result = e.what();
            }
            EXPECT_EQ(result, c.expected) << (c.cacheHome ? c.cacheHome : "(absent)");
        }
    }

}
}
