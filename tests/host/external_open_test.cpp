#include "host/external_open.h"

#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <fstream>

namespace moranda::host {
namespace {

    using support::refusal;
    using support::TempFolder;
    namespace fs = std::filesystem;

    TEST(ExternalOpening, AddressesInScope)
    {
        struct Case {
            const char* site;
            const char* url;
            bool allowed;
        };
        for (const auto& c : {
                 Case { "https://moranda.gn", "tel:+224620000000", true },
                 Case { "https://moranda.gn", "tel:+224620000001", false },
                 Case { "https://moranda.gn", "tel:+2246200000001", false },
                 Case { "https://moranda.gn", "tel:+224620000000;ext=1", false },
                 Case { "https://moranda.gn", "tel:", false },
                 Case { "https://moranda.gn", "https://moranda.gn", true },
                 Case { "https://moranda.gn", "https://moranda.gn/", true },
                 Case { "https://moranda.gn", "https://moranda.gn/aide/bulletins?page=2#haut", true },
                 Case { "https://moranda.gn", "HTTPS://Moranda.GN/aide", true },
                 Case { "https://moranda.gn", "https://moranda.gn:443/aide", true },
                 Case { "https://moranda.gn", "https://moranda.gn#contact", true },
                 Case { "https://moranda.gn", "http://moranda.gn/", false },
                 Case { "https://moranda.gn", "https://moranda.gn:8443/", false },
                 Case { "https://moranda.gn", "https://moranda.gn:/", false },
                 Case { "https://moranda.gn", "https://moranda.gn.evil.com/", false },
                 Case { "https://moranda.gn", "https://evilmoranda.gn/", false },
                 Case { "https://moranda.gn", "https://www.moranda.gn/", false },
                 Case { "https://moranda.gn", "https://moranda.gn./", false },
                 Case { "https://moranda.gn", "https://moranda.gn@evil.com/", false },
                 Case { "https://moranda.gn", "https://evil.com@moranda.gn/", false },
                 Case { "https://moranda.gn", "https://moranda.gn:443@evil.com/", false },
                 Case { "https://moranda.gn", "https://moranda.gn\\@evil.com/", false },
                 Case { "https://moranda.gn", "https://moranda.gn/a b", false },
                 Case { "https://moranda.gn", "https://moranda.gn/\n", false },
                 Case { "https://moranda.gn", "https://moranda.gn/\xc3\xa9", false },
                 Case { "https://moranda.gn", "https:moranda.gn", false },
                 Case { "https://moranda.gn", "//moranda.gn/", false },
                 Case { "https://moranda.gn", "file:///etc/passwd", false },
                 Case { "https://moranda.gn", "javascript:alert(1)", false },
                 Case { "https://moranda.gn", "", false },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn/ecoles", true },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn/ecoles/", true },
                 Case { "https://moranda.gn/ecoles/", "https://moranda.gn/ecoles/inscription?x=1", true },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn/ecolesx", false },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn/", false },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn?/ecoles/", false },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn/ecoles/../admin", false },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn/ecoles/%2E%2e/admin", false },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn/ecoles/.%2e/admin", false },
                 Case { "https://moranda.gn/ecoles", "https://moranda.gn/ecoles/x%2F..%2F..%2Fadmin", false },
                 Case { "https://moranda.gn:8443", "https://moranda.gn:8443/aide", true },
                 Case { "https://moranda.gn:8443", "https://moranda.gn/aide", false },
             }) {
            OpenScope scope { "+224620000000", c.site, "/nulle-part" };
            EXPECT_EQ(urlInScope(c.url, scope), c.allowed) << c.site << " " << c.url;
        }
        EXPECT_FALSE(urlInScope("tel:", OpenScope { "", "https://moranda.gn", "/nulle-part" }));
    }

    TEST(ExternalOpening, OnlyStagedPdfs)
    {
        TempFolder cache;
        fs::path folder = cache.path() / "pdf-a-ouvrir";
        fs::create_directories(folder / "sous-dossier");
        fs::create_directory(folder / "dossier.pdf");
        for (const fs::path& file : { folder / "a.pdf", folder / "B.PDF", folder / "c.txt",
                 folder / "sous-dossier" / "d.pdf", cache.path() / "dehors.pdf" })
            std::ofstream(file) << "%PDF-1.7";
        fs::create_symlink(cache.path() / "dehors.pdf", folder / "lien.pdf");
        fs::create_symlink(folder / "a.pdf", folder / "lien-interne.pdf");
        OpenScope scope { "+224620000000", "https://moranda.gn", folder };

        struct Case {
            fs::path file;
            std::optional<fs::path> resolved;
        };
        for (const auto& c : {
                 Case { folder / "a.pdf", folder / "a.pdf" },
                 Case { folder / "B.PDF", folder / "B.PDF" },
                 Case { folder / "sous-dossier" / ".." / "a.pdf", folder / "a.pdf" },
                 Case { folder / "c.txt", std::nullopt },
                 Case { folder / "absent.pdf", std::nullopt },
                 Case { folder / "dossier.pdf", std::nullopt },
                 Case { folder / "sous-dossier" / "d.pdf", std::nullopt },
                 Case { folder / ".." / "dehors.pdf", std::nullopt },
                 Case { folder / "lien.pdf", std::nullopt },
                 Case { folder / "lien-interne.pdf", std::nullopt },
                 Case { folder, std::nullopt },
                 Case { fs::relative(folder / "a.pdf"), std::nullopt },
             }) {
            auto expected = c.resolved ? std::optional(fs::canonical(*c.resolved)) : std::nullopt;
            EXPECT_EQ(fileInScope(c.file, scope), expected) << c.file;
        }
    }

    TEST(ExternalOpening, RefusalsAndFailuresAreReportedInFrench)
    {
        TempFolder cache;
        fs::path folder = cache.path() / "pdf-a-ouvrir";
        fs::create_directories(folder);
        std::ofstream(folder / "a.pdf") << "%PDF-1.7";
        OpenScope scope { "+224620000000", "https://moranda.gn", folder };

        EXPECT_EQ(refusal([&] { openUrl("https://moranda.gn.evil.com/", scope); }),
            "Ouverture refusée : cette adresse n'est pas autorisée.");
        EXPECT_EQ(refusal([&] { openFile(cache.path() / "dehors.pdf", scope); }),
            "Ouverture refusée : seul un PDF préparé par Moranda peut être ouvert.");

        // With no xdg-open on the search path, starting it fails.
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", cache.path().c_str(), 1);
        std::string urlFailure = refusal([&] { openUrl("tel:+224620000000", scope); });
        std::string fileFailure = refusal([&] { openFile(folder / "a.pdf", scope); });
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(urlFailure, "L'adresse n'a pas pu être ouverte : No such file or directory");
        EXPECT_EQ(fileFailure, "Le lecteur de PDF n'a pas pu être ouvert : No such file or directory");
    }

}
}
