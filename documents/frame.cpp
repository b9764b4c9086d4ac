/*
 * Builds the frame shared by school documents. It covers the base page and default text, a header
 * of three equal columns (school identity, state lines and a boxed title) above a navy rule, and a
 * reference footer with an optional QR code. It also makes a ruled grid table and printable
 * strings for text, money and grades. frameSchoolFrom reads the identity and documents sections of
 * the settings JSON into the FrameSchool that the header uses.
 */
#include "documents/frame.h"

#include "core/encoding.h"
#include "core/format.h"
#include "core/phone.h"
#include "core/text.h"

#include <algorithm>

namespace moranda::documents {

namespace {

    // Small grey text used for secondary lines.
    TextStyle grey(double size) { return { .size = size, .color = kGrey }; }

    std::string textOf(const Json& object, const char* field)
    {
        auto found = object.find(field);
        // A missing field or a non-string value gives the empty text.
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    // The PNG bytes of the logo's data address, empty when it holds none: the documents then print without it.
    std::string pngBytes(const std::optional<std::string>& dataAddress)
    {
        constexpr std::string_view kPrefix = "data:image/png;base64,";
        // Only base64 PNG data addresses are read. A failed decode, or bytes without the standard
        // PNG signature, give the empty text.
        if (!dataAddress || !dataAddress->starts_with(kPrefix))
            return {};
        auto bytes = base64Decode(std::string_view(*dataAddress).substr(kPrefix.size()));
        std::string png = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
        return png.starts_with("\x89PNG\r\n\x1A\n") ? png : std::string();
    }

    Column schoolColumn(const IdentitySettings& identity, bool compact)
    {
        Column column;
        if (std::string logo = pngBytes(identity.logo); !logo.empty()) {
            // The logo is square, 14 mm in the compact header and 20 mm otherwise, with 2 points
            // below.
            double side = mm(compact ? 14 : 20);
            column.content.push_back(Image { std::move(logo), side, side, Align::Left, 2 });
        }
        column.content.push_back(paragraph(text::upper(identity.name), { .size = compact ? 8.0 : 9.0, .bold = true }));
        std::string place;
        // Skips empty parts and separates the rest with commas. Address "BP 12", commune "X" and
        // an empty city give "BP 12, Commune de X".
        auto join = [&](const std::string& part) {
            if (part.empty())
                return;
            place += (place.empty() ? "" : ", ") + part;
        };
        join(identity.address);
        join(identity.commune.empty() ? "" : "Commune de " + identity.commune);
        join(identity.city);
        if (!place.empty())
            column.content.push_back(paragraph(place, grey(7)));
        // The phone and email lines appear only in the full header.
        if (!compact) {
            if (!identity.phone.empty())
                column.content.push_back(paragraph(formatPhone(identity.phone), grey(7)));
            if (!identity.email.empty())
                column.content.push_back(paragraph(identity.email, grey(7)));
        }
        return column;
    }

    Column stateColumn(const FrameSchool& school)
    {
        Column column;
        column.content.push_back(
            paragraph(school.documents.country, { .size = 9, .bold = true, .letterSpacing = 0.6 }, Align::Center));
        // The motto is printed only when enabled. The rule below it is always drawn.
        if (school.documents.showNationalMotto)
            column.content.push_back(
                paragraph(school.documents.nationalMotto, { .size = 8, .italic = true }, Align::Center));
        // The short rule stands clear of the motto's descenders above it.
        column.content.push_back(
            Rule { .thickness = 0.6, .length = mm(20), .align = Align::Center, .spaceBefore = 3, .spaceAfter = 4 });
        if (!school.identity.ministryLine.empty())
            column.content.push_back(
                paragraph(text::upper(school.identity.ministryLine), { .size = 6.5 }, Align::Center));
        if (!school.identity.dceLine.empty()) {
            Paragraph dce = paragraph(school.identity.dceLine, { .size = 7.5 }, Align::Center);
            dce.spaceBefore = 1;
            column.content.push_back(std::move(dce));
        }
        return column;
    }

    Column titleColumn(const std::string& title, const std::vector<std::string>& lines, double columnWidth, bool compact)
    {
        Cell cell;
        cell.content.push_back(
            paragraph(title, { .family = Family::Serif, .size = compact ? 9.5 : 11.0, .bold = true }, Align::Center));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Paragraph line = paragraph(lines[i], { .size = i == 0 ? 9.0 : 8.0 }, Align::Center);
            line.spaceBefore = 1;
            cell.content.push_back(std::move(line));
        }
        // A one-cell table serves as a ruled box, with every rule 0.75 points.
        Table box;
        box.widths = { share() };
        box.rows = { TableRow { { std::move(cell) } } };
        box.rules = { .horizontal = 0.75, .underHeader = 0.75, .vertical = 0.75, .color = kBlack };
        box.padding = { 4, 4, 4, 4 };
        // The box sits 4 mm to the right of its column, keeping the column's width.
        Column column;
        column.content.push_back(Columns { { Column { points(mm(4)), {} }, Column { points(columnWidth), { std::move(box) } } } });
        return column;
    }

}

DocumentSettings documentSettingsFrom(const Json& documents)
{
    DocumentSettings out;
    // Anything other than an object leaves every default.
    if (!documents.is_object())
        return out;
    // An empty country keeps the default. The motto is only type-checked, so an empty string
    // replaces it.
    if (auto country = textOf(documents, "country"); !country.empty())
        out.country = country;
    if (documents.contains("nationalMotto") && documents["nationalMotto"].is_string())
        out.nationalMotto = documents["nationalMotto"].get<std::string>();
    if (documents.contains("showNationalMotto") && documents["showNationalMotto"].is_boolean())
        out.showNationalMotto = documents["showNationalMotto"].get<bool>();
    return out;
}

FrameSchool frameSchoolFrom(const Json& settings)
{
    // A missing section, or settings that are not an object, give a null section.
    auto section = [&](const char* name) { return settings.is_object() && settings.contains(name) ? settings[name] : Json(); };
    FrameSchool school;
    readSection(section(IdentitySettings::kSection), school.identity);
    school.documents = documentSettingsFrom(section("documents"));
    return school;
}

Document pageBase()
{
    Document document;
    document.page = Page {};
    // Every text field except underline is set here.
    document.text = { .family = Family::Inter, .size = 8.5, .bold = false, .italic = false, .color = kBlack,
        .letterSpacing = 0, .lineHeight = 1.15 };
    return document;
}

Block header(const FrameSchool& school, const std::string& title, const std::vector<std::string>& lines, double width,
    bool compact)
{
    // On A4 portrait with 12 mm margins, the width is 595.28 − 68.03 = 527.24 points, so each
    // third is about 175.7.
    double third = width / 3;
    Columns columns;
    columns.columns = { schoolColumn(school.identity, compact), stateColumn(school), titleColumn(title, lines, third, compact) };
    // Fixed widths replace the default shares, so the three columns stay equal whatever their
    // content.
    for (auto& column : columns.columns)
        column.width = points(third);
    Blocks parts;
    parts.push_back(std::move(columns));
    parts.push_back(Rule { .thickness = 1.5, .length = width, .color = kNavy, .spaceBefore = 4, .spaceAfter = 6 });
    // The header and its rule move to a new page as one piece.
    return KeepTogether { std::move(parts) };
}

Block referenceFooter(const std::string& ref, const std::string& editedOn, const std::optional<FooterQr>& qr)
{
    std::string line = "Réf. " + ref + " · Édité le " + fmt::date(editedOn) + " · Moranda";
    if (!qr)
        return paragraph(line, grey(7));
    Paragraph text = paragraph(line, grey(7));
    // 8 mm of space above moves the reference line down beside the code.
    text.spaceBefore = mm(8);
    // The caption is wider than a small code: the column takes the wider of the two, the code centred.
    Column right { points(std::max(qr->size, mm(30))), {} };
    right.content.push_back(QrCode { qr->text, qr->size, Align::Center });
    Paragraph caption = paragraph("Vérifier l’authenticité", { .size = 7 }, Align::Center);
    caption.spaceBefore = 2;
    right.content.push_back(std::move(caption));
    return Columns { { Column { share(), { std::move(text) } }, std::move(right) } };
}

Table gridTable(std::vector<Width> widths, int headerRows)
{
    Table table;
    table.widths = std::move(widths);
    table.headerRows = headerRows;
    // These are the same values as the TableRules and Table defaults, set here explicitly.
    table.rules = { .horizontal = 0.5, .underHeader = 1.5, .vertical = 0.5, .color = kBlack };
    table.padding = { 2, 4, 2, 4 };
    return table;
}

// The size is given in millimetres and converted to points.
QrCode qrDrawing(const std::string& text, double sizeMm) { return QrCode { text, mm(sizeMm), Align::Left }; }

std::string pdfText(std::string_view text) { return fmt::printSafe(text); }

std::string pdfMoney(std::optional<std::int64_t> amount, bool suffix)
{
    std::optional<double> value;
    // An absent amount reaches fmt::money as an empty value.
    if (amount)
        value = static_cast<double>(*amount);
    return fmt::printSafe(fmt::money(value, { .suffix = suffix }));
}

std::string pdfGrade(std::optional<int> hundredths)
{
    if (!hundredths)
        return std::string(fmt::kDash);
    int value = *hundredths;
    std::string sign = value < 0 ? "-" : "";
    int magnitude = value < 0 ? -value : value;
    std::string cents = std::to_string(magnitude % 100);
    // The cents are padded to two digits, because 5 % 100 prints as "5".
    return sign + std::to_string(magnitude / 100) + "," + (cents.size() == 1 ? "0" : "") + cents;
}

}
