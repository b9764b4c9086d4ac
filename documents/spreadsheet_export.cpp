/*
 * Writes an XLSX workbook to a temporary file with libxlsxwriter and returns the file's bytes.
 * exportWorkbook creates the file through TempFile and adds one worksheet per Sheet, with its name
 * shaped by sheetName and its text cells passed through guarded. It then closes the workbook and
 * reads the file back. TempFile removes the file when it goes out of scope, whether the export
 * returns or throws. workbookFileName stands apart and only shapes the download name.
 */
#include "documents/spreadsheet.h"

#include "core/errors.h"

#include <xlsxwriter.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace moranda::documents {

namespace {

    constexpr const char* kExportFailed = "Le classeur Excel n’a pas pu être préparé.";

    // A text that a spreadsheet would otherwise read as a formula keeps a leading apostrophe.
    std::string guarded(const std::string& text)
    {
        if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
            return "'" + text;
        return text;
    }

    // The first 31 characters (not bytes) of the name; characters a sheet name may not hold become "-".
    std::string sheetName(const std::string& name)
    {
        std::string out;
        int characters = 0;
        // Counts UTF-8 sequences by their lead byte, so 'Élèves' is six characters though eight
        // bytes, and a long name is never cut inside a character.
        for (std::size_t i = 0; i < name.size() && characters < 31; ++characters) {
            std::size_t length = 1;
            auto lead = static_cast<unsigned char>(name[i]);
            if (lead >= 0xF0)
                length = 4;
            else if (lead >= 0xE0)
                length = 3;
            else if (lead >= 0xC0)
                length = 2;
            std::string character = name.substr(i, length);
            // Only the first byte is tested, which is enough because every forbidden mark is one
            // ASCII byte: 'Notes 2/3' becomes 'Notes 2-3'.
            out += std::string_view("[]:*?/\\").find(character.front()) != std::string_view::npos ? "-" : character;
            i += length;
        }
        return out;
    }

    // Owns a uniquely named empty file in the temporary directory for one export. The destructor
    // deletes it and ignores any error, so it can run during unwinding.
    struct TempFile {
        std::filesystem::path path;
        TempFile()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "moranda-classeur-XXXXXX").string();
            int fd = mkstemp(pattern.data());
            if (fd < 0)
                throw UserError(kExportFailed);
            // Only the name is kept; the descriptor is closed and the library opens the path again
            // itself.
            close(fd);
            path = pattern;
        }
        ~TempFile()
        {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };

}

std::string exportWorkbook(const std::vector<Sheet>& sheets)
{
    TempFile file;
    lxw_workbook_options options {};
    // Cells stay in memory until close, so rows need not be written in order. tmpdir must outlive
    // workbook_close because options only points into it.
    options.constant_memory = LXW_FALSE;
    std::string tmpdir = std::filesystem::temp_directory_path().string();
    options.tmpdir = tmpdir.data();
    lxw_workbook* workbook = workbook_new_opt(file.path.c_str(), &options);
    if (!workbook)
        throw UserError(kExportFailed);
    bool ok = true;
    for (const auto& sheet : sheets) {
        // A null worksheet means the library refused the name, and it ends the loop over sheets.
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheetName(sheet.name).c_str());
        if (!worksheet) {
            ok = false;
            break;
        }
        for (std::size_t c = 0; c < sheet.widths.size(); ++c)
            worksheet_set_column(worksheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), sheet.widths[c], nullptr);
        for (std::size_t r = 0; r < sheet.rows.size() && ok; ++r) {
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
                auto row = static_cast<lxw_row_t>(r);
                auto col = static_cast<lxw_col_t>(c);
                lxw_error error = LXW_NO_ERROR;
                // A monostate cell writes nothing, which leaves that cell empty.
                if (const auto* text = std::get_if<std::string>(&sheet.rows[r][c]))
                    error = worksheet_write_string(worksheet, row, col, guarded(*text).c_str(), nullptr);
                else if (const auto* number = std::get_if<double>(&sheet.rows[r][c]))
                    error = worksheet_write_number(worksheet, row, col, *number, nullptr);
                // A failed write stops this row, the row loop's ok condition stops the sheet, and
                // the throw comes after the close.
                if (error != LXW_NO_ERROR) {
                    ok = false;
                    break;
                }
            }
        }
    }
    // The workbook is closed even after a failure, so the library frees it before the throw.
    lxw_error closed = workbook_close(workbook);
    if (!ok || closed != LXW_NO_ERROR)
        throw UserError(kExportFailed);
    std::ifstream in(file.path, std::ios::binary);
    std::string bytes { std::istreambuf_iterator<char>(in), {} };
    // An empty read-back counts as a failure rather than a valid workbook.
    if (bytes.empty())
        throw UserError(kExportFailed);
    return bytes;
}

std::string workbookFileName(std::string_view name)
{
    std::string result(name);
    // Names shorter than five characters have no tail and always gain the extension. 'Liste.XLSX'
    // is kept as it is.
    std::string tail = result.size() >= 5 ? result.substr(result.size() - 5) : "";
    for (auto& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ".xlsx")
        result += ".xlsx";
    return result;
}

}
