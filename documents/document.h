#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// A printed document as a tree of blocks, free of any drawing library: domain code builds it, the renderer
// lays it out on pages. Lengths are in points (1/72 in); `mm()` converts the millimetres documents are
// designed in.
namespace moranda::documents {

constexpr double mm(double millimetres) { return millimetres * 72.0 / 25.4; }

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Color&, const Color&) = default;
};
inline constexpr Color kBlack {};
inline constexpr Color kNavy { 0x0B, 0x25, 0x45 };
inline constexpr Color kGrey { 0x55, 0x55, 0x55 };
inline constexpr Color kWhite { 0xFF, 0xFF, 0xFF };

// `Inter` (regular 400), `InterSemi` (Inter whose normal face is the 600 weight) and `Serif`.
enum class Family { Inter, InterSemi, Serif };
enum class Align { Left, Center, Right, Justify };

// Every field left empty is inherited: run from paragraph, paragraph from the document's default text.
struct TextStyle {
    std::optional<Family> family;
    std::optional<double> size;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<Color> color;
    std::optional<double> letterSpacing;
    std::optional<double> lineHeight; // multiple of the font's own line height
    std::optional<bool> underline;
};

struct Run {
    std::string text;
    TextStyle style {};
};

struct Spacing {
    double top = 0;
    double right = 0;
    double bottom = 0;
    double left = 0;
};

struct Block;
using Blocks = std::vector<Block>;

struct Paragraph {
    std::vector<Run> runs;
    TextStyle style {};
    // Empty: the alignment of the table column the paragraph sits in, else left.
    std::optional<Align> align;
    double spaceBefore = 0;
    double spaceAfter = 0;
};

// A column or table width: fixed points, or a share of what the fixed ones leave.
struct Width {
    enum class Kind { Points, Share };
    Kind kind = Kind::Share;
    double value = 1;
};
constexpr Width points(double value) { return { Width::Kind::Points, value }; }
constexpr Width share(double weight = 1) { return { Width::Kind::Share, weight }; }

struct Cell {
    Blocks content;
    int colSpan = 1;
    int rowSpan = 1;
    std::optional<Color> fill;
};

struct TableRow {
    std::vector<Cell> cells; // a cell covered by a span from the left or above is simply not listed
};

// Line widths, 0 for none. `underHeader` is the line under the header rows (or under the first row when
// the table has no header), repeated under the header on every page the table runs onto.
struct TableRules {
    double horizontal = 0.5;
    double underHeader = 1.5;
    double vertical = 0.5;
    Color color = kBlack;
};

struct Table {
    std::vector<Width> widths;
    // Per column, where its paragraphs sit unless they say otherwise: numbers to the right, so that units,
    // tens and decimal commas line up. Columns not listed are left-aligned; a spanning cell takes its first
    // column's.
    std::vector<Align> aligns;
    std::vector<TableRow> rows;
    int headerRows = 0; // repeated at the top of every page the table continues on
    TableRules rules {};
    Spacing padding { 2, 4, 2, 4 };
    double spaceBefore = 0;
    double spaceAfter = 0;
};

struct Column {
    Width width = share();
    Blocks content;
};

// Side-by-side content, kept on one page.
struct Columns {
    std::vector<Column> columns;
    double gap = 0;
    double spaceBefore = 0;
    double spaceAfter = 0;
};

// A PNG or JPEG picture fitted into the box, its proportions kept.
struct Image {
    std::string bytes;
    double width = 0;
    double height = 0;
    Align align = Align::Left;
    double spaceAfter = 0;
};

// A QR code of error-correction level M, `size` points on each side.
struct QrCode {
    std::string text;
    double size = mm(14);
    Align align = Align::Left;
};

// A horizontal line; `length` 0 spans the available width.
struct Rule {
    double thickness = 0.5;
    double length = 0;
    Align align = Align::Left;
    Color color = kBlack;
    double spaceBefore = 0;
    double spaceAfter = 0;
};

// A rectangle around content (or empty, with a fixed height), with border, fill and inner padding.
struct Box {
    Blocks content;
    double border = 0.5;
    Color borderColor = kBlack;
    std::optional<Color> fill;
    Spacing padding { 4, 4, 4, 4 };
    double minHeight = 0;
    double spaceBefore = 0;
    double spaceAfter = 0;
};

// "Le Proviseur", room to sign (or the signature picture), then the signer's name.
struct Signature {
    std::string title;
    std::string name;
    std::string image; // PNG or JPEG bytes, empty for a hand signature
    double space = mm(18);
    Align align = Align::Center;
};

struct PageBreak { };

// Content that moves to the next page as one piece rather than being split.
struct KeepTogether {
    Blocks content;
};

struct Block {
    std::variant<Paragraph, Table, Columns, Image, QrCode, Rule, Box, Signature, PageBreak, KeepTogether> node;

    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, Block>)
    Block(T value) // blocks are built from their node kinds implicitly
        : node(std::move(value))
    {
    }
};

enum class PageSize { A4, A5, Card };
enum class Orientation { Portrait, Landscape };

struct Page {
    PageSize size = PageSize::A4;
    Orientation orientation = Orientation::Portrait;
    Spacing margins { mm(12), mm(12), mm(12), mm(12) };
    bool pageNumbers = false; // "x / n" at the bottom right, inside the bottom margin
};

struct Document {
    Page page {};
    TextStyle text {};
    std::string title;
    Blocks content;
};

// Width and height of the page in points, orientation applied.
std::pair<double, double> pageDimensions(const Page& page);

// Shorthands for the common cases.
Paragraph paragraph(std::string text, TextStyle style = {}, std::optional<Align> align = {});

}
