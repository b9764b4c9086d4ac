/*
 * Writes the embedded font files into a private temporary folder, registers them with a fontconfig
 * configuration created empty, and gives each thread a Pango context bound to that configuration.
 * The configuration is built once, under a mutex, and kept in a global whose destructor deletes
 * the folder at exit. Each thread's font map and context are made on its first call and released
 * when the thread ends.
 */
#include "documents/fonts.h"

#include "core/errors.h"
#include "resources/resources.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace moranda::documents::fonts {

namespace {

    // Removes the extracted faces when the program ends.
    struct FontFolder {
        std::filesystem::path path;
        FcConfig* config = nullptr;
        // Removes the folder and ignores any error. The configuration is never destroyed.
        ~FontFolder()
        {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
    };

    std::mutex g_mutex;
    FontFolder g_folder;

    std::filesystem::path makePrivateFolder()
    {
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the modified
        // pattern is the path.
        auto base = std::filesystem::temp_directory_path() / "moranda-polices-XXXXXX";
        std::string pattern = base.string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create the font folder " + pattern);
        return pattern;
    }

    FcConfig* load()
    {
        // Every face is checked before anything is written, so a missing one throws before the
        // folder is created.
        for (const auto& file : files()) {
            if (!resources::find("fonts/" + file))
                throw UserError("Police introuvable : " + file);
        }
        // A retry after a failure reuses the folder, and trunc overwrites any file left from it.
        if (g_folder.path.empty())
            g_folder.path = makePrivateFolder();
        FcConfig* config = FcConfigCreate();
        for (const auto& file : files()) {
            auto bytes = *resources::find("fonts/" + file);
            auto target = g_folder.path / file;
            {
                std::ofstream out(target, std::ios::binary | std::ios::trunc);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                // The inner block closes the stream, flushing the file before fontconfig reads it.
                if (!out)
                    throw std::runtime_error("cannot write the font " + target.string());
            }
            auto fcPath = target.string();
            // On failure the configuration is dropped, and g_folder.config stays null, so the next
            // call builds it again.
            if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(fcPath.c_str()))) {
                FcConfigDestroy(config);
                throw UserError("Police introuvable : " + file);
            }
        }
        return config;
    }

    FcConfig* config()
    {
        // Concurrent first calls build only one configuration.
        std::lock_guard lock(g_mutex);
        if (!g_folder.config)
            g_folder.config = load();
        return g_folder.config;
    }

}

const std::vector<std::string>& files()
{
    static const std::vector<std::string> list {
        "Inter-Regular.otf",
        "Inter-SemiBold.otf",
        "Inter-Bold.otf",
        "Inter-Italic.otf",
        "Inter-BoldItalic.otf",
        "DejaVuSerif.ttf",
        "DejaVuSerif-Bold.ttf",
        "DejaVuSerif-Italic.ttf",
        "DejaVuSerif-BoldItalic.ttf",
    };
    return list;
}

void ensureLoaded() { config(); }

PangoContext* threadContext()
{
    struct ThreadFonts {
        PangoFontMap* map = nullptr;
        PangoContext* context = nullptr;
        ~ThreadFonts()
        {
            if (context)
                g_object_unref(context);
            if (map)
                g_object_unref(map);
        }
    };
    // thread_local gives each thread its own map and context, released by the destructor at thread
    // exit.
    thread_local ThreadFonts local;
    if (!local.context) {
        // If config() throws, local.context stays null and the next call on this thread tries
        // again.
        FcConfig* shared = config();
        local.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        // Bound to the shared configuration, the map finds only the embedded faces.
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(local.map), shared);
        local.context = pango_font_map_create_context(local.map);
        cairo_font_options_t* options = cairo_font_options_create();
        // Unhinted metrics and unrounded glyph positions keep text widths fractional, so measured
        // widths are the same on any display.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(local.context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(local.context, FALSE);
    }
    return local.context;
}

}
