#include "core/logo.h"

#include "core/encoding.h"
#include "core/errors.h"

#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace moranda {

namespace {

    // No real logo comes near this; a header claiming more is refused before any pixel is decoded.
    constexpr int kMaxDecodedSide = 20000;

    const std::string kUnreadable = "Impossible de lire l'image.";
    const std::string kSvgRefused
        = "Format non accepté : les fichiers SVG ne sont pas pris en charge. Utilisez un PNG ou un JPG.";
    const std::string kTypeRefused = "Format non accepté : utilisez un fichier PNG ou JPG.";

    enum class ImageType { Png, Jpeg, Svg, Other };

    ImageType declaredType(std::string_view mime)
    {
        std::string lower(mime);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "image/png")
            return ImageType::Png;
        if (lower == "image/jpeg")
            return ImageType::Jpeg;
        if (lower == "image/svg+xml")
            return ImageType::Svg;
        return ImageType::Other;
    }

    // The type the bytes themselves show: the PNG signature, the JPEG start-of-image marker, or markup
    // holding an <svg element.
    ImageType actualType(std::string_view bytes)
    {
        if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
            return ImageType::Png;
        if (bytes.starts_with("\xff\xd8\xff"))
            return ImageType::Jpeg;
        std::string_view head = bytes.substr(0, 4096);
        if (head.starts_with("\xef\xbb\xbf"))
            head.remove_prefix(3);
        auto start = head.find_first_not_of(" \t\r\n");
        if (start != std::string_view::npos && head[start] == '<' && head.find("<svg") != std::string_view::npos)
            return ImageType::Svg;
        return ImageType::Other;
    }

    void startVips()
    {
        static std::once_flag once;
        static bool started = false;
        std::call_once(once, [] {
            started = VIPS_INIT("moranda") == 0;
            // Operations are not cached: each logo is decoded once, and a cache keyed on buffers could hand
            // back an earlier file's result.
            if (started)
                vips_cache_set_max(0);
        });
        if (!started)
            throw std::runtime_error("libvips n'a pas pu démarrer");
    }

    struct Unref {
        void operator()(VipsImage* image) const { g_object_unref(image); }
    };
    using Image = std::unique_ptr<VipsImage, Unref>;

    [[noreturn]] void unreadable()
    {
        vips_error_clear();
        throw UserError(kUnreadable);
    }

    // The upright size read from the header alone; no pixel is decoded yet.
    ImageSize headerSize(std::string_view bytes, ImageType type)
    {
        VipsImage* raw = nullptr;
        void* data = const_cast<char*>(bytes.data());
        int failed = type == ImageType::Png
            ? vips_pngload_buffer(data, bytes.size(), &raw, "access", VIPS_ACCESS_SEQUENTIAL, nullptr)
            : vips_jpegload_buffer(data, bytes.size(), &raw, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
        if (failed)
            unreadable();
        Image header(raw);
        ImageSize size { vips_image_get_width(raw), vips_image_get_height(raw) };
        if (vips_image_get_orientation_swap(raw))
            std::swap(size.width, size.height);
        return size;
    }

}

std::optional<std::string> checkLogoFile(std::string_view mime, std::uint64_t size)
{
    switch (declaredType(mime)) {
    case ImageType::Svg:
        return kSvgRefused;
    case ImageType::Other:
        return kTypeRefused;
    case ImageType::Png:
    case ImageType::Jpeg:
        break;
    }
    if (size <= kLogoMaxBytes)
        return std::nullopt;
    // Tenths of a mebibyte, rounded, written with a decimal comma whatever the process locale.
    std::uint64_t tenths = (size * 10 + 1024 * 1024 / 2) / (1024 * 1024);
    return "Fichier trop lourd (" + std::to_string(tenths / 10) + "," + std::to_string(tenths % 10)
        + " Mo) — 2 Mo maximum.";
}

std::optional<std::string> checkLogoSize(int width, int height)
{
    if (width >= kLogoSide && height >= kLogoSide)
        return std::nullopt;
    return "Image trop petite (" + std::to_string(width) + " × " + std::to_string(height)
        + " px) — le logo sera flou à l'impression.";
}

ImageSize fitWithin(int width, int height, int limit)
{
    double scale = std::min(1.0, static_cast<double>(limit) / std::max(width, height));
    auto side = [&](int length) { return std::max(1, static_cast<int>(std::lround(length * scale))); };
    return { side(width), side(height) };
}

std::string prepareLogo(std::string_view bytes, std::string_view mime)
{
    if (auto problem = checkLogoFile(mime, bytes.size()))
        throw UserError(*problem);
    ImageType type = actualType(bytes);
    if (type == ImageType::Svg)
        throw UserError(kSvgRefused);
    // The bytes decide: a file named or declared as a PNG must be one, and only the PNG and JPEG decoders are
    // ever reached.
    if (type != declaredType(mime))
        throw UserError(kTypeRefused);

    startVips();
    ImageSize original = headerSize(bytes, type);
    if (original.width > kMaxDecodedSide || original.height > kMaxDecodedSide)
        unreadable();
    if (auto problem = checkLogoSize(original.width, original.height))
        throw UserError(*problem);
    ImageSize target = fitWithin(original.width, original.height, kLogoSide);

    // The thumbnail shrinks on load where the format allows it, turns the image upright, keeps transparency
    // (premultiplied while resampling) and reduces with a Lanczos kernel. A truncated or damaged file fails
    // instead of giving a partly grey logo; the loader takes that setting only through its option string.
    VipsImage* raw = nullptr;
    void* data = const_cast<char*>(bytes.data());
    if (vips_thumbnail_buffer(data, bytes.size(), &raw, target.width, "height", target.height, "size",
            VIPS_SIZE_FORCE, "option_string", "fail_on=error", nullptr))
        unreadable();
    Image thumbnail(raw);
    void* png = nullptr;
    std::size_t length = 0;
    if (vips_pngsave_buffer(thumbnail.get(), &png, &length, "strip", TRUE, nullptr))
        unreadable();
    std::unique_ptr<void, decltype(&g_free)> owned(png, &g_free);
    return "data:image/png;base64," + base64Encode(std::string_view(static_cast<const char*>(png), length));
}

}
