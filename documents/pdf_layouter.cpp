/*
 * Turns a document's blocks into slices, the pieces the renderer stacks onto pages. Layouter::add
 * dispatches each block to an addNode overload. Paragraphs become one slice per shaped line so
 * pages can break between lines, while columns, boxes, signatures and kept-together groups each
 * become a single piece through stack. Shaping goes through Pango and is cached per Layouter under
 * a key built from its inputs. Pictures go through the ImageCache, and QR codes are encoded with
 * libqrencode and drawn as a 1-bit mask or as merged rectangles, as the render options choose.
 */
#include "documents/pdf_layout.h"

#include "core/format.h"
#include "documents/fonts.h"

#include <qrencode.h>

#include <algorithm>
#include <cstring>

namespace moranda::documents {

namespace {

    struct QrMatrix {
        int width = 0;
        std::vector<bool> dark;
    };

    QrMatrix encodeQr(const std::string& text)
    {
        // Version 0 lets the library pick the smallest symbol that holds the bytes at
        // error-correction level M. Any null result is reported with the too-long message.
        QRcode* code = QRcode_encodeData(static_cast<int>(text.size()),
            reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
        if (!code)
            throw UserError("Le code QR n'a pas pu être produit : texte trop long.");
        QrMatrix matrix;
        matrix.width = code->width;
        matrix.dark.resize(static_cast<std::size_t>(code->width * code->width));
        // Only the lowest bit of each libqrencode byte says whether the module is dark; the other
        // bits are masked off.
        for (std::size_t i = 0; i < matrix.dark.size(); ++i)
            matrix.dark[i] = code->data[i] & 1;
        QRcode_free(code);
        return matrix;
    }

}

namespace layout {

    // Each field the own style sets replaces the parent's and unset fields are inherited, so an
    // empty TextStyle returns the parent unchanged.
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
        s.underline = own.underline.value_or(s.underline);
        return s;
    }

    // The caller owns the returned description and must free it, as shape does once Pango has it.
    // InterSemi uses the sans family and gets the semi-bold weight only for upright, non-bold
    // text.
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
        // Absolute size is in device units, so the style's size is used as it stands, scaled to
        // Pango units.
        pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
        return font;
    }

    // Height sums every part except page breaks, which are dropped. A line of 10, a gap of 4 and a
    // line of 10 give 24. Gaps draw nothing but move the next part down.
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

    Slice above(const Slice& lead, Slice body)
    {
        Slice result = stack({ lead, body });
        // Only a splittable body keeps a split. The lead takes its height from the room first, so
        // room 100 with a lead of 20 asks the body for a cut within 80, and only the first part
        // gets the lead.
        if (body.split)
            result.split = [lead, split = std::move(body.split)](double room) {
                auto cut = split(room - lead.height);
                if (cut)
                    cut->first = stack({ lead, std::move(cut->first) });
                return cut;
            };
        return result;
    }

    std::vector<double> resolveWidths(const std::vector<Width>& widths, double available, double gapWidth)
    {
        // Gaps count as fixed width: n widths have n − 1 gaps between them.
        double fixed = gapWidth * (widths.empty() ? 0 : static_cast<double>(widths.size() - 1));
        double shares = 0;
        for (const auto& w : widths) {
            if (w.kind == Width::Kind::Points)
                fixed += w.value;
            else
                shares += w.value;
        }
        // What the points and gaps leave is shared by the share values and floored at 0. For
        // example, 186 available with gap 6 and widths of 50 pt, 1 share and 2 shares give fixed
        // 62 and rest 124. The columns come out at 50, 41.33 and 82.67.
        double rest = std::max(0.0, available - fixed);
        std::vector<double> result;
        for (const auto& w : widths)
            result.push_back(w.kind == Width::Kind::Points ? w.value : (shares > 0 ? rest * w.value / shares : 0));
        return result;
    }

    // Left, Justify and any other alignment start at 0. A width wider than available gives a
    // negative offset for center and right.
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

    Slices Layouter::blocks(const Blocks& content, double width)
    {
        Slices out;
        for (const auto& block : content)
            add(out, block, width);
        return out;
    }

    Slices Layouter::block(const Block& single, double width)
    {
        Slices out;
        add(out, single, width);
        return out;
    }

    void Layouter::add(Slices& out, const Block& block, double width)
    {
        // Dispatches on the block's variant to the addNode overload for its node type.
        std::visit([&](const auto& node) { addNode(out, node, width); }, block.node);
    }

    void Layouter::addNode(Slices& out, const Paragraph& p, double width)
    {
        spaced(out, p, [&] { paragraphLines(out, p, width); });
    }

    namespace {

        // Everything that decides how a paragraph is shaped and drawn, as bytes: a cache key.
        void appendKey(std::string& key, const auto& value)
        {
            // Appends the value's object bytes. Parts go in a fixed order so that equal inputs
            // give equal keys.
            key.append(reinterpret_cast<const char*>(&value), sizeof value);
        }

        void appendKey(std::string& key, const Style& style)
        {
            appendKey(key, style.family);
            appendKey(key, style.size);
            appendKey(key, style.bold);
            appendKey(key, style.italic);
            appendKey(key, style.color.r);
            appendKey(key, style.color.g);
            appendKey(key, style.color.b);
            appendKey(key, style.letterSpacing);
            appendKey(key, style.lineHeight);
        }

        // Layouts kept per document, at most this many: a long batch of unique texts does not grow without end.
        constexpr std::size_t kShapedKept = 1024;

    }

    void Layouter::paragraphLines(Slices& out, const Paragraph& p, double width)
    {
        // The paragraph's own style is laid over the layouter's base before shaping.
        Style style = resolve(m_base, p.style);
        auto shaped = shape(p, style, width);
        // Each line is its own slice, so a page can break between the lines of a paragraph.
        for (std::size_t index = 0; index < shaped->lines.size(); ++index) {
            const ShapedLine& metrics = shaped->lines[index];
            Slice line;
            line.height = metrics.height;
            // The drawer shares the shaped layout, which keeps it alive after the cache is
            // cleared. at.x is the line's alignment offset and at.baseline is measured from the
            // line's top.
            line.draw = [shaped, index](cairo_t* cr, double x, double y) {
                const ShapedLine& at = shaped->lines[index];
                cairo_move_to(cr, x + at.x, y + at.baseline);
                pango_cairo_show_layout_line(
                    cr, pango_layout_get_line_readonly(shaped->layout.get(), static_cast<int>(index)));
            };
            out.push_back(std::move(line));
        }
    }

    std::shared_ptr<const Layouter::Shaped> Layouter::shape(const Paragraph& p, const Style& style, double width)
    {
        Align align = p.align.value_or(m_columnAlign);
        std::string text;
        std::string key;
        std::vector<std::pair<std::pair<guint, guint>, Style>> runs;
        // The key holds the width, alignment, paragraph style, each run's end offset and resolved
        // style, and then the text. The same text cut into runs differently, or styled
        // differently, therefore gets a different key.
        appendKey(key, width);
        appendKey(key, align);
        appendKey(key, style);
        for (const auto& run : p.runs) {
            // Run bounds are byte offsets into the joined UTF-8 text, the unit Pango attributes
            // use.
            auto start = static_cast<guint>(text.size());
            text += fmt::printSafe(run.text);
            auto end = static_cast<guint>(text.size());
            runs.push_back({ { start, end }, resolve(style, run.style) });
            appendKey(key, end);
            appendKey(key, runs.back().second);
        }
        key += text;
        if (auto found = m_shaped.find(key); found != m_shaped.end())
            return found->second;

        LayoutPtr layout(pango_layout_new(fonts::threadContext()), GDeleter<PangoLayout> {});
        PangoLayout* raw = layout.get();
        // Width is floored at 1 pt so the layout always wraps at a positive width, converted to
        // Pango units.
        pango_layout_set_width(raw, static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
        pango_layout_set_wrap(raw, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_line_spacing(raw, static_cast<float>(style.lineHeight));
        switch (align) {
        case Align::Left:
            pango_layout_set_alignment(raw, PANGO_ALIGN_LEFT);
            break;
        case Align::Center:
            pango_layout_set_alignment(raw, PANGO_ALIGN_CENTER);
            break;
        case Align::Right:
            pango_layout_set_alignment(raw, PANGO_ALIGN_RIGHT);
            break;
        // Pango has no justified alignment value, so justified text is left-aligned with
        // justification turned on.
        case Align::Justify:
            pango_layout_set_alignment(raw, PANGO_ALIGN_LEFT);
            pango_layout_set_justify(raw, TRUE);
            break;
        }
        PangoFontDescription* baseFont = fontFor(style);
        // The layout keeps its own copy of the description, so it can be freed right away.
        pango_layout_set_font_description(raw, baseFont);
        pango_font_description_free(baseFont);

        PangoAttrList* attrs = pango_attr_list_new();
        // Each run gets its own font, color, and optional letter spacing and underline over its
        // byte range. These override the layout's base font there.
        for (const auto& [range, rs] : runs) {
            auto addAttr = [&, range = range](PangoAttribute* attr) {
                attr->start_index = range.first;
                attr->end_index = range.second;
                pango_attr_list_insert(attrs, attr);
            };
            PangoFontDescription* font = fontFor(rs);
            addAttr(pango_attr_font_desc_new(font));
            pango_font_description_free(font);
            // Multiplying by 257 maps 0–255 onto Pango's 0–65535 range: 255 × 257 = 65535.
            addAttr(pango_attr_foreground_new(static_cast<guint16>(rs.color.r * 257),
                static_cast<guint16>(rs.color.g * 257), static_cast<guint16>(rs.color.b * 257)));
            if (rs.letterSpacing != 0)
                addAttr(pango_attr_letter_spacing_new(static_cast<int>(rs.letterSpacing * PANGO_SCALE)));
            if (rs.underline)
                addAttr(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        }
        // Text must stay searchable as written: no ligature glyphs ("ff" of "Effectif") and no hyphen
        // added where a long word is broken.
        pango_attr_list_insert(attrs, pango_attr_font_features_new("liga=0, clig=0, dlig=0, hlig=0"));
        pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
        pango_layout_set_text(raw, text.data(), static_cast<int>(text.size()));
        pango_layout_set_attributes(raw, attrs);
        // The layout took its own reference to the list, so this one is released.
        pango_attr_list_unref(attrs);

        auto shaped = std::make_shared<Shaped>();
        PangoLayoutIter* iter = pango_layout_get_iter(raw);
        // A do-while loop, because a Pango layout has at least one line, so even empty text yields
        // one line slice.
        do {
            int top = 0;
            int bottom = 0;
            pango_layout_iter_get_line_yrange(iter, &top, &bottom);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            // Height is the line's share of the layout's vertical space from the iterator. The
            // baseline and the logical x are taken relative to that line.
            shaped->lines.push_back({ (bottom - top) / double(PANGO_SCALE),
                (pango_layout_iter_get_baseline(iter) - top) / double(PANGO_SCALE), logical.x / double(PANGO_SCALE) });
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        shaped->layout = std::move(layout);

        // At the limit the whole cache is emptied rather than one entry evicted. Slices already
        // made keep their layouts through their shared pointers.
        if (m_shaped.size() >= kShapedKept)
            m_shaped.clear();
        m_shaped.emplace(std::move(key), shaped);
        return shaped;
    }

    void Layouter::addNode(Slices& out, const Columns& columns, double width)
    {
        if (columns.spaceBefore > 0)
            out.push_back(gap(columns.spaceBefore));
        std::vector<Width> specs;
        for (const auto& column : columns.columns)
            specs.push_back(column.width);
        // Columns share what is left after fixed widths and gaps, and each column is laid out as
        // one piece.
        std::vector<double> widths = resolveWidths(specs, width, columns.gap);
        std::vector<std::pair<double, Slice>> pieces;
        double x = 0;
        Slice row;
        for (std::size_t i = 0; i < columns.columns.size(); ++i) {
            Slice content = piece(columns.columns[i].content, widths[i]);
            // The row is as tall as its tallest column and is a single slice, so a set of columns
            // never splits across pages.
            row.height = std::max(row.height, content.height);
            pieces.push_back({ x, std::move(content) });
            // Each column starts after the previous column's width plus the gap.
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

    void Layouter::addNode(Slices& out, const Image& image, double width)
    {
        SurfacePtr surface = m_images.get(image.bytes);
        double pw = cairo_image_surface_get_width(surface.get());
        double ph = cairo_image_surface_get_height(surface.get());
        // The box is the given width capped at the available width, or the full width if none is
        // given. Without a height, the box follows the picture's proportions. Scale fits the
        // picture inside the box without distortion. A 400 × 200 picture in 186 pt gives scale
        // 0.465 and 186 × 93, and with height 50 it gives min(0.465, 0.25) = 0.25 and 100 × 50.
        double boxW = image.width > 0 ? std::min(image.width, width) : width;
        double boxH = image.height > 0 ? image.height : boxW * ph / pw;
        double scale = std::min(boxW / pw, boxH / ph);
        double w = pw * scale;
        double h = ph * scale;
        Slice slice;
        slice.height = h;
        // The offset uses the drawn width, so a picture narrowed by its height still aligns as
        // asked.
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

    void Layouter::addNode(Slices& out, const QrCode& qr, double width)
    {
        // The matrix is shared with the drawer, which runs after this call returns.
        auto matrix = std::make_shared<QrMatrix>(encodeQr(qr.text));
        double dx = alignedX(qr.align, width, qr.size);
        // The module size divides the QR size by the module count, so 50 pt over 25 modules draws
        // 2 pt modules.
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
                // Winding fill keeps the overlapping rectangles filled where they meet instead of
                // cancelling them out.
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                cairo_fill(cr);
            };
        } else {
            const int n = matrix->width;
            // The mask has one pixel per module. A new image surface starts cleared, so only dark
            // modules are set.
            SurfacePtr mask = holdSurface(cairo_image_surface_create(CAIRO_FORMAT_A1, n, n));
            // Flushing before writing the pixels directly, and marking dirty after, is what cairo
            // requires for direct access to image data.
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
                // Scaling by the module size makes each mask pixel one module. The nearest filter
                // keeps module edges sharp instead of blending neighbours.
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

    void Layouter::addNode(Slices& out, const Rule& rule, double width)
    {
        if (rule.spaceBefore > 0)
            out.push_back(gap(rule.spaceBefore));
        // A rule is capped at the available width, and a zero length means full width. Its
        // thickness is also its height in the flow.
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

    void Layouter::addNode(Slices& out, const Box& box, double width)
    {
        if (box.spaceBefore > 0)
            out.push_back(gap(box.spaceBefore));
        // Content is laid out in the width left inside the side padding. The box is at least
        // minHeight tall even when its content is shorter.
        double inner = width - box.padding.left - box.padding.right;
        Slice content = piece(box.content, inner);
        Slice slice;
        slice.height = std::max(box.minHeight, content.height + box.padding.top + box.padding.bottom);
        double height = slice.height;
        slice.draw = [border = box.border, borderColor = box.borderColor, fill = box.fill, padding = box.padding,
                         content = std::move(content), width, height](cairo_t* cr, double x, double y) {
            // Fill first, then content, then border, so the border is drawn over both.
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

    void Layouter::addNode(Slices& out, const Signature& signature, double width)
    {
        Blocks parts;
        // The bold title comes first, then either an empty box of signature.space as room to sign
        // or the image fitted to that height, then the name. All three form one piece, so a
        // signature never parts from its title.
        parts.push_back(paragraph(signature.title, { .bold = true }, signature.align));
        if (signature.image.empty())
            parts.push_back(Box { .border = 0, .padding = {}, .minHeight = signature.space });
        else
            parts.push_back(Image { signature.image, 0, signature.space, signature.align });
        parts.push_back(paragraph(signature.name, {}, signature.align));
        out.push_back(piece(parts, width));
    }

    void Layouter::addNode(Slices& out, const KeepTogether& group, double width)
    {
        Slices parts = blocks(group.content, width);
        // The total counts gaps as well as content.
        double total = 0;
        bool hasBreak = false;
        for (const auto& part : parts) {
            total += part.height;
            hasBreak = hasBreak || part.kind == Slice::Kind::PageBreak;
        }
        // Content taller than a page cannot stay together; it flows like any other.
        if (total > m_pageContentHeight || hasBreak) {
            // Flowing the parts keeps any inner page break, which stack would drop.
            out.insert(out.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
            return;
        }
        // A stacked slice has no split, so a group that fits a page is placed whole.
        out.push_back(stack(std::move(parts)));
    }

}

}
