#include "documents/pdf.h"

#include "core/errors.h"
#include "core/format.h"
#include "documents/fonts.h"
#include "documents/pdf_layout.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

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

using namespace layout;

namespace {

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

        void add(Slice slice)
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
                placeCut(std::move(slice));
                return;
            }
            if (m_y + slice.height > m_bottom + 0.01 && !m_current.empty()) {
                newPage();
                if (slice.header)
                    place(*slice.header);
            }
            place(std::move(slice));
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
                    place(std::move(cut->first));
                    slice = std::move(cut->second);
                }
                newPage();
                if (slice.header)
                    place(*slice.header);
                fresh = true;
            }
            place(std::move(slice));
        }

        void place(Slice slice)
        {
            m_current.push_back({ std::move(slice.draw), m_y });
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
            for (auto& slice : layouter.block(block, contentWidth))
                paginator.add(std::move(slice));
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
