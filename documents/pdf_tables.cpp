#include "documents/pdf_layout.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace moranda::documents {

namespace {

    using namespace layout;

    // The lines of a band, gathered by width and stroked once per width at the end. The PDF writer keeps the
    // area each drawing operation covers for the page, a cost that grows with the operations already on it:
    // one path per width keeps a page of table rules to a handful of operations instead of four per cell.
    class Borders {
    public:
        // The lines around one table cell: its own top and bottom widths, the table's vertical width.
        void cell(const TableRules& rules, double x0, double y0, double x1, double y1, double top, double bottom)
        {
            line(top, x0, y0, x1, y0);
            line(bottom, x0, y1, x1, y1);
            line(rules.vertical, x0, y0, x0, y1);
            line(rules.vertical, x1, y0, x1, y1);
        }

        void stroke(cairo_t* cr, Color color) const
        {
            if (m_lines.empty())
                return;
            setColor(cr, color);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
            for (const auto& [width, lines] : m_lines) {
                cairo_set_line_width(cr, width);
                for (const auto& [ax, ay, bx, by] : lines) {
                    cairo_move_to(cr, ax, ay);
                    cairo_line_to(cr, bx, by);
                }
                cairo_stroke(cr);
            }
        }

    private:
        // A line shared by two neighbouring cells is drawn once.
        void line(double width, double ax, double ay, double bx, double by)
        {
            if (width > 0)
                m_lines[width].insert({ ax, ay, bx, by });
        }

        std::map<double, std::set<std::tuple<double, double, double, double>>> m_lines;
    };

    // A table row taller than a page, cut between the slices (lines of text, nested rows…) of its cells.
    // Each cell resumes on the next page where it stopped, its content kept in order; a cell already
    // finished stays empty on the pages that follow.
    struct TallRow {
        struct Part {
            double left = 0;
            double right = 0;
            std::optional<Color> fill;
            Slices content; // ends with content: space after the last line is dropped
        };
        std::vector<Part> cells;
        TableRules rules;
        Spacing padding;
        double topLine = 0;
        double bottomLine = 0;
        std::shared_ptr<const Slice> header;
    };
    using Marks = std::vector<std::size_t>; // per cell, the index of the next slice of its content

    double heightOf(const Slice& slice) { return slice.kind == Slice::Kind::PageBreak ? 0 : slice.height; }

    // The cells' content between two marks, drawn as one band between lines of the given widths.
    Slice rowPart(const std::shared_ptr<const TallRow>& row, const Marks& from, const Marks& to, double topLine,
        double bottomLine)
    {
        double inner = 0;
        for (std::size_t i = 0; i < row->cells.size(); ++i) {
            double used = 0;
            for (std::size_t k = from[i]; k < to[i]; ++k)
                used += heightOf(row->cells[i].content[k]);
            inner = std::max(inner, used);
        }
        Slice part;
        part.height = inner + row->padding.top + row->padding.bottom;
        part.draw = [row, from, to, topLine, bottomLine, height = part.height](cairo_t* cr, double x, double y) {
            for (const auto& cell : row->cells)
                if (cell.fill) {
                    setColor(cr, *cell.fill);
                    cairo_rectangle(cr, x + cell.left, y, cell.right - cell.left, height);
                    cairo_fill(cr);
                }
            for (std::size_t i = 0; i < row->cells.size(); ++i) {
                const auto& cell = row->cells[i];
                double top = y + row->padding.top;
                for (std::size_t k = from[i]; k < to[i]; ++k) {
                    const Slice& slice = cell.content[k];
                    if (slice.kind == Slice::Kind::Content && slice.draw)
                        slice.draw(cr, x + cell.left + row->padding.left, top);
                    top += heightOf(slice);
                }
            }
            Borders borders;
            for (const auto& cell : row->cells)
                borders.cell(row->rules, x + cell.left, y, x + cell.right, y + height, topLine, bottomLine);
            borders.stroke(cr, row->rules.color);
        };
        return part;
    }

    // The row from the marks to its end. Where it is cut, the part on the page is closed by the table's
    // horizontal line and the rest reopens with it under the repeated header.
    Slice rowFrom(const std::shared_ptr<const TallRow>& row, const Marks& from, double topLine)
    {
        Marks ends;
        for (const auto& cell : row->cells)
            ends.push_back(cell.content.size());
        Slice rest = rowPart(row, from, ends, topLine, row->bottomLine);
        rest.header = row->header;
        rest.split = [row, from, topLine](double room) -> std::optional<std::pair<Slice, Slice>> {
            double inner = room - row->padding.top - row->padding.bottom;
            Marks cut = from;
            bool progress = false;
            for (std::size_t i = 0; i < row->cells.size(); ++i) {
                const Slices& content = row->cells[i].content;
                double used = 0;
                while (cut[i] < content.size() && used + heightOf(content[cut[i]]) <= inner + 0.01) {
                    used += heightOf(content[cut[i]]);
                    progress = progress || content[cut[i]].kind == Slice::Kind::Content;
                    ++cut[i];
                }
                // Space is dropped where a cell resumes at the top of a page.
                while (cut[i] < content.size() && content[cut[i]].kind != Slice::Kind::Content)
                    ++cut[i];
            }
            if (!progress)
                return std::nullopt;
            return std::pair { rowPart(row, from, cut, topLine, row->rules.horizontal),
                rowFrom(row, cut, row->rules.horizontal) };
        };
        return rest;
    }

}

namespace layout {

    Slices Layouter::cellBlocks(const Table& table, int column, const Blocks& content, double width)
    {
        Align align = column < static_cast<int>(table.aligns.size()) ? table.aligns[column] : Align::Left;
        Align outer = std::exchange(m_columnAlign, align);
        Slices out = blocks(content, width);
        m_columnAlign = outer; // a failure abandons the whole layout: nothing to restore then
        return out;
    }

    void Layouter::addNode(Slices& out, const Table& table, double width)
    {
        spaced(out, table, [&] { tableBands(out, table, width); });
    }

    void Layouter::tableBands(Slices& out, const Table& table, double width)
    {
        const int columnCount = static_cast<int>(table.widths.size());
        const int rowCount = static_cast<int>(table.rows.size());
        if (columnCount == 0 || rowCount == 0)
            return;
        std::vector<double> widths = resolveWidths(table.widths, width);
        std::vector<double> left(static_cast<std::size_t>(columnCount) + 1, 0);
        for (int c = 0; c < columnCount; ++c)
            left[c + 1] = left[c] + widths[c];

        // Place cells on the grid, skipping places covered by spans from the left or above.
        std::vector<std::vector<bool>> taken(rowCount, std::vector<bool>(columnCount, false));
        std::vector<PlacedCell> cells;
        std::vector<int> bandEnd(rowCount); // last row that a span starting at or before r reaches
        for (int r = 0; r < rowCount; ++r) {
            bandEnd[r] = r;
            int c = 0;
            for (const auto& cell : table.rows[r].cells) {
                while (c < columnCount && taken[r][c])
                    ++c;
                if (c >= columnCount)
                    break;
                int colSpan = std::clamp(cell.colSpan, 1, columnCount - c);
                int rowSpan = std::clamp(cell.rowSpan, 1, rowCount - r);
                for (int rr = r; rr < r + rowSpan; ++rr)
                    for (int cc = c; cc < c + colSpan; ++cc)
                        taken[rr][cc] = true;
                double inner = left[c + colSpan] - left[c] - table.padding.left - table.padding.right;
                cells.push_back({ &cell, r, c, stack(cellBlocks(table, c, cell.content, inner)) });
                bandEnd[r] = std::max(bandEnd[r], r + rowSpan - 1);
                c += colSpan;
            }
        }

        // Row heights: single-row cells first, then spans grow their last row when they need more.
        std::vector<double> heights(rowCount, 0);
        auto cellHeight = [&](const PlacedCell& pc) {
            return pc.content.height + table.padding.top + table.padding.bottom;
        };
        for (const auto& pc : cells)
            if (std::clamp(pc.cell->rowSpan, 1, rowCount - pc.row) == 1)
                heights[pc.row] = std::max(heights[pc.row], cellHeight(pc));
        for (const auto& pc : cells) {
            int span = std::clamp(pc.cell->rowSpan, 1, rowCount - pc.row);
            if (span == 1)
                continue;
            double sum = 0;
            for (int rr = pc.row; rr < pc.row + span; ++rr)
                sum += heights[rr];
            if (cellHeight(pc) > sum)
                heights[pc.row + span - 1] += cellHeight(pc) - sum;
        }

        const int headerLine = std::max(1, std::min(table.headerRows, rowCount));
        auto horizontalWidth = [&](int line) {
            return line == headerLine ? table.rules.underHeader : table.rules.horizontal;
        };

        // Bands: runs of rows tied together by row spans, never split across pages.
        auto shared = std::make_shared<std::vector<PlacedCell>>(std::move(cells));
        auto makeBand = [&, shared](int first, int last) {
            std::vector<double> tops(rowCount + 1, 0);
            for (int r = first; r <= last; ++r)
                tops[r + 1] = tops[r] + heights[r];
            Slice band;
            band.height = tops[last + 1];
            TableRules rules = table.rules;
            Spacing padding = table.padding;
            std::vector<std::pair<const PlacedCell*, std::pair<double, double>>> members;
            for (const auto& pc : *shared)
                if (pc.row >= first && pc.row <= last) {
                    int span = std::clamp(pc.cell->rowSpan, 1, rowCount - pc.row);
                    members.push_back({ &pc, { tops[pc.row] - tops[first], tops[pc.row + span] - tops[pc.row] } });
                }
            std::vector<std::pair<double, double>> edges; // top and bottom line widths per member
            for (const auto& [pc, place] : members) {
                int span = std::clamp(pc->cell->rowSpan, 1, rowCount - pc->row);
                edges.push_back({ horizontalWidth(pc->row), horizontalWidth(pc->row + span) });
            }
            band.draw = [shared, members, edges, left, rules, padding](cairo_t* cr, double x, double y) {
                for (const auto& [pc, place] : members) {
                    if (!pc->cell->fill)
                        continue;
                    int span = std::max(1, pc->cell->colSpan);
                    double x0 = x + left[pc->column];
                    double x1 = x + left[std::min<std::size_t>(pc->column + span, left.size() - 1)];
                    setColor(cr, *pc->cell->fill);
                    cairo_rectangle(cr, x0, y + place.first, x1 - x0, place.second);
                    cairo_fill(cr);
                }
                for (const auto& [pc, place] : members)
                    pc->content.draw(cr, x + left[pc->column] + padding.left, y + place.first + padding.top);
                Borders borders;
                for (std::size_t i = 0; i < members.size(); ++i) {
                    const auto& [pc, place] = members[i];
                    int span = std::max(1, pc->cell->colSpan);
                    double x0 = x + left[pc->column];
                    double x1 = x + left[std::min<std::size_t>(pc->column + span, left.size() - 1)];
                    borders.cell(rules, x0, y + place.first, x1, y + place.first + place.second, edges[i].first,
                        edges[i].second);
                }
                borders.stroke(cr, rules.color);
            };
            return band;
        };

        int headerRows = std::clamp(table.headerRows, 0, rowCount);
        std::shared_ptr<const Slice> header;
        int r = 0;
        if (headerRows > 0) {
            int last = headerRows - 1;
            for (int k = 0; k <= last; ++k)
                last = std::max(last, bandEnd[k]);
            header = std::make_shared<const Slice>(makeBand(0, last));
            r = last + 1;
        }
        // A row that cannot fit on any page under the header is cut between the lines of its cells; rows
        // tied by spans, and rows that fit, move whole to the next page.
        auto tallRow = [&](int row) {
            auto tall = std::make_shared<TallRow>();
            tall->rules = table.rules;
            tall->padding = table.padding;
            tall->topLine = horizontalWidth(row);
            tall->bottomLine = horizontalWidth(row + 1);
            tall->header = header;
            for (const auto& pc : *shared) {
                if (pc.row != row)
                    continue;
                int span = std::clamp(pc.cell->colSpan, 1, columnCount - pc.column);
                double x0 = left[pc.column];
                double x1 = left[pc.column + span];
                Slices content
                    = cellBlocks(table, pc.column, pc.cell->content, x1 - x0 - table.padding.left - table.padding.right);
                while (!content.empty() && content.back().kind != Slice::Kind::Content)
                    content.pop_back();
                tall->cells.push_back({ x0, x1, pc.cell->fill, std::move(content) });
            }
            return rowFrom(tall, Marks(tall->cells.size(), 0), tall->topLine);
        };
        double headerHeight = header ? header->height : 0;
        bool first = true;
        while (r < rowCount) {
            int last = r;
            for (int k = r; k <= last; ++k)
                last = std::max(last, bandEnd[k]);
            Slice band = makeBand(r, last);
            if (last == r && headerHeight + band.height > m_pageContentHeight + 0.01)
                band = tallRow(r);
            if (first && header) {
                // The header never stays alone at the foot of a page: it travels with the first band.
                band = above(*header, std::move(band));
            } else {
                band.header = header;
            }
            out.push_back(std::move(band));
            first = false;
            r = last + 1;
        }
        if (first && header)
            out.push_back(*header);
    }

}

}
