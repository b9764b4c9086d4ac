/*
 * Turns a page format and orientation into point dimensions, and builds a paragraph from one plain
 * text run.
 */
#include "documents/document.h"

#include <utility>

namespace moranda::documents {

std::pair<double, double> pageDimensions(const Page& page)
{
    std::pair<double, double> size;
    switch (page.size) {
    case PageSize::A4:
        size = { mm(210), mm(297) };
        break;
    case PageSize::A5:
        size = { mm(148), mm(210) };
        break;
    case PageSize::Card: // ID-1, the size of a bank card
        size = { mm(54), mm(85.6) };
        break;
    }
    // Landscape swaps the sides: A4 becomes 297 × 210 mm, about 842 × 595 points.
    if (page.orientation == Orientation::Landscape)
        std::swap(size.first, size.second);
    return size;
}

Paragraph paragraph(std::string text, TextStyle style, std::optional<Align> align)
{
    Paragraph result;
    // The run's style is empty, so all of it comes from the paragraph's style.
    result.runs.push_back({ std::move(text), {} });
    result.style = style;
    result.align = align;
    return result;
}

}
