/*
 * Tests the spreadsheet import and export helpers against in-memory tables, fixture workbooks and
 * CSV bytes. Table-driven tests cover header keys, date parsing and workbook file names. A round
 * trip writes two sheets with exportWorkbook and reads back the first with importWorkbook. The
 * remaining tests check the French UserError messages for workbooks that cannot be written or
 * read, and CSV decoding through importSpreadsheet.
 */
#include "documents/spreadsheet.h"

#include "core/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace moranda::documents {
namespace {

    using Rows = std::vector<std::vector<std::string>>;

    // Loads a workbook from the import folder under MORANDA_FIXTURES. EXPECT_TRUE only records a
    // failure, so a missing file gives an empty string and the test goes on to a second failure on
    // import.
    std::string fixture(const std::string& name)
    {
        auto path = std::filesystem::path(MORANDA_FIXTURES) / "import" / name;
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in) << path;
        return { std::istreambuf_iterator<char>(in), {} };
    }

    TEST(DocumentsSpreadsheet, HeaderKey)
    {
        struct Case {
            const char* text;
            const char* key;
        };
        // Keys are lowercase, with accents, spaces, underscores, parentheses and the degree sign
        // removed. Differently written headers such as "Date de naissance" and "DATE_DE_NAISSANCE"
        // therefore give the same key.
        for (const auto& c : { Case { "Date de naissance", "datedenaissance" }, Case { "DATE_DE_NAISSANCE", "datedenaissance" },
                 Case { "  Prénom(s) ", "prenoms" }, Case { "Élève n°1", "eleven1" }, Case { "Téléphone du tuteur", "telephonedututeur" },
                 Case { "", "" } })
            EXPECT_EQ(headerKey(c.text), c.key) << c.text;
    }

    TEST(DocumentsSpreadsheet, ParseDate)
    {
        struct Case {
            const char* text;
            std::optional<std::string> date;
        };
        // Year-first dates are accepted only with dashes and a four-digit year, so "12-2-3" and
        // "2012/02/03" give nullopt. One-digit month and day are padded: "2012-2-3" becomes
        // "2012-02-03".
        for (const auto& c : {
                 // Day-first dates take slashes, dots or dashes. Impossible days such as 31
                 // February, 29 February 2011 or month 13 give nullopt. Two-digit years pivot at
                 // 50: 09 gives 2009, 50 gives 2050 and 51 gives 1951.
                 Case { "2012-02-29", "2012-02-29" },
                 Case { "2012-2-3", "2012-02-03" },
                 Case { " 2012-2-30 ", std::nullopt },
                 Case { "05/03/09", "2009-03-05" },
                 Case { "05/03/75", "1975-03-05" },
                 Case { "05/03/50", "2050-03-05" },
                 Case { "05/03/51", "1951-03-05" },
                 Case { "5.3.2010", "2010-03-05" },
                 Case { "5-3-2010", "2010-03-05" },
                 Case { "31/02/2010", std::nullopt },
                 Case { "29/02/2011", std::nullopt },
                 Case { "29/02/2012", "2012-02-29" },
                 Case { "05/13/2010", std::nullopt },
                 Case { "5/3/2", std::nullopt },
                 Case { "12-2-3", std::nullopt },
                 Case { "2012/02/03", std::nullopt },
                 Case { "le 5 mars", std::nullopt },
                 Case { "", std::nullopt },
             })
            EXPECT_EQ(parseDate(c.text), c.date) << c.text;
    }

    TEST(DocumentsSpreadsheet, WorkbookFileName)
    {
        // .xlsx is appended unless the name already ends with it in any letter case. A .xls ending
        // is kept rather than replaced, giving Journal.xls.xlsx.
        EXPECT_EQ(workbookFileName("Journal"), "Journal.xlsx");
        EXPECT_EQ(workbookFileName("Journal.XLSX"), "Journal.XLSX");
        EXPECT_EQ(workbookFileName("Journal.xlsx"), "Journal.xlsx");
        EXPECT_EQ(workbookFileName("Journal.xls"), "Journal.xls.xlsx");
    }

    TEST(DocumentsSpreadsheet, ExportRoundTripsThroughImport)
    {
        Sheet students;
        students.name = "Liste des élèves de la classe de 6e A"; // 37 characters
        students.widths = { 30, 12 };
        students.rows = {
            { std::string("Nom"), std::string("Moyenne"), std::string("Frais") },
            { std::string("-Marie"), 12.5, 1250000.0 },
            {},
            { std::string("=SOMME(A1:A2)"), std::monostate {}, std::string("@cmd") },
            { std::string("+224 622"), std::string("\tTab"), std::string("Aïssatou") },
        };
        // A second sheet is written, but the import returns only the first.
        Sheet second { "Autre", { { std::string("x") } }, {} };
        ImportedSheet imported = importWorkbook(exportWorkbook({ students, second }));
        // Sheet names are cut to 31 characters, each accented letter counting as one, so the
        // 37-character name loses its last six, "e 6e A".
        EXPECT_EQ(imported.name, "Liste des élèves de la classe d");
        // The empty row is dropped. Text starting with -, =, @, + or a tab comes back behind an
        // apostrophe, numbers come back as plain decimal text without trailing zeros, and the
        // empty cell comes back as an empty string.
        Rows expected {
            { "Nom", "Moyenne", "Frais" },
            { "'-Marie", "12.5", "1250000" },
            { "'=SOMME(A1:A2)", "", "'@cmd" },
            { "'+224 622", "'\tTab", "Aïssatou" },
        };
        EXPECT_EQ(imported.rows, expected);
    }

    TEST(DocumentsSpreadsheet, ExportRefusesAnImpossibleWorkbookInFrench)
    {
        Sheet a { "Même nom", {}, {} };
        try {
            exportWorkbook({ a, a });
            // FAIL() marks the test failed and returns, so the message check below runs only when
            // the export throws.
            FAIL() << "two sheets of the same name cannot be written";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "Le classeur Excel n’a pas pu être préparé.");
        }
    }

    TEST(DocumentsSpreadsheet, ImportsTheFirstSheetWithDatesAndRawValues)
    {
        // importSpreadsheet takes xlsx bytes here as well as the CSV text of the last test.
        ImportedSheet sheet = importSpreadsheet(fixture("register.xlsx"));
        EXPECT_EQ(sheet.name, "Élèves");
        // Dates come back as ISO text, numbers without formatting, and the boolean as VRAI.
        Rows expected {
            { "Nom", "Date de naissance", "Frais", "Inscrit le" },
            { "DIALLO", "2009-03-05", "1250000", "2024-09-09" },
            { "Aïssatou", "", "622000000", "VRAI" },
        };
        EXPECT_EQ(sheet.rows, expected);

        ImportedSheet old = importWorkbook(fixture("dates_1904.xlsx"));
        EXPECT_EQ(old.rows, (Rows { { "1904-01-01", "1905-01-01" } }));
    }

    TEST(DocumentsSpreadsheet, HostileOrBrokenWorkbooksAreRefusedInFrench)
    {
        struct Case {
            const char* file;
            const char* message;
        };
        // Each fixture must throw UserError with its own message, and the two oversized files
        // share one. ADD_FAILURE records a failure without leaving the loop, so every file in the
        // table is tried.
        for (const auto& c : {
                 Case { "zip_bomb.xlsx", "Ce classeur est trop volumineux pour être importé." },
                 Case { "huge_dimension.xlsx", "Ce classeur est trop volumineux pour être importé." },
                 Case { "xml_entities.xlsx", "Ce classeur contient des déclarations XML non admises : il est refusé." },
                 Case { "encrypted.xlsx",
                     "Ce classeur est protégé par un mot de passe ou enregistré dans l’ancien format Excel (.xls) : "
                     "enregistrez-le au format .xlsx sans mot de passe, puis recommencez." },
                 Case { "truncated.xlsx", "Ce fichier n’est pas un classeur Excel (.xlsx) lisible : il est peut-être endommagé." },
             }) {
            try {
                importSpreadsheet(fixture(c.file));
                ADD_FAILURE() << c.file << " must be refused";
            } catch (const UserError& error) {
                EXPECT_STREQ(error.what(), c.message) << c.file;
            }
        }
    }

    TEST(DocumentsSpreadsheet, CsvImport)
    {
        struct Case {
            std::string bytes;
            Rows rows;
        };
        // Semicolon, comma and tab separators are each recognised from the text itself. CRLF and
        // LF both end a row, a row of only empty fields is dropped, fields are trimmed, and quoted
        // fields keep commas and turn doubled quotes into one.
        for (const auto& c : {
                 // The bytes before Nom in the second case do not reach the header, and the
                 // Western code-page bytes of the third case come out as UTF-8 accents. A last row
                 // without a final newline is still read, and a short row is padded with empty
                 // fields to the header's width.
                 Case { "Nom;Prénom\r\nDIALLO;Awa\r\n;\r\nBAH; Oumar \r\n", { { "Nom", "Prénom" }, { "DIALLO", "Awa" }, { "BAH", "Oumar" } } },
                 Case { "\xEF\xBB\xBFNom,Ville\n\"SOW, fils\",\"Labé \"\"centre\"\"\"\n", { { "Nom", "Ville" }, { "SOW, fils", "Labé \"centre\"" } } },
                 // Saved by a Windows spreadsheet in its Western code page.
                 Case { "Nom;Pr\xE9nom\nCAMARA;Fod\xE9\n", { { "Nom", "Prénom" }, { "CAMARA", "Fodé" } } },
                 Case { "a\tb\tc\n1\t\t3", { { "a", "b", "c" }, { "1", "", "3" } } },
                 Case { "Nom;Note\nA\n", { { "Nom", "Note" }, { "A", "" } } },
             })
            EXPECT_EQ(importSpreadsheet(c.bytes).rows, c.rows) << c.bytes;
    }

}
}
