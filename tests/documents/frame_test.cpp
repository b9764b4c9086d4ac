/*
 * Tests the school header and the reference footer built by the frame code by rendering them into
 * a PDF and reading the result back through the poppler helpers. headerText puts one header on a
 * base page and returns the extracted text, so most tests only check which strings appear or are
 * absent. One test rasterises the page with pdftoppm and measures, in pixels, the blank space
 * around the short rule of the centre column. Other tests cover how frameSchoolFrom lays stored
 * JSON settings over its defaults, which logo values lead to an embedded picture, and the printed
 * forms of money, marks and text.
 */
#include "documents/frame.h"

#include "documents/pdf.h"
#include "tests/documents/poppler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace moranda::documents {
namespace {

    using testing::PdfFile;

    // Every identity field is filled, so a test can clear one field and see what the header drops.
    // The expected strings in the tests are derived from these values.
    FrameSchool fullSchool()
    {
        FrameSchool school;
        school.identity = { .name = "Lycée Sainte-Marie", .address = "Quartier Almamya", .commune = "Kaloum",
            .city = "Conakry", .phone = "+224622123456", .email = "contact@lsm.gn",
            .ministryLine = "Ministère de l'Enseignement pré-universitaire", .dceLine = "DCE de Kaloum" };
        return school;
    }

    // The header is given a fixed title, two subtitle lines and a width of 186 mm, the span the
    // rule test assumes between 12 mm margins. compact goes straight to header, and the whole PDF
    // text is returned.
    std::string headerText(const FrameSchool& school, bool compact = false)
    {
        Document document = pageBase();
        document.content.push_back(header(school, "BULLETIN DE NOTES", { "1er trimestre", "Classe : 6e A" }, mm(186), compact));
        return PdfFile(renderPdf(document)).text();
    }

    // The expected strings show what the header changes. The name and ministry line are
    // uppercased. The address, commune and city are joined with commas and a "Commune de" prefix.
    // The phone is regrouped into spaced groups. The state line and the default motto are printed
    // although the school sets neither.
    TEST(DocumentsFrame, HeaderPrintsTheSchoolTheStateAndTheTitle)
    {
        std::string text = headerText(fullSchool());
        for (const char* expected : { "LYCÉE SAINTE-MARIE", "Quartier Almamya, Commune de Kaloum, Conakry",
                 "+224 622 12 34 56", "contact@lsm.gn", "RÉPUBLIQUE DE GUINÉE", "Travail — Justice — Solidarité",
                 "MINISTÈRE DE L'ENSEIGNEMENT PRÉ-UNIVERSITAIRE", "DCE de Kaloum", "BULLETIN DE NOTES",
                 "1er trimestre", "Classe : 6e A" })
            EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }

    // With only a name set, no address line may appear. Searching for ", " catches a joined line
    // whose empty parts left their separators behind.
    TEST(DocumentsFrame, SchoolWithoutAddressShowsOnlyItsName)
    {
        FrameSchool school;
        school.identity.name = "École Les Palmiers";
        std::string text = headerText(school);
        EXPECT_NE(text.find("ÉCOLE LES PALMIERS"), std::string::npos) << text;
        EXPECT_EQ(text.find("Commune"), std::string::npos) << text;
        EXPECT_EQ(text.find(", "), std::string::npos) << "no empty separators:\n" << text;
    }

    // Only the motto goes away; the state line stays. So the flag hides that one line, not the
    // whole state block.
    TEST(DocumentsFrame, NationalMottoCanBeHidden)
    {
        FrameSchool school = fullSchool();
        school.documents.showNationalMotto = false;
        std::string text = headerText(school);
        EXPECT_EQ(text.find("Travail"), std::string::npos) << text;
        EXPECT_NE(text.find("RÉPUBLIQUE DE GUINÉE"), std::string::npos);
    }

    // compact drops the contact line but keeps the joined address line.
    TEST(DocumentsFrame, CompactHeaderLeavesOutPhoneAndEmail)
    {
        std::string text = headerText(fullSchool(), true);
        EXPECT_EQ(text.find("+224"), std::string::npos) << text;
        EXPECT_EQ(text.find("contact@lsm.gn"), std::string::npos) << text;
        EXPECT_NE(text.find("Commune de Kaloum"), std::string::npos) << text;
    }

    // The first page as grey levels, `dotsPerPoint` pixels to a point.
    struct GreyPage {
        // Pixel columns of the raster.
        int width = 0;
        int height = 0;
        // One byte per pixel, row after row, as read from the binary PGM.
        std::string pixels;
        // Reads the byte at y * width + x, so callers must keep x and y inside the page. Grey
        // levels below 128 out of 255 count as ink.
        bool dark(int x, int y) const { return static_cast<unsigned char>(pixels[std::size_t(y) * width + x]) < 128; }
    };

    // pdftoppm renders at 72 × dotsPerPoint dpi, so one pixel is 1/dotsPerPoint of a point; 4
    // gives 288 dpi. It writes stem.pgm next to the PDF, and that file is parsed and then deleted.
    GreyPage rasterise(const PdfFile& pdf, int dotsPerPoint)
    {
        auto stem = pdf.path();
        stem.replace_extension();
        PdfFile::run("pdftoppm -gray -singlefile -r " + std::to_string(72 * dotsPerPoint) + " '" + pdf.path().string()
            + "' '" + stem.string() + "'");
        auto file = stem;
        file += ".pgm";
        std::ifstream in(file, std::ios::binary);
        std::string magic;
        int maximum = 0;
        GreyPage page;
        in >> magic >> page.width >> page.height >> maximum;
        // A single white-space byte follows the maximum. Skipping it makes pixels[0] the first
        // raster byte.
        in.get();
        page.pixels.assign(std::istreambuf_iterator<char>(in), {});
        // The image is deleted before the checks, so a failed expectation leaves no file behind.
        std::filesystem::remove(file);
        EXPECT_EQ(magic, "P5");
        // Binary greyscale with one byte per pixel must fill exactly width × height bytes, which
        // is the layout dark relies on.
        EXPECT_EQ(page.pixels.size(), std::size_t(page.width) * page.height);
        return page;
    }

    // The short rule of the centre column keeps clear of the motto printed above it, and of the ministry
    // line under it.
    TEST(DocumentsFrame, ShortRuleStandsClearOfTheLinesAroundIt)
    {
        Document document = pageBase();
        document.content.push_back(header(fullSchool(), "BULLETIN DE NOTES", { "1er trimestre" }));
        // 4 pixels per point is 288 dpi, so one pixel is a quarter point.
        constexpr int kDots = 4;
        GreyPage page = rasterise(PdfFile(renderPdf(document)), kDots);
        ASSERT_GT(page.width, 0);
        // The centre column: the middle third of the 186 mm between the margins.
        const int from = static_cast<int>(mm(12 + 62) * kDots);
        const int to = static_cast<int>(mm(12 + 124) * kDots);
        // 20 mm ≈ 56.7 pt ≈ 227 px.
        const double ruleLength = mm(20) * kDots;
        // Finds the longest unbroken streak of dark pixels on row y inside the column; a light
        // pixel resets the streak to zero.
        auto longestRun = [&](int y) {
            int longest = 0;
            for (int x = from, run = 0; x < to; ++x) {
                run = page.dark(x, y) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            return longest;
        };
        int ruleTop = -1;
        // Only the top third is searched, and the search stops at the first row whose longest
        // streak is within 5 % of the rule length. For 227 px that is about 216 to 238 px, which a
        // text line's short runs do not reach.
        for (int y = 0; y < page.height / 3 && ruleTop < 0; ++y)
            if (std::abs(longestRun(y) - ruleLength) < ruleLength * 0.05)
                ruleTop = y;
        ASSERT_GE(ruleTop, 0) << "no 20 mm rule in the centre column";
        int ruleBottom = ruleTop;
        // The rule may be several pixels thick, so rows keep being added while their streak stays
        // above 90 % of the rule length.
        while (longestRun(ruleBottom + 1) > ruleLength * 0.9)
            ++ruleBottom;
        // The rule is taken to be centred in the column. Looking for neighbouring ink only across
        // its span ignores text beside it.
        const int ruleLeft = (from + to) / 2 - static_cast<int>(ruleLength / 2);
        const int ruleRight = (from + to) / 2 + static_cast<int>(ruleLength / 2);
        auto inked = [&](int y) {
            for (int x = ruleLeft; x <= ruleRight; ++x)
                if (page.dark(x, y))
                    return true;
            return false;
        };
        // Walks up to the first row with ink over the rule's span, the bottom of the motto; it
        // stops at row 0 if none is found.
        int above = ruleTop - 1;
        while (above > 0 && !inked(above))
            --above;
        // Walks down to the top of the ministry line, stopping at the last row.
        int below = ruleBottom + 1;
        while (below < page.height - 1 && !inked(below))
            ++below;
        // The gap in rows, divided by kDots, gives points: 12 blank rows make 3 pt.
        EXPECT_GE((ruleTop - above - 1) / double(kDots), 2.5) << "points between the motto and the rule";
        EXPECT_GE((below - ruleBottom - 1) / double(kDots), 3.0) << "points between the rule and the ministry line";
    }

    // The expected list holds values that were never stored, the city and the ministry line. It
    // also holds the stored motto, which replaces the default one.
    TEST(DocumentsFrame, FrameFromTheStoredSettings)
    {
        // Stored sections over their defaults: the city left out is Conakry, the motto is the school's own.
        FrameSchool school = frameSchoolFrom(Json {
            { "identity",
                { { "name", "Lycée Sainte-Marie" }, { "address", "Quartier Almamya" }, { "commune", "Kaloum" },
                    { "phone", "+224622123456" }, { "dceLine", "DCE de Kaloum" } } },
            { "documents", { { "nationalMotto", "Paix — Travail — Progrès" } } } });
        std::string text = headerText(school);
        for (const char* expected : { "LYCÉE SAINTE-MARIE", "Quartier Almamya, Commune de Kaloum, Conakry",
                 "+224 622 12 34 56", "RÉPUBLIQUE DE GUINÉE", "Paix — Travail — Progrès",
                 "MINISTÈRE DE L'ENSEIGNEMENT PRÉ-UNIVERSITAIRE", "DCE de Kaloum" })
            EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

        // Settings that are not an object, or sections of the wrong kind, leave every default in place.
        for (const Json& settings : { Json(), Json { { "identity", 3 }, { "documents", "non" } } }) {
            // Both a null Json and sections of the wrong type, a number and a string, must give
            // the default header instead of failing.
            std::string bare = headerText(frameSchoolFrom(settings));
            for (const char* expected : { "Conakry", "RÉPUBLIQUE DE GUINÉE", "Travail — Justice — Solidarité",
                     "MINISTÈRE DE L'ENSEIGNEMENT PRÉ-UNIVERSITAIRE" })
                EXPECT_NE(bare.find(expected), std::string::npos) << expected << "\n" << bare;
        }
    }

    // Only a PNG data address whose base64 decodes to a readable PNG is printed. Broken base64,
    // bare base64, a JPEG media type and base64 of other bytes all drop the logo, and the render
    // still succeeds.
    TEST(DocumentsFrame, HeaderPrintsTheLogoOnlyWhenItIsAPicture)
    {
        // A 4 × 2 navy PNG.
        const std::string png
            = "iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR4nGMQsZkGRwzIHABZegcxeqY1zwAAAABJRU5ErkJggg==";
        struct Case {
            const char* label;
            Json logo;
            bool printed;
        };
        for (const auto& c : {
                 Case { "a PNG data address", "data:image/png;base64," + png, true },
                 Case { "no logo", nullptr, false },
                 Case { "broken base64", "data:image/png;base64,@@@@", false },
                 Case { "no data address", png, false },
                 Case { "a JPEG address", "data:image/jpeg;base64," + png, false },
                 Case { "base64 of something else", "data:image/png;base64,Ym9uam91cg==", false },
             }) {
            SCOPED_TRACE(c.label);
            // Only the name and logo are stored, so the logo goes through the same settings path
            // as real data.
            FrameSchool school = frameSchoolFrom(Json { { "identity", { { "name", "Lycée Sainte-Marie" }, { "logo", c.logo } } } });
            // pdfimages lists two heading lines, then one line per picture.
            Document document = pageBase();
            document.content.push_back(header(school, "REÇU", {}));
            std::string images = PdfFile(renderPdf(document)).images();
            // Counting newlines and taking away the two heading lines leaves one line per placed
            // picture: 1 when printed, 0 otherwise.
            EXPECT_EQ(testing::occurrences(images, "\n") - 2, c.printed ? 1 : 0) << images;
        }
    }

    TEST(DocumentsFrame, ReferenceFooterWithAndWithoutQrCode)
    {
        // Both cases run, so the caption is checked for being absent as well as present.
        for (bool withQr : { false, true }) {
            Document document = pageBase();
            std::optional<FooterQr> qr;
            if (withQr)
                qr = FooterQr { "https://verifier.example/b/123" };
            // The date is given as year-month-day, and the footer must print it as day/month/year
            // inside the reference line.
            document.content.push_back(referenceFooter("LSM-25-0142", "2026-03-09", qr));
            std::string text = PdfFile(renderPdf(document)).text();
            EXPECT_NE(text.find("Réf. LSM-25-0142 · Édité le 09/03/2026 · Moranda"), std::string::npos) << text;
            // Comparing presence with withQr checks both directions: the caption appears exactly
            // when a FooterQr is given.
            EXPECT_EQ(text.find("Vérifier l’authenticité") != std::string::npos, withQr) << text;
        }
    }

    // pdfMoney groups thousands with no-break spaces and adds GNF unless its second argument is
    // false; a negative sign stays in front. pdfGrade takes hundredths: 1250 gives "12,50" and 5
    // gives "0,05". Both print an em dash for nullopt. pdfText turns a narrow no-break space into
    // a no-break space and the Unicode minus into "-".
    TEST(DocumentsFrame, PrintFormsOfMoneyAndMarks)
    {
        struct Case {
            std::string actual;
            std::string expected;
        };
        for (const auto& c : {
                 Case { pdfMoney(1234567), "1\u00A0234\u00A0567\u00A0GNF" },
                 Case { pdfMoney(-2500), "-2\u00A0500\u00A0GNF" },
                 Case { pdfMoney(-2500, false), "-2\u00A0500" },
                 Case { pdfMoney(std::nullopt), "—" },
                 Case { pdfGrade(1250), "12,50" },
                 Case { pdfGrade(5), "0,05" },
                 Case { pdfGrade(2000), "20,00" },
                 Case { pdfGrade(std::nullopt), "—" },
                 Case { pdfText("1\u202F000 \u2212 2"), "1\u00A0000 - 2" },
             })
            EXPECT_EQ(c.actual, c.expected);
    }

}
}
