#include "documents/pdf.h"

#include "core/errors.h"
#include "core/format.h"
#include "documents/fonts.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace moranda::documents {

namespace {

    template <typename T>
    struct GDeleter {
        void operator()(T* object) const { g_object_unref(object); }
    };
    using LayoutPtr = std::shared_ptr<PangoLayout>;
    using SurfacePtr = std::shared_ptr<cairo_surface_t>;

    SurfacePtr holdSurface(cairo_surface_t* surface) { return { surface, cairo_surface_destroy }; }

    // A style with every field decided.
    struct Style {
        Family family = Family::Inter;
        double size = 8.5;
        bool bold = false;
        bool italic = false;
        Color color = kBlack;
        double letterSpacing = 0;
        double lineHeight = 1.15;
    };

    Style resolve(const Style& parent, const TextStyle& own)
    {
        Style s = parent;
        s.family = own.family.value_or(s.family);
        s.size = own.size.value_or(s.size);
        s.bold = own.bold.value_or(s.bold);
        s.italic = own.italic.value_or(s.italic);
        s.color = own.color.value_or(s.color);
        s.letterSpacing = own.letterSpacing.value_or(s.letterSpacing);
        s.lineHeight = own.lineHeight.value_or(s.lineHeight);
        return s;
    }

    PangoFontDescription* fontFor(const Style& style)
    {
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family_static(
            font, style.family == Family::Serif ? fonts::kSerifFamily : fonts::kSansFamily);
        PangoWeight weight = style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL;
        // InterSemi is Inter whose upright normal face is the semi-bold one; its italics stay regular.
        if (style.family == Family::InterSemi && !style.bold && !style.italic)
            weight = PANGO_WEIGHT_SEMIBOLD;
        pango_font_description_set_weight(font, weight);
        pango_font_description_set_style(font, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
        return font;
    }

    void setColor(cairo_t* cr, Color color) { cairo_set_source_rgb(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0); }

    using Draw = std::function<void(cairo_t*, double x, double y)>;

    struct Slice;
    using Slices = std::vector<Slice>;

    // A piece of content that is never split across pages, save a table row taller than a page.
    struct Slice {
        enum class Kind { Content, Gap, PageBreak };
        Kind kind = Kind::Content;
        double height = 0;
        Draw draw;
        // A table row band: the header to draw first when the band opens a page.
        std::shared_ptr<const Slice> header;
        // A row taller than a page: the part that fits in the given height and the rest, or none when not
        // even one line of its cells fits.
        std::function<std::optional<std::pair<Slice, Slice>>(double room)> split;
    };

    Slice gap(double height) { return { Slice::Kind::Gap, height, {}, {} }; }

    // Several slices drawn one under the other as one piece; gaps are kept as space.
    Slice stack(Slices parts)
    {
        Slice result;
        for (const auto& part : parts)
            if (part.kind != Slice::Kind::PageBreak)
                result.height += part.height;
        result.draw = [parts = std::move(parts)](cairo_t* cr, double x, double y) {
            for (const auto& part : parts) {
                if (part.kind == Slice::Kind::Content && part.draw)
                    part.draw(cr, x, y);
                if (part.kind != Slice::Kind::PageBreak)
                    y += part.height;
            }
        };
        return result;
    }

    // `lead` drawn above `body` as one piece; a body that can be cut keeps its lead above its first part.
    Slice above(const Slice& lead, Slice body)
    {
        Slice result = stack({ lead, body });
        if (body.split)
            result.split = [lead, split = std::move(body.split)](double room) {
                auto cut = split(room - lead.height);
                if (cut)
                    cut->first = stack({ lead, std::move(cut->first) });
                return cut;
            };
        return result;
    }

    void strokeLine(cairo_t* cr, double width, double ax, double ay, double bx, double by)
    {
        if (width <= 0)
            return;
        cairo_set_line_width(cr, width);
        cairo_move_to(cr, ax, ay);
        cairo_line_to(cr, bx, by);
        cairo_stroke(cr);
    }

    // The lines around one table cell: its own top and bottom widths, the table's vertical width.
    void cellBorders(cairo_t* cr, const TableRules& rules, double x0, double y0, double x1, double y1, double top,
        double bottom)
    {
        setColor(cr, rules.color);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        strokeLine(cr, top, x0, y0, x1, y0);
        strokeLine(cr, bottom, x0, y1, x1, y1);
        strokeLine(cr, rules.vertical, x0, y0, x0, y1);
        strokeLine(cr, rules.vertical, x1, y0, x1, y1);
    }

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
            for (const auto& cell : row->cells)
                cellBorders(cr, row->rules, x + cell.left, y, x + cell.right, y + height, topLine, bottomLine);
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

    std::vector<double> resolveWidths(const std::vector<Width>& widths, double available, double gapWidth = 0)
    {
        double fixed = gapWidth * (widths.empty() ? 0 : static_cast<double>(widths.size() - 1));
        double shares = 0;
        for (const auto& w : widths) {
            if (w.kind == Width::Kind::Points)
                fixed += w.value;
            else
                shares += w.value;
        }
        double rest = std::max(0.0, available - fixed);
        std::vector<double> result;
        for (const auto& w : widths)
            result.push_back(w.kind == Width::Kind::Points ? w.value : (shares > 0 ? rest * w.value / shares : 0));
        return result;
    }

    double alignedX(Align align, double available, double width)
    {
        switch (align) {
        case Align::Center:
            return (available - width) / 2;
        case Align::Right:
            return available - width;
        default:
            return 0;
        }
    }

    // Pictures decoded once per document; the same bytes are embedded once in the file.
    class ImageCache {
    public:
        SurfacePtr get(const std::string& bytes)
        {
            auto found = m_surfaces.find(bytes);
            if (found != m_surfaces.end())
                return found->second;
            SurfacePtr surface = decode(bytes);
            auto id = std::make_unique<std::string>("img-" + std::to_string(m_surfaces.size()));
            cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_UNIQUE_ID,
                reinterpret_cast<const unsigned char*>(id->data()), id->size(), nullptr, nullptr);
            m_ids.push_back(std::move(id));
            m_surfaces.emplace(bytes, surface);
            return surface;
        }

    private:
        static SurfacePtr decode(const std::string& bytes)
        {
            static const std::string kPng = "\x89PNG";
            if (bytes.starts_with(kPng))
                return decodePng(bytes);
            if (bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF
                && static_cast<unsigned char>(bytes[1]) == 0xD8)
                return wrapJpeg(bytes);
            throw UserError("Une image du document est illisible (PNG ou JPEG attendu).");
        }

        static SurfacePtr decodePng(const std::string& bytes)
        {
            struct Reader {
                const std::string* bytes;
                std::size_t offset;
            } reader { &bytes, 0 };
            auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
                auto* r = static_cast<Reader*>(closure);
                if (r->offset + length > r->bytes->size())
                    return CAIRO_STATUS_READ_ERROR;
                std::memcpy(data, r->bytes->data() + r->offset, length);
                r->offset += length;
                return CAIRO_STATUS_SUCCESS;
            };
            SurfacePtr surface = holdSurface(cairo_image_surface_create_from_png_stream(read, &reader));
            if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
                throw UserError("Une image du document est illisible (PNG ou JPEG attendu).");
            return surface;
        }

        // A JPEG is not decoded: its size is read from the frame header and the file itself is embedded
        // in the PDF as it stands.
        static SurfacePtr wrapJpeg(const std::string& bytes)
        {
            std::size_t i = 2;
            auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
            while (i + 9 < bytes.size()) {
                if (at(i) != 0xFF)
                    break;
                unsigned marker = at(i + 1);
                std::size_t length = (at(i + 2) << 8) | at(i + 3);
                bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
                if (frame) {
                    int height = (at(i + 5) << 8) | at(i + 6);
                    int width = (at(i + 7) << 8) | at(i + 8);
                    if (width <= 0 || height <= 0 || width > 20000 || height > 20000)
                        break;
                    SurfacePtr surface = holdSurface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
                    auto* copy = new std::string(bytes);
                    cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG,
                        reinterpret_cast<const unsigned char*>(copy->data()), copy->size(),
                        [](void* data) { delete static_cast<std::string*>(data); }, copy);
                    return surface;
                }
                i += 2 + length;
            }
            throw UserError("Une image du document est illisible (PNG ou JPEG attendu).");
        }

        std::map<std::string, SurfacePtr, std::less<>> m_surfaces;
        std::vector<std::unique_ptr<std::string>> m_ids;
    };

    struct QrMatrix {
        int width = 0;
        std::vector<bool> dark;
    };

    QrMatrix encodeQr(const std::string& text)
    {
        QRcode* code = QRcode_encodeData(static_cast<int>(text.size()),
            reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
        if (!code)
            throw UserError("Le code QR n'a pas pu être produit : texte trop long.");
        QrMatrix matrix;
        matrix.width = code->width;
        matrix.dark.resize(static_cast<std::size_t>(code->width * code->width));
        for (std::size_t i = 0; i < matrix.dark.size(); ++i)
            matrix.dark[i] = code->data[i] & 1;
        QRcode_free(code);
        return matrix;
    }

    class Layouter {
    public:
        Layouter(const Style& base, const RenderOptions& options, double pageContentHeight)
            : m_base(base)
            , m_options(options)
            , m_pageContentHeight(pageContentHeight)
        {
        }

        Slices blocks(const Blocks& content, double width)
        {
            Slices out;
            for (const auto& block : content)
                add(out, block, width);
            return out;
        }

        Slices block(const Block& single, double width)
        {
            Slices out;
            add(out, single, width);
            return out;
        }

        // Content laid out as one piece, for table cells, columns and boxes.
        Slice piece(const Blocks& content, double width) { return stack(blocks(content, width)); }

        // A table cell's content, its paragraphs aligned as its column says unless they say otherwise.
        Slices cellBlocks(const Table& table, int column, const Blocks& content, double width)
        {
            Align align = column < static_cast<int>(table.aligns.size()) ? table.aligns[column] : Align::Left;
            Align outer = std::exchange(m_columnAlign, align);
            Slices out = blocks(content, width);
            m_columnAlign = outer; // a failure abandons the whole layout: nothing to restore then
            return out;
        }

    private:
        void add(Slices& out, const Block& block, double width)
        {
            std::visit([&](const auto& node) { addNode(out, node, width); }, block.node);
        }

        // A block's slices between the gaps of its space before and after.
        template <class Node, class Fill> void spaced(Slices& out, const Node& node, Fill fill)
        {
            if (node.spaceBefore > 0)
                out.push_back(gap(node.spaceBefore));
            fill();
            if (node.spaceAfter > 0)
                out.push_back(gap(node.spaceAfter));
        }

        void addNode(Slices& out, const Paragraph& p, double width)
        {
            spaced(out, p, [&] { paragraphLines(out, p, width); });
        }

        void paragraphLines(Slices& out, const Paragraph& p, double width)
        {
            Style style = resolve(m_base, p.style);
            LayoutPtr layout(pango_layout_new(fonts::threadContext()), GDeleter<PangoLayout> {});
            PangoLayout* raw = layout.get();
            pango_layout_set_width(raw, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
            pango_layout_set_wrap(raw, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_line_spacing(raw, static_cast<float>(style.lineHeight));
            switch (p.align.value_or(m_columnAlign)) {
            case Align::Left:
                pango_layout_set_alignment(raw, PANGO_ALIGN_LEFT);
                break;
            case Align::Center:
                pango_layout_set_alignment(raw, PANGO_ALIGN_CENTER);
                break;
            case Align::Right:
                pango_layout_set_alignment(raw, PANGO_ALIGN_RIGHT);
                break;
            case Align::Justify:
                pango_layout_set_alignment(raw, PANGO_ALIGN_LEFT);
                pango_layout_set_justify(raw, TRUE);
                break;
            }
            PangoFontDescription* baseFont = fontFor(style);
            pango_layout_set_font_description(raw, baseFont);
            pango_font_description_free(baseFont);

            std::string text;
            PangoAttrList* attrs = pango_attr_list_new();
            for (const auto& run : p.runs) {
                std::string piece = fmt::printSafe(run.text);
                auto start = static_cast<guint>(text.size());
                text += piece;
                auto end = static_cast<guint>(text.size());
                Style rs = resolve(style, run.style);
                auto addAttr = [&](PangoAttribute* attr) {
                    attr->start_index = start;
                    attr->end_index = end;
                    pango_attr_list_insert(attrs, attr);
                };
                PangoFontDescription* font = fontFor(rs);
                addAttr(pango_attr_font_desc_new(font));
                pango_font_description_free(font);
                addAttr(pango_attr_foreground_new(static_cast<guint16>(rs.color.r * 257),
                    static_cast<guint16>(rs.color.g * 257), static_cast<guint16>(rs.color.b * 257)));
                if (rs.letterSpacing != 0)
                    addAttr(pango_attr_letter_spacing_new(static_cast<int>(rs.letterSpacing * PANGO_SCALE)));
            }
            // Text must stay searchable as written: no ligature glyphs ("ff" of "Effectif") and no hyphen
            // added where a long word is broken.
            pango_attr_list_insert(attrs, pango_attr_font_features_new("liga=0, clig=0, dlig=0, hlig=0"));
            pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
            pango_layout_set_text(raw, text.data(), static_cast<int>(text.size()));
            pango_layout_set_attributes(raw, attrs);
            pango_attr_list_unref(attrs);

            PangoLayoutIter* iter = pango_layout_get_iter(raw);
            int index = 0;
            do {
                int top = 0;
                int bottom = 0;
                pango_layout_iter_get_line_yrange(iter, &top, &bottom);
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(iter, nullptr, &logical);
                double baseline = (pango_layout_iter_get_baseline(iter) - top) / double(PANGO_SCALE);
                double lineX = logical.x / double(PANGO_SCALE);
                Slice line;
                line.height = (bottom - top) / double(PANGO_SCALE);
                line.draw = [layout, index, baseline, lineX](cairo_t* cr, double x, double y) {
                    cairo_move_to(cr, x + lineX, y + baseline);
                    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout.get(), index));
                };
                out.push_back(std::move(line));
                ++index;
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
        }

        void addNode(Slices& out, const Table& table, double width)
        {
            spaced(out, table, [&] { tableBands(out, table, width); });
        }

        struct PlacedCell {
            const Cell* cell;
            int row;
            int column;
            Slice content;
        };

        void tableBands(Slices& out, const Table& table, double width)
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
                    for (std::size_t i = 0; i < members.size(); ++i) {
                        const auto& [pc, place] = members[i];
                        int span = std::max(1, pc->cell->colSpan);
                        double x0 = x + left[pc->column];
                        double x1 = x + left[std::min<std::size_t>(pc->column + span, left.size() - 1)];
                        cellBorders(cr, rules, x0, y + place.first, x1, y + place.first + place.second, edges[i].first,
                            edges[i].second);
                    }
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

        void addNode(Slices& out, const Columns& columns, double width)
        {
            if (columns.spaceBefore > 0)
                out.push_back(gap(columns.spaceBefore));
            std::vector<Width> specs;
            for (const auto& column : columns.columns)
                specs.push_back(column.width);
            std::vector<double> widths = resolveWidths(specs, width, columns.gap);
            std::vector<std::pair<double, Slice>> pieces;
            double x = 0;
            Slice row;
            for (std::size_t i = 0; i < columns.columns.size(); ++i) {
                Slice content = piece(columns.columns[i].content, widths[i]);
                row.height = std::max(row.height, content.height);
                pieces.push_back({ x, std::move(content) });
                x += widths[i] + columns.gap;
            }
            row.draw = [pieces = std::move(pieces)](cairo_t* cr, double px, double py) {
                for (const auto& [offset, content] : pieces)
                    content.draw(cr, px + offset, py);
            };
            out.push_back(std::move(row));
            if (columns.spaceAfter > 0)
                out.push_back(gap(columns.spaceAfter));
        }

        void addNode(Slices& out, const Image& image, double width)
        {
            SurfacePtr surface = m_images.get(image.bytes);
            double pw = cairo_image_surface_get_width(surface.get());
            double ph = cairo_image_surface_get_height(surface.get());
            double boxW = image.width > 0 ? std::min(image.width, width) : width;
            double boxH = image.height > 0 ? image.height : boxW * ph / pw;
            double scale = std::min(boxW / pw, boxH / ph);
            double w = pw * scale;
            double h = ph * scale;
            Slice slice;
            slice.height = h;
            double dx = alignedX(image.align, width, w);
            slice.draw = [surface, scale, dx](cairo_t* cr, double x, double y) {
                cairo_save(cr);
                cairo_translate(cr, x + dx, y);
                cairo_scale(cr, scale, scale);
                cairo_set_source_surface(cr, surface.get(), 0, 0);
                cairo_paint(cr);
                cairo_restore(cr);
            };
            out.push_back(std::move(slice));
            if (image.spaceAfter > 0)
                out.push_back(gap(image.spaceAfter));
        }

        void addNode(Slices& out, const QrCode& qr, double width)
        {
            auto matrix = std::make_shared<QrMatrix>(encodeQr(qr.text));
            double dx = alignedX(qr.align, width, qr.size);
            double module = qr.size / matrix->width;
            Slice slice;
            slice.height = qr.size;
            if (m_options.qr == QrDrawing::MergedRuns) {
                slice.draw = [matrix, module, dx](cairo_t* cr, double x, double y) {
                    // One rectangle per horizontal run of dark modules, each 0.05 pt larger so that
                    // neighbouring runs overlap and print without hairline gaps; filled as one path.
                    constexpr double kOverlap = 0.05;
                    cairo_set_source_rgb(cr, 0, 0, 0);
                    const int n = matrix->width;
                    for (int row = 0; row < n; ++row) {
                        int col = 0;
                        while (col < n) {
                            if (!matrix->dark[static_cast<std::size_t>(row * n + col)]) {
                                ++col;
                                continue;
                            }
                            int start = col;
                            while (col < n && matrix->dark[static_cast<std::size_t>(row * n + col)])
                                ++col;
                            cairo_rectangle(cr, x + dx + start * module - kOverlap / 2, y + row * module - kOverlap / 2,
                                (col - start) * module + kOverlap, module + kOverlap);
                        }
                    }
                    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                    cairo_fill(cr);
                };
            } else {
                const int n = matrix->width;
                SurfacePtr mask = holdSurface(cairo_image_surface_create(CAIRO_FORMAT_A1, n, n));
                cairo_surface_flush(mask.get());
                unsigned char* data = cairo_image_surface_get_data(mask.get());
                int stride = cairo_image_surface_get_stride(mask.get());
                for (int row = 0; row < n; ++row)
                    for (int col = 0; col < n; ++col)
                        if (matrix->dark[static_cast<std::size_t>(row * n + col)]) {
                            auto* word = reinterpret_cast<uint32_t*>(data + row * stride) + col / 32;
                            // A1 pixels are packed in native-endian 32-bit words, first pixel in the low bit.
                            *word |= 1u << (col % 32);
                        }
                cairo_surface_mark_dirty(mask.get());
                slice.draw = [mask, module, dx](cairo_t* cr, double x, double y) {
                    cairo_save(cr);
                    cairo_translate(cr, x + dx, y);
                    cairo_scale(cr, module, module);
                    cairo_set_source_rgb(cr, 0, 0, 0);
                    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(mask.get());
                    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
                    cairo_mask(cr, pattern);
                    cairo_pattern_destroy(pattern);
                    cairo_restore(cr);
                };
            }
            out.push_back(std::move(slice));
        }

        void addNode(Slices& out, const Rule& rule, double width)
        {
            if (rule.spaceBefore > 0)
                out.push_back(gap(rule.spaceBefore));
            double length = rule.length > 0 ? std::min(rule.length, width) : width;
            double dx = alignedX(rule.align, width, length);
            Slice slice;
            slice.height = rule.thickness;
            slice.draw = [rule, length, dx](cairo_t* cr, double x, double y) {
                setColor(cr, rule.color);
                cairo_rectangle(cr, x + dx, y, length, rule.thickness);
                cairo_fill(cr);
            };
            out.push_back(std::move(slice));
            if (rule.spaceAfter > 0)
                out.push_back(gap(rule.spaceAfter));
        }

        void addNode(Slices& out, const Box& box, double width)
        {
            if (box.spaceBefore > 0)
                out.push_back(gap(box.spaceBefore));
            double inner = width - box.padding.left - box.padding.right;
            Slice content = piece(box.content, inner);
            Slice slice;
            slice.height = std::max(box.minHeight, content.height + box.padding.top + box.padding.bottom);
            double height = slice.height;
            slice.draw = [border = box.border, borderColor = box.borderColor, fill = box.fill, padding = box.padding,
                             content = std::move(content), width, height](cairo_t* cr, double x, double y) {
                if (fill) {
                    setColor(cr, *fill);
                    cairo_rectangle(cr, x, y, width, height);
                    cairo_fill(cr);
                }
                if (content.draw)
                    content.draw(cr, x + padding.left, y + padding.top);
                if (border > 0) {
                    setColor(cr, borderColor);
                    cairo_set_line_width(cr, border);
                    cairo_rectangle(cr, x, y, width, height);
                    cairo_stroke(cr);
                }
            };
            out.push_back(std::move(slice));
            if (box.spaceAfter > 0)
                out.push_back(gap(box.spaceAfter));
        }

        void addNode(Slices& out, const Signature& signature, double width)
        {
            Blocks parts;
            parts.push_back(paragraph(signature.title, { .bold = true }, signature.align));
            if (signature.image.empty())
                parts.push_back(Box { .border = 0, .padding = {}, .minHeight = signature.space });
            else
                parts.push_back(Image { signature.image, 0, signature.space, signature.align });
            parts.push_back(paragraph(signature.name, {}, signature.align));
            out.push_back(piece(parts, width));
        }

        void addNode(Slices& out, const PageBreak&, double) { out.push_back({ Slice::Kind::PageBreak, 0, {}, {} }); }

        void addNode(Slices& out, const KeepTogether& group, double width)
        {
            Slices parts = blocks(group.content, width);
            double total = 0;
            bool hasBreak = false;
            for (const auto& part : parts) {
                total += part.height;
                hasBreak = hasBreak || part.kind == Slice::Kind::PageBreak;
            }
            // Content taller than a page cannot stay together; it flows like any other.
            if (total > m_pageContentHeight || hasBreak) {
                out.insert(out.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
                return;
            }
            out.push_back(stack(std::move(parts)));
        }

        Style m_base;
        RenderOptions m_options;
        double m_pageContentHeight;
        ImageCache m_images;
        Align m_columnAlign = Align::Left; // for paragraphs without an alignment of their own
    };

    struct Placed {
        Draw draw;
        double y;
    };
    using PageContent = std::vector<Placed>;

    // Places slices on pages top to bottom; a slice that does not fit opens a new page (unless the page is
    // still empty), and a table band opening a page brings its header first. Space is dropped at a page top.
    // A row taller than a page fills the rest of the page it starts on and runs onto the next ones.
    class Paginator {
    public:
        Paginator(double top, double bottom, std::function<void(PageContent&&)> pageDone)
            : m_top(top)
            , m_bottom(bottom)
            , m_y(top)
            , m_pageDone(std::move(pageDone))
        {
        }

        void add(const Slice& slice)
        {
            switch (slice.kind) {
            case Slice::Kind::PageBreak:
                if (!m_current.empty())
                    newPage();
                return;
            case Slice::Kind::Gap:
                if (m_y > m_top)
                    m_y += slice.height;
                return;
            case Slice::Kind::Content:
                break;
            }
            if (m_y + slice.height > m_bottom + 0.01 && slice.split) {
                placeCut(slice);
                return;
            }
            if (m_y + slice.height > m_bottom + 0.01 && !m_current.empty()) {
                newPage();
                if (slice.header)
                    place(*slice.header);
            }
            place(slice);
        }

        // The last page, unless a page break left it empty; an empty document still has one page.
        void finish()
        {
            if (!m_current.empty() || m_pages == 0)
                m_pageDone(std::move(m_current));
        }

    private:
        // Each cut places at least one line, and a line that does not fit even on a page holding nothing
        // but the header overflows it rather than being cut forever.
        void placeCut(Slice slice)
        {
            bool fresh = m_current.empty();
            while (m_y + slice.height > m_bottom + 0.01) {
                auto cut = slice.split(m_bottom - m_y);
                if (!cut && fresh)
                    break;
                if (cut) {
                    place(cut->first);
                    slice = std::move(cut->second);
                }
                newPage();
                if (slice.header)
                    place(*slice.header);
                fresh = true;
            }
            place(slice);
        }

        void place(const Slice& slice)
        {
            m_current.push_back({ slice.draw, m_y });
            m_y += slice.height;
        }
        void newPage()
        {
            ++m_pages;
            m_pageDone(std::move(m_current));
            m_current.clear();
            m_y = m_top;
        }

        double m_top;
        double m_bottom;
        double m_y;
        int m_pages = 0;
        PageContent m_current;
        std::function<void(PageContent&&)> m_pageDone;
    };

    cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
    {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }

    void drawPageNumber(cairo_t* cr, const Page& page, double width, double height, std::size_t number, std::size_t count)
    {
        LayoutPtr layout(pango_layout_new(fonts::threadContext()), GDeleter<PangoLayout> {});
        Style style;
        style.size = 7;
        PangoFontDescription* font = fontFor(style);
        pango_layout_set_font_description(layout.get(), font);
        pango_font_description_free(font);
        std::string text = std::to_string(number) + " / " + std::to_string(count);
        pango_layout_set_text(layout.get(), text.c_str(), -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        double textWidth = logical.width / double(PANGO_SCALE);
        double textHeight = logical.height / double(PANGO_SCALE);
        setColor(cr, kGrey);
        double y = height - page.margins.bottom + std::max(0.0, (page.margins.bottom - textHeight) / 2);
        cairo_move_to(cr, width - page.margins.right - textWidth, y);
        pango_cairo_show_layout(cr, layout.get());
    }

    // cairo writes its own name as the file's producer; the file names Moranda instead. The value is rewritten
    // in place and padded with spaces, so that no byte moves and the cross-reference table stays right.
    void nameProducer(std::string& pdf)
    {
        constexpr std::string_view kKey = "/Producer (";
        constexpr std::string_view kProducer = "Moranda";
        auto key = pdf.rfind(kKey);
        if (key == std::string::npos)
            return;
        std::size_t open = key + kKey.size() - 1;
        std::size_t close = open + 1;
        for (int depth = 1; close < pdf.size(); ++close) {
            if (pdf[close] == '\\')
                ++close;
            else if (pdf[close] == '(')
                ++depth;
            else if (pdf[close] == ')' && --depth == 0)
                break;
        }
        std::size_t room = close - open - 1;
        if (close >= pdf.size() || room < kProducer.size())
            return;
        std::string value = "(" + std::string(kProducer) + ")" + std::string(room - kProducer.size(), ' ');
        pdf.replace(open, value.size(), value);
    }

}

std::string renderPdf(const Document& document, const RenderOptions& options)
{
    fonts::ensureLoaded();
    auto [pageWidth, pageHeight] = pageDimensions(document.page);
    const Page& page = document.page;
    double contentWidth = pageWidth - page.margins.left - page.margins.right;
    double contentHeight = pageHeight - page.margins.top - page.margins.bottom;

    Style base = resolve(Style {}, document.text);
    Layouter layouter(base, options, contentHeight);

    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendBytes, &bytes, pageWidth, pageHeight);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Moranda");
    if (!document.title.empty())
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, fmt::printSafe(document.title).c_str());
    cairo_t* cr = cairo_create(surface);

    // Without page numbers each page is drawn as soon as it is full, so a long batch does not keep every
    // laid-out page in memory; with them, drawing waits for the page count.
    std::vector<PageContent> held;
    auto drawPage = [&](const PageContent& content) {
        for (const auto& placed : content)
            if (placed.draw)
                placed.draw(cr, page.margins.left, placed.y);
    };
    auto pageDone = [&](PageContent&& content) {
        if (page.pageNumbers) {
            held.push_back(std::move(content));
            return;
        }
        drawPage(content);
        cairo_show_page(cr);
    };
    Paginator paginator(page.margins.top, pageHeight - page.margins.bottom, pageDone);
    try {
        for (const auto& block : document.content)
            for (const auto& slice : layouter.block(block, contentWidth))
                paginator.add(slice);
    } catch (...) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        throw;
    }
    paginator.finish();
    for (std::size_t i = 0; i < held.size(); ++i) {
        drawPage(held[i]);
        drawPageNumber(cr, page, pageWidth, pageHeight, i + 1, held.size());
        cairo_show_page(cr);
    }
    held.clear();
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("PDF writer failed: ") + cairo_status_to_string(status));
    nameProducer(bytes);
    return bytes;
}

void writePdf(const Document& document, const std::filesystem::path& path, const RenderOptions& options)
{
    std::string bytes = renderPdf(document, options);
    auto partial = path;
    partial += ".partiel";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            throw UserError("Le fichier n’a pas pu être enregistré.");
    }
    std::filesystem::rename(partial, path);
}

}
