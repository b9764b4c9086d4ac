/*
 * Looks up files embedded in the executable by a binary search over detail::kEmbedded, and decodes
 * the brotli streams stored among them.
 */
#include "resources/resources.h"

#include "resources/embedded_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace moranda::resources {

std::optional<std::string_view> find(std::string_view path)
{
    auto entries = detail::kEmbedded;
    // lower_bound needs the table sorted by path under the same byte-wise comparison as
    // string_view. It returns the first entry not less than the path, hence the exact-match check
    // that follows.
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
        [](const detail::Entry& entry, std::string_view key) { return std::string_view(entry.path) < key; });
    if (it == entries.end() || std::string_view(it->path) != path)
        return std::nullopt;
    return std::string_view(it->begin, static_cast<std::size_t>(it->end - it->begin));
}

std::string brotliDecompress(std::string_view compressed)
{
    // The unique_ptr frees the decoder state on every exit, the throw included.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    std::string out;
    auto* next = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t available = compressed.size();
    // Each round decodes into a 16 KiB stack buffer and appends whatever was written.
    // NEEDS_MORE_OUTPUT simply loops again, while running out of input before success means a
    // truncated stream.
    for (;;) {
        char buffer[16384];
        auto* target = reinterpret_cast<std::uint8_t*>(buffer);
        std::size_t room = sizeof buffer;
        auto result = BrotliDecoderDecompressStream(state.get(), &available, &next, &room, &target, nullptr);
        out.append(buffer, sizeof buffer - room);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return out;
        if (result == BROTLI_DECODER_RESULT_ERROR
            || (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available == 0))
            throw std::runtime_error("flux brotli endommagé");
    }
}

}
