#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Opening addresses and staged PDFs with the system's default handler, within a fixed scope: the support
// telephone number, the maker's web site, and the PDFs of the staging folder.
namespace moranda::host {

struct OpenScope {
    // "tel:" followed by exactly this number may be opened.
    std::string supportPhone;
    // https addresses on this site's host and port, under its path, may be opened.
    std::string siteUrl;
    // PDF files directly inside this folder may be opened.
    std::filesystem::path stagingFolder;
};

// The scope of this build: the compiled-in settings and the staging folder below `cacheFolder`.
OpenScope applicationScope(const std::filesystem::path& cacheFolder);

bool urlInScope(std::string_view url, const OpenScope& scope);
// The resolved path of `file` when it is an existing regular .pdf file (not a symbolic link) directly
// inside the staging folder; empty otherwise.
std::optional<std::filesystem::path> fileInScope(const std::filesystem::path& file, const OpenScope& scope);

// Hand the address or file to xdg-open and return without waiting for it. A target out of scope or a
// handler that cannot be started raises UserError.
void openUrl(std::string_view url, const OpenScope& scope);
void openFile(const std::filesystem::path& file, const OpenScope& scope);

}
