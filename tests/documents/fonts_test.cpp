/*
 * Checks that text laid out through the program's Pango context only uses font files the program
 * ships in its own private folder. facesFor lays out a string in one family, weight and style,
 * walks the layout's runs, and collects the file each run's font was loaded from, via fontconfig's
 * FC_FILE. The test runs every document family and style, plus a family and a generic name the
 * program does not carry and characters no bundled face covers, and requires each file to sit in a
 * folder starting with moranda-polices- and to appear in fonts::files().
 */
#include "documents/fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace moranda::documents {
namespace {

    // The files of the faces that lay out `text` in the given family and style, fallbacks included.
    std::set<std::filesystem::path> facesFor(const char* family, PangoWeight weight, PangoStyle style, const std::string& text)
    {
        PangoLayout* layout = pango_layout_new(fonts::threadContext());
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, family);
        pango_font_description_set_weight(font, weight);
        pango_font_description_set_style(font, style);
        pango_font_description_set_absolute_size(font, 10 * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        // Pango copies the description into the layout, so it can be freed here.
        pango_font_description_free(font);
        // A length of -1 makes Pango read the text up to its terminating NUL.
        pango_layout_set_text(layout, text.c_str(), -1);
        std::set<std::filesystem::path> files;
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do {
            PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
            // A null run marks the end of a line; continue in a do-while jumps to the condition,
            // so the iterator still advances.
            if (!run)
                continue;
            // The pattern is owned by the font, and the file string is owned by the pattern; both
            // are only read here, and the path is copied into the set.
            FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(run->item->analysis.font));
            FcChar8* file = nullptr;
            if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch)
                files.insert(reinterpret_cast<const char*>(file));
        } while (pango_layout_iter_next_run(iter));
        // The iterator and the layout are released before the set is returned.
        pango_layout_iter_free(iter);
        g_object_unref(layout);
        return files;
    }

    // Every face the renderer asks for is one of the program's own copies, written to its private folder:
    // the families of the documents, a family the program does not carry, and characters none of its faces
    // has. A face of the machine would make a document differ from one workstation to the next.
    TEST(DocumentsFonts, EveryFaceComesFromTheProgramsOwnCopies)
    {
        struct Case {
            const char* family;
            PangoWeight weight;
            PangoStyle style;
            std::string text;
            const char* expected; // the one face expected, or null when any bundled face will do
        };
        const std::string french = "Élève reçu, année 2025-2026";
        for (const Case& c : {
                 Case { fonts::kSansFamily, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, french, "Inter-Regular.otf" },
                 Case { fonts::kSansFamily, PANGO_WEIGHT_SEMIBOLD, PANGO_STYLE_NORMAL, french, "Inter-SemiBold.otf" },
                 Case { fonts::kSansFamily, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, french, "Inter-Bold.otf" },
                 Case { fonts::kSansFamily, PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC, french, "Inter-Italic.otf" },
                 Case { fonts::kSansFamily, PANGO_WEIGHT_BOLD, PANGO_STYLE_ITALIC, french, "Inter-BoldItalic.otf" },
                 Case { fonts::kSerifFamily, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, french, "DejaVuSerif.ttf" },
                 Case { fonts::kSerifFamily, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, french, "DejaVuSerif-Bold.ttf" },
                 Case { fonts::kSerifFamily, PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC, french, "DejaVuSerif-Italic.ttf" },
                 Case { fonts::kSerifFamily, PANGO_WEIGHT_BOLD, PANGO_STYLE_ITALIC, french, "DejaVuSerif-BoldItalic.ttf" },
                 Case { "DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, french, nullptr },
                 Case { "serif", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, french, nullptr },
                 Case { fonts::kSansFamily, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, "漢字 ☃ ∑ 😀", nullptr },
                 Case { fonts::kSerifFamily, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, "Reçu ☃ 漢字", nullptr },
             }) {
            auto files = facesFor(c.family, c.weight, c.style, c.text);
            ASSERT_FALSE(files.empty()) << c.family << " " << c.text;
            for (const auto& file : files) {
                EXPECT_TRUE(file.parent_path().filename().string().starts_with("moranda-polices-"))
                    << c.family << " " << c.text << " → " << file;
                EXPECT_TRUE(std::find(fonts::files().begin(), fonts::files().end(), file.filename().string())
                    != fonts::files().end())
                    << file;
            }
            // Named cases must resolve to exactly that one file; the others only need every face
            // to be bundled.
            if (c.expected) {
                EXPECT_EQ(files.size(), 1u) << c.family;
                EXPECT_EQ(files.begin()->filename(), c.expected) << c.family << " " << c.weight << " " << c.style;
            }
        }
    }

}
}
