/*
 * Turns a generated PDF into the response for a document request. In window mode, with an opener
 * installed and delivery Open, it checks the name and size, hands the bytes to the opener and
 * answers with an empty 204. In every other case the bytes go back to the browser with a
 * Content-Disposition header. Each refusal or opener failure goes through failed, which logs the
 * message, raises a danger notice and picks the status by whether htmx asked.
 */
#include "ui/documents/pdf_output.h"

#include "core/errors.h"
#include "documents/file_names.h"

#include <iostream>

namespace moranda::ui {

namespace {

    // 50 × 1024 × 1024 bytes, the "50 Mo" named in the refusal message; it is checked only on the
    // opener path, never for the browser.
    constexpr std::size_t kMaxPdfBytes = 52'428'800;

    bool endsWithPdf(const std::string& name)
    {
        // Names shorter than four characters are refused before substr could start before the
        // string.
        if (name.size() < 4)
            return false;
        std::string end = name.substr(name.size() - 4);
        // Only ASCII A–Z are lowered, so ".PDF" and ".Pdf" both compare equal to ".pdf".
        for (auto& c : end)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return end == ".pdf";
    }

    Response failed(Exchange& exchange, const std::string& message)
    {
        std::cerr << "moranda: Fichier non enregistré ou non ouvert : " << message << '\n';
        exchange.notify(message.empty() ? "Le fichier n'a pas pu être enregistré." : message, Tone::Danger, 10'000);
        Response response;
        // An htmx request gets 204 so the page stays as it is and only the notice shows; a plain
        // request gets 422.
        response.status = exchange.request.fromHtmx() ? 204 : 422;
        return response;
    }

}

Response deliverPdf(Exchange& exchange, const std::string& pdf, const std::string& fileName, PdfDelivery delivery)
{
    // An empty name is replaced by the default before safeFileName runs.
    std::string name = documents::safeFileName(fileName.empty() ? "Document Moranda.pdf" : fileName);
    const auto& options = exchange.app.options();
    if (options.mode == HostMode::Window && options.openPdf && delivery == PdfDelivery::Open) {
        if (!endsWithPdf(name))
            return failed(exchange, "Seuls les PDF s’ouvrent dans le lecteur de l’ordinateur.");
        if (pdf.size() > kMaxPdfBytes)
            return failed(exchange, "PDF trop volumineux (plus de 50 Mo) : il ne peut pas être ouvert.");
        try {
            options.openPdf(name, pdf);
        } catch (const std::exception& error) {
            return failed(exchange, error.what());
        }
        Response response;
        response.status = 204;
        return response;
    }
    Response response;
    response.contentType = "application/pdf";
    response.body = pdf;
    response.headers.emplace_back("Content-Disposition",
        std::string(delivery == PdfDelivery::Save ? "attachment" : "inline") + "; filename=\"" + name + "\"");
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}
