#pragma once

#include "documents/document.h"

#include <filesystem>
#include <string>

// Turning a document into PDF bytes: text shaped and broken into lines with the embedded faces (subsets
// embedded in the file), blocks laid out on pages, table headers repeated, page numbers written once the
// page count is known. Runs on whatever thread calls it; the generation pool calls it off the screens'
// thread.
namespace moranda::documents {

// How QR modules are drawn; both stay sharp at any zoom. The 1-bit image mask, drawn without interpolation,
// is the default: the documents benchmark measures it about 13 times faster to write and 7 times smaller
// than one rectangle per run of dark modules.
enum class QrDrawing { ImageMask, MergedRuns };

struct RenderOptions {
    QrDrawing qr = QrDrawing::ImageMask;
};

// Throws UserError with a French sentence when the document cannot be made (unreadable image, missing
// font).
std::string renderPdf(const Document& document, const RenderOptions& options = {});

// Writes the PDF to `path`, replacing the file only once the whole document is made.
void writePdf(const Document& document, const std::filesystem::path& path, const RenderOptions& options = {});

}
