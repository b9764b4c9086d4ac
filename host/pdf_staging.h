#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace moranda {
class Clock;
}

// Hand-off of a generated PDF to the system reader: the request is checked, the PDF is written under the
// name the user should see into the staging folder, and the folder is purged of PDFs older than a day.
namespace moranda::host {

// The largest PDF accepted, in bytes (50 MiB).
inline constexpr std::size_t kMaxPdfBytes = 52'428'800;

// $XDG_CACHE_HOME/gn.moranda.desktop, else $HOME/.cache/gn.moranda.desktop (relative values are ignored).
// Raises UserError when neither is set.
std::filesystem::path applicationCacheFolder();

// The staging folder `pdf-a-ouvrir` directly below the cache folder.
std::filesystem::path stagingFolder(const std::filesystem::path& cacheFolder);

// Writes `body` as ‘ms-n-name.pdf’ into the staging folder of `cacheFolder` and returns its absolute path:
// ms is the clock's real time in milliseconds, n a process-wide counter from 0, name the sanitised
// `fileName` (the x-file-name request header; empty optional when the header is absent). Refusals and
// failures raise UserError with the sentence shown to the user; a failed write leaves no file behind.
// Safe to call from several threads at once.
std::filesystem::path stagePdf(std::optional<std::string_view> fileName, std::string_view body,
    const std::filesystem::path& cacheFolder, const Clock& clock);
// The same on the system clock.
std::filesystem::path stagePdf(
    std::optional<std::string_view> fileName, std::string_view body, const std::filesystem::path& cacheFolder);

}
