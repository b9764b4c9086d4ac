#pragma once

#include "core/json.h"
#include "core/settings.h"
#include "documents/document.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The frame every official document shares: page base, school header with its boxed title, reference
// footer with its verification QR code, the grid table style and the text forms used in print.
namespace moranda::documents {

// The printed-document settings the frame uses.
struct DocumentSettings {
    std::string country = "RÉPUBLIQUE DE GUINÉE";
    std::string nationalMotto = "Travail — Justice — Solidarité";
    bool showNationalMotto = true;
};

// The settings section `documents` as the frame reads it: absent fields keep their defaults.
DocumentSettings documentSettingsFrom(const Json& documents);

// The frame's data: the school's identity settings as the school keeps them (the header prints the name, the
// logo when it holds a PNG, the address, telephone, e-mail and official lines; each document picks the others:
// head of school, approval, motto…) and the printed-document settings.
struct FrameSchool {
    IdentitySettings identity;
    DocumentSettings documents;
};
// The frame's data from the school's settings (all sections, as loadSettings gives them); sections absent or
// not objects keep their defaults.
FrameSchool frameSchoolFrom(const Json& settings);

// A4 portrait, 12 mm margins, Inter 8.5 pt with line height 1.15 in black; documents change what they need.
Document pageBase();

// The three-column header (school, state, title box) and the navy rule under it.
Block header(const FrameSchool& school, const std::string& title, const std::vector<std::string>& lines,
    double width = mm(186), bool compact = false);

struct FooterQr {
    std::string text;
    double size = mm(14);
};
// "Réf. <ref> · Édité le dd/mm/yyyy · Moranda", with the verification QR code on the right when given.
Block referenceFooter(const std::string& ref, const std::string& editedOn, const std::optional<FooterQr>& qr = {});

// A table in the grid style: 1.5 pt under the header row, 0.5 pt elsewhere, cells padded 4 pt and 2 pt.
Table gridTable(std::vector<Width> widths, int headerRows = 1);

QrCode qrDrawing(const std::string& text, double sizeMm);

// Text forms for print: the narrow no-break space becomes a no-break space and the minus sign "-".
std::string pdfText(std::string_view text);
// "1 234 567 GNF" for print; no amount gives "—".
std::string pdfMoney(std::optional<std::int64_t> amount, bool suffix = true);
// A mark in hundredths of a point with two decimals ("12,50"); no mark gives "—".
std::string pdfGrade(std::optional<int> hundredths);

}
