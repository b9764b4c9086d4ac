#pragma once

// The school's logo: which files are accepted, and the PNG stored in the identity, at most 512 px on its
// longest side so every document prints it sharp without carrying the original file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moranda {

inline constexpr std::uint64_t kLogoMaxBytes = 2 * 1024 * 1024;
// The shortest side a logo may have, and the longest side of the stored image.
inline constexpr int kLogoSide = 512;

struct ImageSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The refusal of a file by its declared type and its size in bytes, or none.
std::optional<std::string> checkLogoFile(std::string_view mime, std::uint64_t size);
// The refusal of an image whose width or height is under 512 px, or none.
std::optional<std::string> checkLogoSize(int width, int height);
// The size scaled by min(1, limit / longest side), each side rounded and at least 1 px.
ImageSize fitWithin(int width, int height, int limit);

// The file's image scaled down to fit 512 px and encoded as "data:image/png;base64,…". The checks above
// apply; the bytes themselves must be a PNG or a JPEG of the declared type, and the image is only decoded
// after its header has shown sensible dimensions. Raises UserError with the message for the user.
std::string prepareLogo(std::string_view bytes, std::string_view mime);

}
