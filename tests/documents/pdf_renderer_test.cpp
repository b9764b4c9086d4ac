/*
 * Tests renderPdf end to end. Each test builds a Document of paragraphs, tables, columns, pictures
 * and page breaks, renders it, and inspects the bytes through PdfFile, which reads the text per
 * page, the fonts, pictures, metadata and word boxes with poppler tools. The checks cover text
 * that comes back as written, embedded subsets of the bundled faces only, long words and tall
 * tables and rows split across pages, keep-together groups, page sizes, metadata with an intact
 * file, column alignment, layout per placement, pictures stored once, and the French refusal of
 * unreadable pictures.
 */
#include "documents/pdf.h"

#include "core/errors.h"
#include "tests/documents/poppler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <iterator>
#include <set>
#include <sstream>

namespace moranda::documents {
namespace {

    using testing::occurrences;
    using testing::PdfFile;

    // The page settings stay at their defaults; only the blocks are set.
    Document withContent(Blocks content)
    {
        Document document;
        document.content = std::move(content);
        return document;
    }

    // Removes every kind of white space, to compare text whatever the line breaks.
    std::string squeeze(const std::string& text)
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // Drops spaces, newlines, the form feed pdftotext puts between pages, and carriage
            // returns; tabs are kept.
            if (c == ' ' || c == '\n' || c == '\f' || c == '\r')
                continue;
            out.push_back(text[i]);
        }
        return out;
    }

    TEST(DocumentsPdfRenderer, FrenchTextComesOutAsWritten)
    {
        // The three paragraphs use three faces, so accents, æ, œ and guillemets are checked in
        // more than one font.
        Document document = withContent({
            paragraph("Élève : Aïssatou Bah, 1er ex æquo — Effectif 42, fiche « officielle »"),
            paragraph("Reste dû : \u22122\u202F500\u00A0GNF", { .family = Family::Serif }),
            paragraph("Cœur, façade, où, ÉÈÊÀÇ", { .italic = true }),
        });
        PdfFile pdf(renderPdf(document));
        std::string text = pdf.text();
        EXPECT_NE(text.find("Élève : Aïssatou Bah, 1er ex æquo — Effectif 42, fiche « officielle »"), std::string::npos)
            << text;
        // The minus sign is printed in its print-safe form (poppler reads the no-break spaces as spaces).
        EXPECT_NE(text.find("Reste dû : -2 500 GNF"), std::string::npos) << text;
        // U+2212 must not reach the PDF text at all.
        EXPECT_EQ(text.find("\u2212"), std::string::npos);
        EXPECT_NE(text.find("Cœur, façade, où, ÉÈÊÀÇ"), std::string::npos) << text;
    }

    TEST(DocumentsPdfRenderer, EmbedsSubsetsOfTheBundledFaces)
    {
        // Four styles give four faces: regular, bold, semi-bold and serif italic.
        Document document = withContent({
            paragraph("Inter normal"),
            paragraph("Inter gras", { .bold = true }),
            paragraph("Inter demi-gras", { .family = Family::InterSemi }),
            paragraph("Serif italique", { .family = Family::Serif, .italic = true }),
        });
        PdfFile pdf(renderPdf(document));
        std::string fonts = pdf.fonts();
        EXPECT_NE(fonts.find("Inter-Regular"), std::string::npos) << fonts;
        EXPECT_NE(fonts.find("Inter-Bold"), std::string::npos) << fonts;
        EXPECT_NE(fonts.find("Inter-SemiBold"), std::string::npos) << fonts;
        EXPECT_NE(fonts.find("DejaVuSerif-Italic"), std::string::npos) << fonts;
        // Every font line (after the two heading lines) says embedded and subset.
        std::istringstream lines(fonts);
        std::string line;
        int fontLines = 0;
        // pdffonts starts with a title line and a rule line, so the first two lines are skipped.
        for (int i = 0; std::getline(lines, line); ++i) {
            if (i < 2 || line.empty())
                continue;
            ++fontLines;
            // "yes yes" is the emb and sub columns side by side.
            EXPECT_NE(line.find("yes yes"), std::string::npos) << line;
        }
        // Exactly four faces, so no extra font was pulled in.
        EXPECT_EQ(fontLines, 4);
    }

    // A document prints the same on every workstation only if each of its fonts is one of the faces the
    // program carries, embedded in the file: none may come from the machine, not even for a character that
    // the bundled faces lack.
    TEST(DocumentsPdfRenderer, EveryFontIsAnEmbeddedBundledFace)
    {
        Blocks content;
        // Three families, two weights and two slants give 12 paragraphs. Each carries characters
        // from scripts and symbol sets beyond French, to see whether a system font gets pulled in
        // for them.
        for (Family family : { Family::Inter, Family::InterSemi, Family::Serif })
            for (bool bold : { false, true })
                for (bool italic : { false, true })
                    content.push_back(paragraph("Élève reçu 12,50 — 漢字 ☃ → ∑", { .family = family, .bold = bold, .italic = italic }));
        PdfFile pdf(renderPdf(withContent(content)));
        std::string fonts = pdf.fonts();
        // Nine faces. Since seen must equal this set, the twelve styles must map onto exactly
        // these.
        const std::set<std::string> bundled { "Inter-Regular", "Inter-SemiBold", "Inter-Bold", "Inter-Italic",
            "Inter-BoldItalic", "DejaVuSerif", "DejaVuSerif-Bold", "DejaVuSerif-Italic", "DejaVuSerif-BoldItalic" };
        std::set<std::string> seen;
        std::istringstream lines(fonts);
        std::string line;
        for (int i = 0; std::getline(lines, line); ++i) {
            if (i < 2 || line.empty())
                continue;
            std::istringstream fields(line);
            std::string name;
            fields >> name;
            // Subsets are named "ABCDEF+Face".
            auto plus = name.find('+');
            // A subset name has a tag before '+'; only the face after it is compared.
            std::string face = plus == std::string::npos ? name : name.substr(plus + 1);
            EXPECT_TRUE(bundled.contains(face)) << line;
            EXPECT_NE(line.find(" yes yes "), std::string::npos) << "embedded subset: " << line;
            seen.insert(face);
        }
        // Equality checks both ways: every bundled face is used and no other appears.
        EXPECT_EQ(seen, bundled) << fonts;
    }

    TEST(DocumentsPdfRenderer, LongWordIsBrokenInsideItsColumnWithoutAddedHyphen)
    {
        // 12 × 25 letters make a 300-letter word with no break point, placed in a 60-point column.
        std::string word;
        for (int i = 0; i < 12; ++i)
            word += "Anticonstitutionnellement";
        Table table;
        table.widths = { points(60), share() };
        table.rows = { TableRow { { Cell { { paragraph(word) } }, Cell { { paragraph("Droite") } } } } };
        PdfFile pdf(renderPdf(withContent({ std::move(table) })));
        std::string text = pdf.text();
        // squeeze joins the pieces again, so the word must be whole and in order across its lines.
        EXPECT_NE(squeeze(text).find(word), std::string::npos) << text;
        // No '-' anywhere, since the break must add no hyphen.
        EXPECT_EQ(text.find('-'), std::string::npos);
        EXPECT_GT(occurrences(text, "\n"), 10); // the word spans many lines of the narrow column
    }

    // One header row and then `rows` data rows, with columns in shares of 2:1:1 of the width.
    Table longTable(int rows)
    {
        Table table;
        table.widths = { share(2), share(1), share(1) };
        table.headerRows = 1;
        table.rows.push_back(TableRow { { Cell { { paragraph("Matière") } }, Cell { { paragraph("Coef.") } },
            Cell { { paragraph("Moyenne") } } } });
        for (int i = 1; i <= rows; ++i)
            table.rows.push_back(TableRow { { Cell { { paragraph("Ligne " + std::to_string(i)) } },
                Cell { { paragraph("2") } }, Cell { { paragraph("12,50") } } } });
        return table;
    }

    TEST(DocumentsPdfRenderer, TableTallerThanAPageRepeatsItsHeaderOnEveryPage)
    {
        Document document = withContent({ longTable(150) });
        // Page numbers appear as "n/total"; squeeze removes any spaces pdftotext puts around the
        // slash.
        document.page.pageNumbers = true;
        PdfFile pdf(renderPdf(document));
        int pages = pdf.pages();
        ASSERT_GE(pages, 2);
        for (int page = 1; page <= pages; ++page) {
            std::string text = pdf.text(page);
            EXPECT_EQ(occurrences(text, "Matière"), 1) << "page " << page;
            EXPECT_NE(squeeze(text).find(std::to_string(page) + "/" + std::to_string(pages)), std::string::npos) << text;
        }
        // No row is lost or repeated.
        std::string all = pdf.text();
        for (int i = 1; i <= 150; ++i)
            EXPECT_EQ(occurrences(all, "Ligne " + std::to_string(i) + "\n"), 1) << i;
    }

    TEST(DocumentsPdfRenderer, RowTallerThanAPageRunsOntoTheNextPagesUnderItsHeader)
    {
        // With this word count and the 30 mm first column, the single row must take exactly three
        // pages, which the assertion below pins down.
        constexpr int kWords = 2300;
        std::string remark;
        for (int i = 1; i <= kWords; ++i)
            remark += (i > 1 ? " mot" : "mot") + std::to_string(i);
        Table table;
        table.widths = { points(mm(30)), share() };
        table.headerRows = 1;
        table.rows.push_back(
            TableRow { { Cell { { paragraph("Rubrique") } }, Cell { { paragraph("Observations") } } } });
        table.rows.push_back(TableRow { { Cell { { paragraph("Appréciation") } }, Cell { { paragraph(remark) } } } });
        PdfFile pdf(renderPdf(withContent({ paragraph("Introduction"), std::move(table) })));

        ASSERT_EQ(pdf.pages(), 3);
        for (int page = 1; page <= 3; ++page)
            EXPECT_EQ(occurrences(pdf.text(page), "Rubrique"), 1) << "page " << page;
        std::string text = pdf.text();
        // The left cell is finished on page 1, so its text must not come back on the later pages.
        EXPECT_EQ(occurrences(text, "Appréciation"), 1) << "a finished cell stays empty on the next pages";
        // Every word once, in order: no line is lost or repeated at a cut.
        std::istringstream words(text);
        std::string word;
        std::string read;
        // Only "mot" words are kept, which leaves out headers, the introduction and page text.
        while (words >> word)
            if (word.starts_with("mot"))
                read += (read.empty() ? "" : " ") + word;
        EXPECT_EQ(read, remark);
    }

    TEST(DocumentsPdfRenderer, KeepTogetherMovesTheWholeGroupToTheNextPage)
    {
        Blocks content;
        // 70 lines nearly fill page 1, so the 12-line group cannot fit below them.
        for (int i = 0; i < 70; ++i)
            content.push_back(paragraph("Remplissage " + std::to_string(i)));
        KeepTogether group;
        for (int i = 0; i < 12; ++i)
            group.content.push_back(paragraph("Groupe " + std::to_string(i)));
        content.push_back(std::move(group));

        PdfFile pdf(renderPdf(withContent(content)));
        ASSERT_EQ(pdf.pages(), 2);
        EXPECT_EQ(pdf.text(1).find("Groupe"), std::string::npos) << "the group starts on the second page";
        EXPECT_EQ(occurrences(pdf.text(2), "Groupe "), 12);

        // Without the group the same lines would have been split across the two pages.
        content.back() = Paragraph {};
        for (int i = 0; i < 12; ++i)
            content.push_back(paragraph("Groupe " + std::to_string(i)));
        PdfFile split(renderPdf(withContent(content)));
        // Loose, the first line lands on page 1. This shows the group really was moved, not merely
        // placed on page 2 by the filler.
        EXPECT_NE(split.text(1).find("Groupe 0"), std::string::npos);
    }

    TEST(DocumentsPdfRenderer, PageBreaksAndPageSizes)
    {
        struct Case {
            PageSize size;
            Orientation orientation;
            const char* expected;
        };
        // Sizes in points at 72 per inch, as pdfinfo prints them; landscape swaps width and
        // height.
        for (const Case& c : { Case { PageSize::A4, Orientation::Portrait, "595.276 x 841.89 pts" },
                 Case { PageSize::A4, Orientation::Landscape, "841.89 x 595.276 pts" },
                 Case { PageSize::A5, Orientation::Portrait, "419.528 x 595.276 pts" },
                 Case { PageSize::Card, Orientation::Landscape, "242.646 x 153.071 pts" } }) {
            Document document = withContent({ paragraph("Un"), PageBreak {}, paragraph("Deux"), PageBreak {} });
            document.page.size = c.size;
            document.page.orientation = c.orientation;
            // Small margins let both paragraphs fit even on the card size.
            document.page.margins = { 5, 5, 5, 5 };
            PdfFile pdf(renderPdf(document));
            // Two breaks but only two pages, so the trailing break must not open a blank third
            // page.
            EXPECT_EQ(pdf.pages(), 2) << "a trailing page break adds no blank page";
            EXPECT_NE(pdf.info().find(c.expected), std::string::npos) << pdf.info();
        }
    }

    TEST(DocumentsPdfRenderer, MetadataNamesMorandaAndTheTitle)
    {
        Document document = withContent({ paragraph("x"), PageBreak {}, paragraph("y") });
        document.title = "Bulletin du 1er trimestre";
        PdfFile pdf(renderPdf(document));
        std::string info = pdf.info();
        EXPECT_EQ(testing::infoField(info, "Title"), "Bulletin du 1er trimestre") << info;
        // Both Creator and Producer must name the program.
        EXPECT_EQ(testing::infoField(info, "Creator"), "Moranda") << info;
        EXPECT_EQ(testing::infoField(info, "Producer"), "Moranda") << info;
        // The file stays whole: no byte has moved, so the reader finds every object where the table says.
        EXPECT_EQ(pdf.pages(), 2);
        EXPECT_NE(pdf.text(2).find('y'), std::string::npos);
        // stderr goes to the pipe and stdout is thrown away, so any complaint from pdftotext, such
        // as a bad cross-reference offset, makes the output non-empty.
        EXPECT_EQ(PdfFile::run("sh -c \"pdftotext '" + pdf.path().string() + "' - 2>&1 >/dev/null\""), "");
    }

    // Numbers line up on the right of their column (units under units, commas under commas); text stays on
    // the left, and a paragraph that sets its own alignment keeps it.
    TEST(DocumentsPdfRenderer, TableColumnsAlignTheirParagraphs)
    {
        Table table;
        table.widths = { share(2), share(1), share(1) };
        // Only two aligns are given; the third column falls back to left.
        table.aligns = { Align::Left, Align::Right }; // the third column is not listed: left
        table.headerRows = 1;
        table.rows.push_back(TableRow { { Cell { { paragraph("Matière") } }, Cell { { paragraph("Montant") } },
            Cell { { paragraph("Rang") } } } });
        for (auto [subject, amount, rank] : { std::tuple { "Mathématiques", "7", "1er" },
                 std::tuple { "Français", "1 234 567", "12e" }, std::tuple { "Histoire-Géographie", "12,50", "3e" } })
            table.rows.push_back(TableRow { { Cell { { paragraph(subject) } }, Cell { { paragraph(amount) } },
                Cell { { paragraph(rank) } } } });
        // The centre-aligned paragraph in a right-aligned column checks that a paragraph's own
        // alignment wins.
        table.rows.push_back(TableRow { { Cell { { paragraph("Total") } },
            Cell { { paragraph("centré", {}, Align::Center) } }, Cell { { paragraph("—") } } } });
        PdfFile pdf(renderPdf(withContent({ std::move(table) })));

        // A4 less 12 mm margins: columns of 2/4, 1/4 and 1/4 of 186 mm, cells padded 4 pt on each side.
        const double left = mm(12);
        const double quarter = mm(186) / 4;
        const double amountLeft = left + 2 * quarter + 4;
        const double amountRight = left + 3 * quarter - 4;
        const double rankLeft = left + 3 * quarter + 4;
        auto words = pdf.words();
        // A missing word fails the expectation and returns an empty Word, so the loop goes on
        // checking the others.
        auto find = [&](const std::string& text) {
            auto found = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.text == text; });
            EXPECT_NE(found, words.end()) << text;
            return found == words.end() ? testing::PdfFile::Word {} : *found;
        };
        struct Case {
            const char* word;
            enum { Left, Right, Center } side;
            double edge;
        };
        // "567" is the last word of "1 234 567", so its right edge must meet the column's inner
        // right edge.
        for (const Case& c : { Case { "Matière", Case::Left, left + 4 }, Case { "Histoire-Géographie", Case::Left, left + 4 },
                 Case { "Montant", Case::Right, amountRight }, Case { "7", Case::Right, amountRight },
                 Case { "567", Case::Right, amountRight }, Case { "12,50", Case::Right, amountRight },
                 Case { "centré", Case::Center, (amountLeft + amountRight) / 2 }, Case { "Rang", Case::Left, rankLeft },
                 Case { "1er", Case::Left, rankLeft }, Case { "12e", Case::Left, rankLeft } }) {
            auto word = find(c.word);
            // Left cases compare xMin, right cases xMax and centre cases the middle, each within 1
            // pt.
            double at = c.side == Case::Left ? word.xMin : c.side == Case::Right ? word.xMax : (word.xMin + word.xMax) / 2;
            EXPECT_NEAR(at, c.edge, 1.0) << c.word;
        }
    }

    // The same text printed again is laid out for its own place: its width, its alignment and its face.
    TEST(DocumentsPdfRenderer, RepeatedTextIsLaidOutForEachOfItsPlaces)
    {
        // The same string is placed five times: full width, in a 25 mm column, right-aligned, at
        // 14 pt bold, and plain again.
        const std::string remark = "Assez bien, efforts à poursuivre";
        Blocks content;
        content.push_back(paragraph(remark));
        content.push_back(Columns { { Column { points(mm(25)), { paragraph(remark) } } }, 0, 6, 6 });
        content.push_back(paragraph(remark, {}, Align::Right));
        content.push_back(paragraph(remark, { .size = 14, .bold = true }));
        content.push_back(paragraph(remark));
        PdfFile pdf(renderPdf(withContent(std::move(content))));

        auto placesOf = [&](const std::string& word) {
            std::vector<testing::PdfFile::Word> found;
            for (const auto& w : pdf.words())
                if (w.text == word)
                    found.push_back(w);
            // Sorting by yMin puts the placements in page order, top to bottom, which is the order
            // the enum below names.
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.yMin < b.yMin; });
            return found;
        };
        auto first = placesOf("Assez");
        auto last = placesOf("poursuivre");
        ASSERT_EQ(first.size(), 5u);
        ASSERT_EQ(last.size(), 5u);
        auto width = [](const auto& w) { return w.xMax - w.xMin; };
        enum { Wide, Narrow, Right, Large, Again };

        EXPECT_NEAR(last[Wide].yMin, first[Wide].yMin, 1.0) << "one line across the page";
        // In the 25 mm column the last word lies more than 5 pt below the first, on a later line.
        EXPECT_GT(last[Narrow].yMin, first[Narrow].yMin + 5) << "broken in the narrow column";
        EXPECT_NEAR(last[Right].xMax, mm(12 + 186), 1.0) << "right-aligned";
        // At full width the line ends well before 120 mm from the left edge, so it is not
        // stretched across the page.
        EXPECT_LT(last[Wide].xMax, mm(12 + 120));
        EXPECT_GT(width(first[Large]), 1.4 * width(first[Wide])) << "its own face and size";
        // The fifth placement must match the first to 0.01 pt, so the bold or narrow layouts in
        // between leave no trace on it.
        EXPECT_NEAR(first[Again].xMin, first[Wide].xMin, 0.01);
        EXPECT_NEAR(width(last[Again]), width(last[Wide]), 0.01);
    }

    // A 4 × 2 blue PNG.
    const std::string kPng = std::string("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x04"
                                         "\x00\x00\x00\x02\x08\x02\x00\x00\x00\xF0\xCA\xEA\x34\x00\x00\x00\x10\x49"
                                         "\x44\x41\x54\x78\x9C\x63\x10\xB1\x99\x06\x47\x0C\xC8\x1C\x00\x59\x7A\x07"
                                         "\x31\x7A\xA6\x35\xCF\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
        73);

    // A real JPEG, made by poppler from a small PDF.
    std::string jpegBytes()
    {
        PdfFile source(renderPdf(withContent({ paragraph("JPEG") })));
        auto stem = source.path();
        stem.replace_extension();
        // Rendered at 8 dpi, so the JPEG is tiny; the file pdftoppm writes next to the PDF is read
        // and then deleted.
        PdfFile::run("pdftoppm -jpeg -r 8 -singlefile '" + source.path().string() + "' '" + stem.string() + "'");
        auto file = stem;
        file += ".jpg";
        std::ifstream in(file, std::ios::binary);
        std::string bytes { std::istreambuf_iterator<char>(in), {} };
        std::filesystem::remove(file);
        return bytes;
    }

    TEST(DocumentsPdfRenderer, PicturesAreEmbeddedOnceAndJpegAsItStands)
    {
        std::string logo = kPng;
        std::string jpeg = jpegBytes();
        // FF D8 is the JPEG start-of-image marker, so pdftoppm really did produce a JPEG.
        ASSERT_TRUE(jpeg.starts_with("\xFF\xD8"));
        // The PNG is placed on two pages and the JPEG on a third, each page separated by a break.
        Document document = withContent({ Image { logo, mm(20), mm(20) }, PageBreak {}, Image { logo, mm(20), mm(20) },
            PageBreak {}, Image { jpeg, mm(10), mm(10) } });
        PdfFile pdf(renderPdf(document));
        ASSERT_EQ(pdf.pages(), 3);
        std::string list = pdf.images();
        // Header lines, then one line per placement; the PNG's two placements share one object.
        std::istringstream lines(list);
        std::string line;
        std::set<std::string> objects;
        int placements = 0;
        bool sawJpeg = false;
        for (int i = 0; std::getline(lines, line); ++i) {
            if (i < 2 || line.empty())
                continue;
            ++placements;
            std::istringstream fields(line);
            // In pdfimages -list output, field 8 is the encoding and field 10 is the object
            // number.
            std::vector<std::string> f { std::istream_iterator<std::string>(fields), {} };
            ASSERT_GE(f.size(), 12u) << line;
            objects.insert(f[10]);
            sawJpeg = sawJpeg || f[8] == "jpeg";
        }
        EXPECT_EQ(placements, 3) << list;
        // Three placements but two objects, so both PNG placements share one object.
        EXPECT_EQ(objects.size(), 2u) << list;
        // A "jpeg" encoding shows the JPEG bytes were embedded without being decoded.
        EXPECT_TRUE(sawJpeg) << list;
    }

    TEST(DocumentsPdfRenderer, UnreadablePictureIsRefusedInFrench)
    {
        // Bytes that are neither PNG nor JPEG must make renderPdf throw, not produce a file.
        Document document = withContent({ Image { "pas une image", 10, 10 } });
        try {
            renderPdf(document);
            FAIL() << "an unreadable picture must be refused";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "Une image du document est illisible (PNG ou JPEG attendu).");
        }
    }

}
}
