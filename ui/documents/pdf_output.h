#pragma once

// How a generated PDF reaches the user: in the window it opens in the system's reader (the user prints from
// there); with `moranda serve` the browser receives it, shown in a new tab or downloaded.

#include "ui/app.h"

namespace moranda::ui {

enum class PdfDelivery { Open, Save };

// The answer to a request for a document: the PDF handed to the reader (an empty answer with its notices),
// or the PDF itself for the browser. `fileName` is reduced to plain ASCII before it names anything.
Response deliverPdf(Exchange& exchange, const std::string& pdf, const std::string& fileName, PdfDelivery delivery);

}
