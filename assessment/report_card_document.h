#pragma once

// The printed report card: datasets become one document in the common frame, in one of the three templates.
// Everything printed comes from the dataset (school identity and document settings included) and the images
// it names by digest, so an archived card prints the same years later.

#include "assessment/report_cards.h"
#include "documents/document.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

// One card to print: its dataset, the SHA-256 of the dataset's stored text, and its signature when signed.
struct PrintedCard {
    Json data;
    std::string hash;
    std::optional<std::string> signature;
};

// SHA-256 (hexadecimal) → PNG bytes.
using CardImages = std::map<std::string, std::string>;

// The document title, else "Bulletin {period short code} — {class name}" of the first card.
documents::Document reportCardDocument(const std::vector<PrintedCard>& cards, CardTemplate layout,
    const CardImages& images, const std::string& title = {});

// A column of the grades table.
enum class GradeColumn { Subject, Coefficient, DevoirAverage, Devoir, Composition, Average, Points, ClassAverage, Rank,
    PeriodAverage, Appreciation };
struct CardColumn {
    GradeColumn kind = GradeColumn::Subject;
    std::string header;
    double widthMm = 0;
    documents::Align align = documents::Align::Left;
    // The test (D1 is 0) or the period of the year the column shows.
    int index = 0;
};

// The columns of the grades table for a template, the card's kind and its display options; the appreciation
// takes what the others leave of the content width (186 mm, or 132.5 mm on a half page).
std::vector<CardColumn> gradeColumns(CardTemplate layout, bool annual, int devoirColumns,
    const std::vector<std::string>& periodCodes, const DisplayOptions& display);

// The text of one cell of a subject row of the dataset.
std::string gradeCellText(const Json& row, const CardColumn& column, bool halfPage);

}
