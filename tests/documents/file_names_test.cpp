/*
 * Checks safeFileName, which turns a document title into a plain ASCII file name, and
 * fileInFolder, which joins such a name to a folder. The cases show accents reduced to base
 * letters, runs of spaces and underscores collapsed to one underscore, leading separators and dots
 * dropped, a fixed fallback name when nothing usable is left, an underscore appended to reserved
 * device names, and long names cut to 150 characters with the extension kept.
 */
#include "documents/file_names.h"

#include <gtest/gtest.h>

namespace moranda::documents {
namespace {

    TEST(DocumentsFileNames, ReducedToPlainAscii)
    {
        struct Case {
            const char* name;
            const char* expected;
        };
        for (const auto& c : {
                 Case { "Reçu N° 12.pdf", "Recu_N_12.pdf" },
                 Case { "Bulletin 6e A – T1.pdf", "Bulletin_6e_A_T1.pdf" },
                 Case { "  Élève  Aïssatou  ", "Eleve_Aissatou" },
                 Case { "__Liste__des__élèves__.xlsx", "Liste_des_eleves_.xlsx" },
                 Case { "Palmarès 2025-2026.pdf", "Palmares_2025-2026.pdf" },
                 // Nothing that names another folder survives.
                 Case { "../../etc/passwd", "etc_passwd" },
                 Case { "..\\..\\Windows\\win.ini", "Windows_win.ini" },
                 Case { "/tmp/x.pdf", "tmp_x.pdf" },
                 Case { "..", "Document_Moranda.pdf" },
                 Case { ".", "Document_Moranda.pdf" },
                 Case { ".cache", "cache" },
                 Case { "", "Document_Moranda.pdf" },
                 Case { "€€€", "Document_Moranda.pdf" },
                 Case { "CON.pdf", "CON_.pdf" },
                 Case { "lpt1", "lpt1_" },
                 Case { "Console.pdf", "Console.pdf" },
             })
            EXPECT_EQ(safeFileName(c.name), c.expected) << c.name;
    }

    TEST(DocumentsFileNames, LongNamesAreCutButKeepTheirExtension)
    {
        std::string name(400, 'a');
        name += ".pdf";
        std::string reduced = safeFileName(name);
        EXPECT_EQ(reduced.size(), 150u);
        EXPECT_TRUE(reduced.ends_with("aaa.pdf"));
    }

    TEST(DocumentsFileNames, FileStaysInsideItsFolder)
    {
        std::filesystem::path folder = "/var/moranda/pdf-a-ouvrir";
        // Traversal, absolute and drive-letter names, and the empty name must all land directly
        // inside the folder, both as given and after normalising.
        for (const char* name : { "../../etc/passwd", "..", "a/../../b.pdf", "/etc/shadow", "C:\\x.pdf", "" }) {
            auto path = fileInFolder(folder, name);
            EXPECT_EQ(path.parent_path(), folder) << name;
            EXPECT_EQ(path.lexically_normal().parent_path(), folder) << name;
        }
    }

}
}
