/*
 * Writes PDF bytes to a temporary file and reads them back through poppler's command-line tools,
 * returning each tool's standard output as a string. PdfFile owns the file for its lifetime: the
 * constructor writes it, each query runs one tool on its path through run, and the destructor
 * deletes it. words turns the bounding-box output into Word records, and pages reads the page
 * count from pdfinfo. The free helpers count substrings and pick single fields out of pdfinfo's
 * text.
 */
#pragma once

// Reads generated PDFs back with poppler's command-line tools, as a reader would see them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace moranda::testing {

class PdfFile {
public:
    explicit PdfFile(const std::string& bytes)
    {
        std::random_device random;
        // A random number in the name keeps the files of different objects apart, and the bytes
        // are written unchanged in binary mode.
        m_path = std::filesystem::temp_directory_path() / ("moranda-test-" + std::to_string(random()) + ".pdf");
        std::ofstream(m_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~PdfFile()
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    // Copying is disabled because each copy's destructor would delete the same file.
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    // Text of the pages in reading order (all pages when `page` is 0).
    std::string text(int page = 0) const
    {
        // -f and -l set the first and last page, so a positive page reads only that page; the
        // trailing - sends the text to standard output for run to capture.
        std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
        return run("pdftotext -enc UTF-8" + range + " '" + m_path.string() + "' -");
    }
    std::string info() const { return run("pdfinfo '" + m_path.string() + "'"); }

    // The words of the pages with their boxes, in points from the top left corner of the page.
    struct Word {
        std::string text;
        double xMin = 0;
        double yMin = 0;
        double xMax = 0;
        double yMax = 0;
    };
    std::vector<Word> words() const
    {
        std::string html = run("pdftotext -bbox -enc UTF-8 '" + m_path.string() + "' -");
        // Numbers match only digits and dots, and the text stops at the first <, so a word element
        // in any other shape is skipped without error.
        static const std::regex word(
            R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
        std::vector<Word> found;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
            found.push_back({ (*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]) });
        return found;
    }
    std::string fonts() const { return run("pdffonts '" + m_path.string() + "'"); }
    std::string images() const { return run("pdfimages -list '" + m_path.string() + "'"); }
    int pages() const
    {
        std::string out = info();
        auto at = out.find("Pages:");
        // Parses the digits after the label, or returns -1 when pdfinfo printed no Pages line, for
        // instance when it could not run.
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + 6));
    }
    const std::filesystem::path& path() const { return m_path; }

    static std::string run(const std::string& command)
    {
        std::string out;
        // Standard error is discarded and pclose's exit status is not checked, so a failed tool
        // yields empty or partial output rather than an error.
        FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
        if (!pipe)
            return out;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
        return out;
    }

private:
    std::filesystem::path m_path;
};

// Number of times `needle` occurs in `haystack`.
inline int occurrences(const std::string& haystack, const std::string& needle)
{
    int count = 0;
    // Each search resumes after the previous match, so matches never overlap: "aaaa" holds "aa"
    // twice, not three times.
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

// The value of one "Field:   value" line of pdfinfo's output.
inline std::string infoField(const std::string& info, const std::string& field)
{
    auto at = info.find(field + ":");
    if (at == std::string::npos)
        return {};
    auto end = info.find('\n', at);
    // When no newline follows, the length runs past the end and substr stops at the end of the
    // text. For example, "Pages:          3\n" with field Pages gives "          3", and the next
    // line strips the spaces to "3".
    std::string value = info.substr(at + field.size() + 1, end - at - field.size() - 1);
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

}
