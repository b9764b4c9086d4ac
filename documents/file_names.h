#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Names of the files the application writes (PDFs to open or print, spreadsheets, backups). They are made
// from school data, so they are reduced to plain ASCII before any file is written.
namespace moranda::documents {

inline constexpr std::string_view kDefaultPdfName = "Document Moranda.pdf";

// Accents dropped, every run of characters other than ASCII letters, digits, ".", "_" and "-" replaced
// by one "_", runs of "_" collapsed, "_" removed at both ends: ‘Reçu N° 12.pdf’ gives ‘Recu_N_12.pdf’.
// The result is always one plain file name: leading dots are dropped (no "..", no hidden file), a Windows
// device name gets a "_", an empty result becomes the default name and the length is bounded.
std::string safeFileName(std::string_view name);

// The file `name` (reduced as above) inside `folder`; the result never leaves the folder.
std::filesystem::path fileInFolder(const std::filesystem::path& folder, std::string_view name);

}
