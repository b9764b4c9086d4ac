#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Spreadsheet files: lists exported as XLSX workbooks, and the student register imported from a workbook or
// a CSV file. Screens decide the sheets, columns and rows; this is the shared file work.
namespace moranda::documents {

inline constexpr std::string_view kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

using SheetCell = std::variant<std::monostate, std::string, double>;

struct Sheet {
    std::string name; // cut to 31 characters in the workbook
    std::vector<std::vector<SheetCell>> rows;
    std::vector<double> widths; // in characters, optional
};

// The workbook's bytes. A text cell starting with "=", "+", "-", "@", a tab or a carriage return is
// written with a leading apostrophe, so no cell is ever read as a formula. Throws UserError
// "Le classeur Excel n’a pas pu être préparé." when the workbook cannot be made.
std::string exportWorkbook(const std::vector<Sheet>& sheets);

// The name with ".xlsx" appended unless it already ends with it (any case).
std::string workbookFileName(std::string_view name);

struct ImportedSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows; // blank rows dropped, every row as wide as the widest
};

// The first sheet of an XLSX workbook, or the rows of a CSV file (recognised from the bytes). Cells are
// raw values as text, trimmed; dates as YYYY-MM-DD. A corrupt, protected, oversized or hostile file is
// refused with a UserError in French, within bounded memory and time.
ImportedSheet importSpreadsheet(std::string_view bytes);
ImportedSheet importWorkbook(std::string_view bytes);
ImportedSheet importCsv(std::string_view bytes);

// Accents dropped, lower case, only a–z and 0–9 kept: ‘Date de naissance’ gives ‘datedenaissance’.
std::string headerKey(std::string_view text);

// ‘YYYY-M-D’, or ‘D/M/Y’ with "/", "." or "-" and a year of two to four digits (two digits above 50 mean
// 19xx, else 20xx), as YYYY-MM-DD; nothing when the text is no such date or the date does not exist.
std::optional<std::string> parseDate(std::string_view text);

}
