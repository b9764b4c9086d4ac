#pragma once

// A document's blocks laid out as slices that the renderer places on pages: styles with every field decided,
// pieces of content never split across pages (save table rows taller than a page), and the layouter that
// makes them. Only the renderer's files use it; tables are laid out in pdf_tables.cpp.

#include "core/errors.h"
#include "documents/pdf.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moranda::documents {

namespace layout {

    template <typename T>
    struct GDeleter {
        void operator()(T* object) const { g_object_unref(object); }
    };
    using LayoutPtr = std::shared_ptr<PangoLayout>;
    using SurfacePtr = std::shared_ptr<cairo_surface_t>;

    inline SurfacePtr holdSurface(cairo_surface_t* surface) { return { surface, cairo_surface_destroy }; }

    // A style with every field decided.
    struct Style {
        Family family = Family::Inter;
        double size = 8.5;
        bool bold = false;
        bool italic = false;
        Color color = kBlack;
        double letterSpacing = 0;
        double lineHeight = 1.15;
        bool underline = false;
    };

    Style resolve(const Style& parent, const TextStyle& own);

    PangoFontDescription* fontFor(const Style& style);

    inline void setColor(cairo_t* cr, Color color) { cairo_set_source_rgb(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0); }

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

    inline Slice gap(double height) { return { Slice::Kind::Gap, height, {}, {} }; }

    // Several slices drawn one under the other as one piece; gaps are kept as space.
    Slice stack(Slices parts);

    // `lead` drawn above `body` as one piece; a body that can be cut keeps its lead above its first part.
    Slice above(const Slice& lead, Slice body);

    std::vector<double> resolveWidths(const std::vector<Width>& widths, double available, double gapWidth = 0);

    double alignedX(Align align, double available, double width);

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

    class Layouter {
    public:
        Layouter(const Style& base, const RenderOptions& options, double pageContentHeight)
            : m_base(base)
            , m_options(options)
            , m_pageContentHeight(pageContentHeight)
        {
        }

        Slices blocks(const Blocks& content, double width);
        Slices block(const Block& single, double width);

        // Content laid out as one piece, for table cells, columns and boxes.
        Slice piece(const Blocks& content, double width) { return stack(blocks(content, width)); }

        // A table cell's content, its paragraphs aligned as its column says unless they say otherwise.
        Slices cellBlocks(const Table& table, int column, const Blocks& content, double width);

    private:
        void add(Slices& out, const Block& block, double width);

        // A block's slices between the gaps of its space before and after.
        template <class Node, class Fill> void spaced(Slices& out, const Node& node, Fill fill)
        {
            if (node.spaceBefore > 0)
                out.push_back(gap(node.spaceBefore));
            fill();
            if (node.spaceAfter > 0)
                out.push_back(gap(node.spaceAfter));
        }

        void addNode(Slices& out, const Paragraph& p, double width);
        void paragraphLines(Slices& out, const Paragraph& p, double width);
        void addNode(Slices& out, const Table& table, double width);

        struct PlacedCell {
            const Cell* cell;
            int row;
            int column;
            Slice content;
        };
        void tableBands(Slices& out, const Table& table, double width);
        void addNode(Slices& out, const Columns& columns, double width);
        void addNode(Slices& out, const Image& image, double width);
        void addNode(Slices& out, const QrCode& qr, double width);
        void addNode(Slices& out, const Rule& rule, double width);
        void addNode(Slices& out, const Box& box, double width);
        void addNode(Slices& out, const Signature& signature, double width);

        void addNode(Slices& out, const PageBreak&, double) { out.push_back({ Slice::Kind::PageBreak, 0, {}, {} }); }

        void addNode(Slices& out, const KeepTogether& group, double width);

        Style m_base;
        RenderOptions m_options;
        double m_pageContentHeight;
        // A paragraph shaped and broken into lines, kept while the document is made: a batch of report cards
        // prints the same headings, subjects and remarks on every page, and shaping is most of a page's cost.
        struct ShapedLine {
            double height;
            double baseline;
            double x;
        };
        struct Shaped {
            LayoutPtr layout;
            std::vector<ShapedLine> lines;
        };
        std::shared_ptr<const Shaped> shape(const Paragraph& p, const Style& style, double width);
        std::unordered_map<std::string, std::shared_ptr<const Shaped>> m_shaped;

        ImageCache m_images;
        Align m_columnAlign = Align::Left; // for paragraphs without an alignment of their own
    };

}

}
