/*
 * Turns an XLSX workbook or a CSV file into rows of trimmed text. For a workbook, Archive opens
 * the zip from memory and reads parts under size bounds, and parse loads each part with pugixml
 * after refusing any document type declaration. importWorkbook follows workbook.xml and its
 * relationships to the first sheet, then resolves shared strings and date styles before it reads
 * the cells. For CSV, importCsv picks the encoding and the separator, then splits quoted fields.
 * Both paths end in finish, which trims cells, drops blank rows and pads the rest to one width.
 */
#include "documents/spreadsheet.h"

#include "core/errors.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace moranda::documents {

namespace {

    // Bounds that keep a hostile file from exhausting memory or time: a school register is far smaller.
    constexpr std::size_t kMaxFileBytes = 20 * 1024 * 1024;
    // This bound applies to the decompressed size of one part, so it is larger than the bound on
    // the packed file.
    constexpr std::size_t kMaxPartBytes = 64 * 1024 * 1024;
    // Checked once, when the archive is opened and before any part is read.
    constexpr zip_int64_t kMaxEntries = 2000;
    // Rows and columns are checked while reading, so an oversized sheet is refused as soon as it
    // crosses a bound, not after it is built.
    constexpr std::size_t kMaxRows = 100000;
    constexpr std::size_t kMaxColumns = 500;

    constexpr const char* kUnreadable = "Ce fichier n’est pas un classeur Excel (.xlsx) lisible : il est peut-être endommagé.";
    constexpr const char* kProtected
        = "Ce classeur est protégé par un mot de passe ou enregistré dans l’ancien format Excel (.xls) : "
          "enregistrez-le au format .xlsx sans mot de passe, puis recommencez.";
    constexpr const char* kTooLarge = "Ce classeur est trop volumineux pour être importé.";
    constexpr const char* kHostile = "Ce classeur contient des déclarations XML non admises : il est refusé.";

    std::string trim(std::string_view s)
    {
        auto first = s.find_first_not_of(" \t\r\n\xC2\xA0");
        if (first == std::string_view::npos)
            return {};
        // A no-break space (C2 A0) at the end is trimmed as well.
        auto last = s.size();
        // Scans back from the end, removing a no-break space only as its full two-byte pair.
        // 'Dupont' followed by a no-break space and a blank gives 'Dupont'.
        while (last > first) {
            char c = s[last - 1];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                --last;
            else if (last - first >= 2 && static_cast<unsigned char>(c) == 0xA0
                && static_cast<unsigned char>(s[last - 2]) == 0xC2)
                last -= 2;
            else
                break;
        }
        return std::string(s.substr(first, last - first));
    }

    // Trailing empty cells are removed before measuring, so the width is set by the rightmost
    // non-empty cell of any row. Rows ['a','',' '], ['',''] and ['b','c'] become ['a',''] and
    // ['b','c'].
    ImportedSheet finish(std::string name, std::vector<std::vector<std::string>> rows)
    {
        ImportedSheet sheet { std::move(name), {} };
        std::size_t width = 0;
        for (auto& row : rows) {
            for (auto& cell : row)
                cell = trim(cell);
            bool blank = std::all_of(row.begin(), row.end(), [](const std::string& cell) { return cell.empty(); });
            if (blank)
                continue;
            while (!row.empty() && row.back().empty())
                row.pop_back();
            width = std::max(width, row.size());
            sheet.rows.push_back(std::move(row));
        }
        for (auto& row : sheet.rows)
            row.resize(width);
        return sheet;
    }

    // Owns a read-only libzip handle over the caller's bytes. Copying is deleted because two
    // copies would discard the same handle.
    class Archive {
    public:
        explicit Archive(std::string_view bytes)
        {
            zip_error_t error;
            zip_error_init(&error);
            // With the flag 0 the bytes stay the caller's and are not copied, so they must outlive
            // the Archive.
            zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
            if (source)
                m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
            // Once opening succeeds, the archive owns the source. The source is freed here only
            // when opening fails.
            if (!m_zip) {
                if (source)
                    zip_source_free(source);
                zip_error_fini(&error);
                throw UserError(kUnreadable);
            }
            zip_error_fini(&error);
            // The count is checked before any part is read.
            if (zip_get_num_entries(m_zip, 0) > kMaxEntries)
                throw UserError(kTooLarge);
        }
        ~Archive()
        {
            if (m_zip)
                zip_discard(m_zip);
        }
        Archive(const Archive&) = delete;
        Archive& operator=(const Archive&) = delete;

        // The part's bytes, or nothing when absent. Reading stops at the bound whatever size the archive
        // declares, so a zip bomb costs at most that much memory.
        std::optional<std::string> read(const std::string& name)
        {
            zip_stat_t stat;
            zip_stat_init(&stat);
            // A missing part is not an error here; each caller decides whether it needs the part.
            if (zip_stat(m_zip, name.c_str(), 0, &stat) != 0)
                return std::nullopt;
            // Encryption is only reported when the stat marks the field as valid.
            if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
                throw UserError(kProtected);
            std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(m_zip, name.c_str(), 0), zip_fclose);
            if (!file)
                throw UserError(kUnreadable);
            std::string out;
            char buffer[65536];
            for (;;) {
                zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
                if (n < 0)
                    throw UserError(kUnreadable);
                if (n == 0)
                    break;
                // The total is checked before each append, so the size declared in the archive is
                // never trusted.
                if (out.size() + static_cast<std::size_t>(n) > kMaxPartBytes)
                    throw UserError(kTooLarge);
                out.append(buffer, static_cast<std::size_t>(n));
            }
            return out;
        }

    private:
        zip_t* m_zip = nullptr;
    };

    // Parses a part without expanding anything: a document type declaration (the road to entity attacks)
    // is refused outright.
    pugi::xml_document parse(const std::string& xml)
    {
        // The raw text is searched before parsing, so a declaration anywhere, even inside a
        // comment, causes a refusal. Clearing parse_doctype also keeps pugixml from reading one.
        if (xml.find("<!DOCTYPE") != std::string::npos || xml.find("<!ENTITY") != std::string::npos)
            throw UserError(kHostile);
        pugi::xml_document document;
        if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype))
            throw UserError(kUnreadable);
        return document;
    }

    // Drops any namespace prefix: 'x:row' gives 'row', and 'row' stays 'row'.
    std::string localName(const char* name)
    {
        std::string_view view(name);
        auto colon = view.find(':');
        return std::string(colon == std::string_view::npos ? view : view.substr(colon + 1));
    }

    // Returns the first child with that local name, or a null node. pugixml treats calls on a null
    // node as empty, so chains like child(child(root, "sheets"), "sheet") simply yield nothing
    // when a level is missing.
    pugi::xml_node child(pugi::xml_node node, const char* name)
    {
        for (auto c : node.children())
            if (localName(c.name()) == name)
                return c;
        return {};
    }

    // All text runs of a shared or inline string, phonetic guides left out.
    std::string textOf(pugi::xml_node node)
    {
        // Only t and r children count, and r is read recursively, so runs are joined in document
        // order.
        std::string out;
        for (auto c : node.children()) {
            std::string name = localName(c.name());
            if (name == "t")
                out += c.text().get();
            else if (name == "r")
                out += textOf(c);
        }
        return out;
    }

    bool isDateFormat(int id, const std::string& code)
    {
        // Built-in ids in these two ranges count as dates whatever code is passed.
        if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47))
            return true;
        if (code.empty())
            return false;
        // Quoted text, bracketed parts (colours, locales, elapsed time) and escaped characters do not count.
        bool quoted = false;
        bool bracket = false;
        // 'dd/mm/yyyy' returns true at its first d. '[Red]0.00' and '0" h"' return false, because
        // the bracketed colour and the quoted letter are skipped.
        for (std::size_t i = 0; i < code.size(); ++i) {
            char c = code[i];
            if (c == '"')
                quoted = !quoted;
            else if (quoted)
                continue;
            else if (c == '[')
                bracket = true;
            else if (c == ']')
                bracket = false;
            else if (bracket)
                continue;
            else if (c == '\\' || c == '_' || c == '*')
                ++i;
            else if (std::string_view("dmyhsDMYHS").find(c) != std::string_view::npos)
                return true;
        }
        return false;
    }

    // The calendar date of a serial day number as the workbook shows it.
    std::string serialDate(double serial, bool from1904)
    {
        using namespace std::chrono;
        // The fraction, a time of day, is dropped. The epsilon makes 100.99999999999 floor to 101
        // rather than 100.
        auto whole = static_cast<long long>(std::floor(serial + 1e-9));
        sys_days base = from1904 ? sys_days(year(1904) / January / 1) : sys_days(year(1899) / December / 30);
        // Serials before 1900-03-01 count a 29 February 1900 that never was.
        if (!from1904 && whole < 61)
            base += days(1);
        // With the shift, serial 1 gives the first of January 1900, and serials 60 and 61 both
        // give the first of March 1900.
        year_month_day date { base + days(whole) };
        char out[16];
        std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        return out;
    }

    // Targets are relative to xl/ unless they begin with a slash: both 'worksheets/sheet1.xml' and
    // '/xl/worksheets/sheet1.xml' give 'xl/worksheets/sheet1.xml'.
    std::string partPath(const std::string& target)
    {
        if (target.starts_with("/"))
            return target.substr(1);
        return "xl/" + target;
    }

    // "BC12" gives column 54 (zero-based); nothing when the reference holds no letters.
    std::optional<std::size_t> columnOf(std::string_view reference)
    {
        std::size_t column = 0;
        std::size_t letters = 0;
        for (char c : reference) {
            if (c >= 'A' && c <= 'Z') {
                column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
                // More than three letters is refused, which keeps the number bounded before
                // kMaxColumns is checked. Lower-case letters end the scan like digits do.
                if (++letters > 3)
                    return std::nullopt;
            } else {
                break;
            }
        }
        if (letters == 0)
            return std::nullopt;
        // Letters count from one, hence the minus one: 'A1' gives 0.
        return column - 1;
    }

}

ImportedSheet importWorkbook(std::string_view bytes)
{
    // The packed size is checked before anything is opened.
    if (bytes.size() > kMaxFileBytes)
        throw UserError(kTooLarge);
    // A file with this leading signature is never opened as a zip; it is refused with the
    // protected message.
    if (bytes.starts_with("\xD0\xCF\x11\xE0"))
        throw UserError(kProtected);
    Archive archive(bytes);

    auto workbookXml = archive.read("xl/workbook.xml");
    auto relsXml = archive.read("xl/_rels/workbook.xml.rels");
    if (!workbookXml || !relsXml)
        throw UserError(kUnreadable);
    auto workbook = parse(*workbookXml);
    auto root = workbook.document_element();
    // In the 1904 system serials count from 1904 instead of 1899, so every date read below depends
    // on this flag.
    bool from1904 = false;
    if (auto properties = child(root, "workbookPr")) {
        std::string value = properties.attribute("date1904").value();
        from1904 = value == "1" || value == "true";
    }
    // Only the first sheet element in workbook order is read. No other sheet is looked at.
    pugi::xml_node firstSheet = child(child(root, "sheets"), "sheet");
    if (!firstSheet)
        throw UserError(kUnreadable);
    std::string sheetName = firstSheet.attribute("name").value();
    // The relationship id attribute is matched by local name, so any namespace prefix works; if
    // several match, the last one wins.
    std::string relationId;
    for (auto attribute : firstSheet.attributes())
        if (localName(attribute.name()) == "id")
            relationId = attribute.value();

    std::string sheetPath;
    auto rels = parse(*relsXml);
    // Every relationship is scanned, and a later match overrides an earlier one.
    for (auto rel : rels.document_element().children())
        if (std::string(rel.attribute("Id").value()) == relationId)
            sheetPath = partPath(rel.attribute("Target").value());
    // When no relationship matches, the path stays empty and is refused like a missing part.
    auto sheetXml = sheetPath.empty() ? std::nullopt : archive.read(sheetPath);
    if (!sheetXml)
        throw UserError(kUnreadable);

    std::vector<std::string> shared;
    // Shared strings are optional. Without them every cell of type s reads as empty.
    if (auto sharedXml = archive.read("xl/sharedStrings.xml")) {
        auto document = parse(*sharedXml);
        for (auto item : document.document_element().children())
            if (localName(item.name()) == "si")
                shared.push_back(textOf(item));
    }

    // Which cell styles show a date.
    std::vector<bool> dateStyles;
    if (auto stylesXml = archive.read("xl/styles.xml")) {
        auto document = parse(*stylesXml);
        auto styles = document.document_element();
        std::map<int, std::string> codes;
        for (auto format : child(styles, "numFmts").children())
            codes[format.attribute("numFmtId").as_int()] = format.attribute("formatCode").value();
        // dateStyles is indexed by position in cellXfs, which is what a cell's s attribute refers
        // to. For each entry the built-in ranges are checked first, then any custom code defined
        // in numFmts.
        for (auto xf : child(styles, "cellXfs").children()) {
            int id = xf.attribute("numFmtId").as_int();
            dateStyles.push_back(isDateFormat(id, codes.count(id) ? codes[id] : std::string()));
        }
    }

    auto sheet = parse(*sheetXml);
    std::vector<std::vector<std::string>> rows;
    // Rows are taken in document order and their r numbers are not read, so a skipped row number
    // leaves no gap. A blank row would be dropped by finish anyway.
    for (auto row : child(sheet.document_element(), "sheetData").children()) {
        if (localName(row.name()) != "row")
            continue;
        // Checked before a row is added, so at most kMaxRows rows are kept.
        if (rows.size() >= kMaxRows)
            throw UserError(kTooLarge);
        std::vector<std::string> cells;
        std::size_t next = 0;
        for (auto cell : row.children()) {
            if (localName(cell.name()) != "c")
                continue;
            // Without a usable r reference a cell goes just after the previous one, so cells with
            // no r fill columns 0, 1, 2 in order.
            std::size_t column = columnOf(cell.attribute("r").value()).value_or(next);
            if (column >= kMaxColumns)
                throw UserError(kTooLarge);
            next = column + 1;
            std::string type = cell.attribute("t").value();
            std::string raw = child(cell, "v").text().get();
            std::string value;
            if (type == "s") {
                // strtoul reads non-numeric text as 0. An index past the shared table gives an
                // empty cell.
                auto index = static_cast<std::size_t>(std::strtoul(raw.c_str(), nullptr, 10));
                value = index < shared.size() ? shared[index] : std::string();
            } else if (type == "inlineStr") {
                value = textOf(child(cell, "is"));
            } else if (type == "b") {
                // Any raw value other than "1" gives FAUX.
                value = raw == "1" ? "VRAI" : "FAUX";
            } else if (type == "d") {
                // ISO date cells keep only their first ten characters, the date part.
                value = raw.substr(0, 10);
            } else if (type.empty() || type == "n") {
                auto style = static_cast<std::size_t>(cell.attribute("s").as_uint());
                char* end = nullptr;
                double number = std::strtod(raw.c_str(), &end);
                // The value must parse in full and be finite; otherwise a date style still leaves
                // the raw text.
                bool numeric = !raw.empty() && end && *end == '\0' && std::isfinite(number);
                // A style index outside cellXfs, or a workbook with no styles part, leaves the
                // number as written: 45.5 stays '45.5'.
                value = numeric && style < dateStyles.size() && dateStyles[style] ? serialDate(number, from1904) : raw;
            } else {
                value = raw; // formula text results and error values, as the workbook last computed them
            }
            // Cells may skip columns, and the gaps stay as empty strings: a lone cell in column C
            // gives three entries.
            if (cells.size() <= column)
                cells.resize(column + 1);
            cells[column] = std::move(value);
        }
        // An empty row element still adds an empty row, which finish drops later.
        rows.push_back(std::move(cells));
    }
    return finish(std::move(sheetName), std::move(rows));
}

namespace {

    // Checks only the shape of each sequence: a lead byte of a valid form followed by that many
    // continuation bytes. A single stray byte above 0x7F fails, which sends the whole file to the
    // Windows decoding.
    bool validUtf8(std::string_view s)
    {
        std::size_t i = 0;
        while (i < s.size()) {
            auto c = static_cast<unsigned char>(s[i]);
            // Lead bytes of the forms 110xxxxx, 1110xxxx and 11110xxx give lengths 2, 3 and 4. A
            // continuation byte, or anything else where a lead byte is expected, gives 0 and fails
            // the check.
            std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (length == 0 || i + length > s.size())
                return false;
            for (std::size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                    return false;
            i += length;
        }
        return true;
    }

    // Spreadsheets saved as CSV on Windows are in its Western code page.
    std::string fromWindows1252(std::string_view s)
    {
        static const char16_t high[32] = { 0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
            0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
            0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178 };
        std::string out;
        for (char byte : s) {
            auto c = static_cast<unsigned char>(byte);
            // Bytes 0x80 to 0x9F go through the table, and every other byte keeps its own value as
            // its code point.
            char32_t code = c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c;
            if (code < 0x80) {
                out.push_back(static_cast<char>(code));
            } else if (code < 0x800) {
                // Two-byte form: 0xE9 becomes 0xC3 0xA9.
                out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else {
                // Every table entry is below 0x10000, so three bytes always suffice.
                out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
        }
        return out;
    }

    // The separator that occurs most often in the first line, outside quotes.
    char separatorOf(std::string_view text)
    {
        // Only these three separators are counted.
        std::map<char, int> counts { { ';', 0 }, { ',', 0 }, { '\t', 0 } };
        bool quoted = false;
        for (char c : text) {
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && (c == '\n' || c == '\r'))
                break;
            else if (!quoted && counts.count(c))
                ++counts[c];
        }
        // Ties keep the earlier winner, starting from ';', so with no separator at all, or as many
        // commas as semicolons, ';' is chosen. Map order puts tab before comma, so a tie between
        // tab and comma above the semicolon count picks tab.
        char best = ';';
        for (auto [c, n] : counts)
            if (n > counts[best])
                best = c;
        return best;
    }

}

ImportedSheet importCsv(std::string_view bytes)
{
    if (bytes.size() > kMaxFileBytes)
        throw UserError(kTooLarge);
    // A UTF-8 byte order mark is dropped so it does not stick to the first header.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    // Text that is not valid UTF-8 is decoded as Windows-1252 in full; the two encodings are never
    // mixed.
    std::string text = validUtf8(bytes) ? std::string(bytes) : fromWindows1252(bytes);
    char separator = separatorOf(text);

    // Starts with one open row, so even empty input yields a row with one empty cell, which finish
    // then drops.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes gives one literal quote. Separators and line breaks
            // inside quotes stay in the cell.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell.push_back(c);
            }
        } else if (c == '"') {
            // A quote opens quoting anywhere in a cell, not only at its start: ab"c;d"e gives the
            // single cell abc;de.
            quoted = true;
        } else if (c == separator) {
            rows.back().push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n' || c == '\r') {
            // CR LF counts as one line break, and a lone CR counts as one too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            rows.back().push_back(std::move(cell));
            cell.clear();
            // Checked before a new row is opened, so the number of rows never exceeds the bound.
            if (rows.size() >= kMaxRows)
                throw UserError(kTooLarge);
            rows.emplace_back();
        } else {
            cell.push_back(c);
        }
        // Checked after every character, so a line with too many separators is refused as soon as
        // it reaches the bound.
        if (rows.back().size() >= kMaxColumns)
            throw UserError(kTooLarge);
    }
    // Closes the last cell. A trailing newline leaves a final row with one empty cell, which
    // finish drops.
    rows.back().push_back(std::move(cell));
    return finish({}, std::move(rows));
}

ImportedSheet importSpreadsheet(std::string_view bytes)
{
    // Zip files start with PK. The compound-file signature also goes to importWorkbook, which
    // refuses it as protected. Anything else, empty input included, is read as CSV.
    if (bytes.starts_with("PK") || bytes.starts_with("\xD0\xCF\x11\xE0"))
        return importWorkbook(bytes);
    return importCsv(bytes);
}

}
