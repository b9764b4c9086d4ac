/*
 * Tests logo intake. checkLogoFile screens the declared type and byte size, and checkLogoSize and
 * fitWithin handle pixel dimensions. prepareLogo checks the actual bytes and returns a PNG data
 * address fitted within 512 px. sampleImage makes real PNG or JPEG bytes with libvips and
 * decodePng reads the result back, so the checks run on genuinely encoded images.
 */
#include "core/encoding.h"
#include "core/logo.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <memory>

using namespace moranda;
using moranda::support::refusal;

namespace {

// Deleter so the owning pointer drops its VipsImage reference with g_object_unref.
struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// A black image of the size, written as PNG or JPEG by libvips.
std::string sampleImage(int width, int height, int bands, const char* format)
{
    // A function-local static, so libvips is started once for the whole test binary.
    static const bool started = VIPS_INIT("logo_test") == 0;
    EXPECT_TRUE(started);
    VipsImage* raw = nullptr;
    EXPECT_EQ(vips_black(&raw, width, height, "bands", bands, nullptr), 0);
    Image image(raw);
    void* bytes = nullptr;
    std::size_t length = 0;
    int failed = std::string_view(format) == "png" ? vips_pngsave_buffer(image.get(), &bytes, &length, nullptr)
                                                   : vips_jpegsave_buffer(image.get(), &bytes, &length, nullptr);
    EXPECT_EQ(failed, 0);
    std::string out(static_cast<const char*>(bytes), length);
    // The buffer is allocated by libvips and is freed with g_free once copied into the string.
    g_free(bytes);
    return out;
}

struct Decoded {
    ImageSize size;
    int bands = 0;
};

// The PNG inside a data address, read back.
Decoded decodePng(const std::string& dataAddress)
{
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(dataAddress.starts_with(prefix));
    auto bytes = base64Decode(std::string_view(dataAddress).substr(prefix.size()));
    EXPECT_TRUE(bytes.has_value());
    // On failure a zero-size, zero-band result is returned, so the size assertions fail instead of
    // the test crashing.
    if (!bytes)
        return {};
    VipsImage* raw = nullptr;
    // Fails for any bytes that are not a PNG.
    EXPECT_EQ(vips_pngload_buffer(bytes->data(), bytes->size(), &raw, nullptr), 0) << "not a PNG";
    if (!raw)
        return {};
    Image image(raw);
    return { { vips_image_get_width(raw), vips_image_get_height(raw) }, vips_image_get_bands(raw) };
}

const std::string kTypeRefused = "Format non accepté : utilisez un fichier PNG ou JPG.";
const std::string kSvgRefused
    = "Format non accepté : les fichiers SVG ne sont pas pris en charge. Utilisez un PNG ou un JPG.";

}

TEST(Logo, FilesAreCheckedByTypeThenWeight)
{
    // The type is checked first, so a 9 MB webp gets the type message, not the weight one. The
    // limit is 2 MiB inclusive: 2097152 passes, and 2097153 is refused and shown as "2,0 Mo" with
    // one decimal and a comma. 2300000 bytes is about 2.19 MiB, shown as "2,2".
    const std::tuple<const char*, std::uint64_t, std::optional<std::string>> cases[] = {
        { "image/png", 1000000, std::nullopt },
        { "image/jpeg", 2097152, std::nullopt },
        { "image/svg+xml", 1000, kSvgRefused },
        { "image/gif", 1000, kTypeRefused },
        { "", 1000, kTypeRefused },
        { "image/jpeg", 2300000, "Fichier trop lourd (2,2 Mo) — 2 Mo maximum." },
        { "image/png", 2097153, "Fichier trop lourd (2,0 Mo) — 2 Mo maximum." },
        { "image/png", 10 * 1024 * 1024, "Fichier trop lourd (10,0 Mo) — 2 Mo maximum." },
        { "image/webp", 9000000, kTypeRefused },
    };
    for (const auto& [mime, size, problem] : cases)
        EXPECT_EQ(checkLogoFile(mime, size), problem) << mime << " " << size;
}

TEST(Logo, SizesBelow512AreRefusedAndLargerOnesFitWithin512)
{
    // Either side under 512 is refused, so 600 × 300 fails on its height.
    EXPECT_EQ(checkLogoSize(600, 300), "Image trop petite (600 × 300 px) — le logo sera flou à l'impression.");
    EXPECT_EQ(checkLogoSize(511, 2000), "Image trop petite (511 × 2000 px) — le logo sera flou à l'impression.");
    EXPECT_EQ(checkLogoSize(512, 512), std::nullopt);

    // The longer side is scaled to 512, keeping the ratio and rounding: 700 × 1000 gives 358.4, so
    // 358. Images already within 512 are not enlarged. A side that would round to 0 becomes 1, as
    // with 5000 × 4, whose short side works out to 0.41.
    const std::tuple<int, int, ImageSize> cases[] = {
        { 2000, 1000, { 512, 256 } },
        { 1000, 2000, { 256, 512 } },
        { 700, 1000, { 358, 512 } },
        { 512, 512, { 512, 512 } },
        { 300, 200, { 300, 200 } },
        { 5000, 4, { 512, 1 } },
        { 20000, 3, { 512, 1 } },
    };
    for (const auto& [width, height, fitted] : cases)
        EXPECT_EQ(fitWithin(width, height, 512), fitted) << width << "×" << height;
}

TEST(Logo, LargeJpegIsStoredAsAPngOf512)
{
    // 2000 × 1000 halves to 512 × 256, and the JPEG comes out as a PNG.
    Decoded logo = decodePng(prepareLogo(sampleImage(2000, 1000, 3, "jpeg"), "image/jpeg"));
    EXPECT_EQ(logo.size, (ImageSize { 512, 256 }));

    Decoded transparent = decodePng(prepareLogo(sampleImage(1024, 1200, 4, "png"), "image/png"));
    // 1024 × 1200 scales by 512/1200, giving 436.9 for the width, which rounds to 437.
    EXPECT_EQ(transparent.size, (ImageSize { 437, 512 }));
    EXPECT_EQ(transparent.bands, 4) << "transparency is kept";
}

TEST(Logo, RefusedFiles)
{
    std::string jpeg = sampleImage(2000, 1000, 3, "jpeg");
    // Zero bytes appended after a valid JPEG bring it to 2300000 bytes, so only the weight is
    // wrong.
    std::string heavyJpeg = jpeg + std::string(2300000 - jpeg.size(), '\0');
    std::string svg = R"(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="600" height="600"/>)";

    // The bytes are inspected, not just the declared type. Text, SVG or JPEG content declared as
    // PNG is refused. Unreadable data of the right type, and an image wider than 20000 px, get the
    // read error.
    const std::tuple<const char*, std::string, std::string, std::string> cases[] = {
        { "600 × 300 PNG", sampleImage(600, 300, 3, "png"), "image/png",
            "Image trop petite (600 × 300 px) — le logo sera flou à l'impression." },
        { "JPEG of 2 300 000 bytes", heavyJpeg, "image/jpeg", "Fichier trop lourd (2,2 Mo) — 2 Mo maximum." },
        { "text file named .png", "Ceci n'est pas une image.\n", "image/png", kTypeRefused },
        { "SVG declared as PNG", svg, "image/png", kSvgRefused },
        { "JPEG declared as PNG", jpeg, "image/png", kTypeRefused },
        { "truncated JPEG", jpeg.substr(0, jpeg.size() / 2), "image/jpeg", "Impossible de lire l'image." },
        { "PNG signature only", "\x89PNG\r\n\x1a\n", "image/png", "Impossible de lire l'image." },
        { "PNG wider than 20 000 px", sampleImage(20001, 512, 1, "png"), "image/png", "Impossible de lire l'image." },
    };
    for (const auto& [name, bytes, mime, message] : cases)
        EXPECT_EQ(refusal([&] { prepareLogo(bytes, mime); }), message) << name;
}
