/*
 * Reduces arbitrary text to a portable ASCII file name. ICU decomposes the text, combining marks
 * are dropped, other characters outside the kept set become single underscores, and underscores
 * are then collapsed and trimmed. safeFileName then strips leading dots, renames Windows device
 * names, falls back to the default name and cuts long names while keeping a short extension.
 */
#include "documents/file_names.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace moranda::documents {

namespace {

    // A bound in bytes, which equals characters because the result is pure ASCII.
    constexpr std::size_t kMaxLength = 150;

    bool keeps(UChar32 c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
    }

    // Drops the given characters at both ends.
    std::string trimEnds(std::string s, std::string_view leading, char trailing)
    {
        // When every character is a leading one, find gives npos and min clears the whole string,
        // so "___" gives "".
        s.erase(0, std::min(s.size(), s.find_first_not_of(leading)));
        while (!s.empty() && s.back() == trailing)
            s.pop_back();
        return s;
    }

    // Names Windows reserves for devices, whatever their extension.
    bool isDeviceName(std::string_view name)
    {
        // Only the part before the first dot is compared, upper-cased. "con.pdf" matches, and so
        // does "COM1", but "COM0" does not.
        std::string stem(name.substr(0, name.find('.')));
        std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
        static const std::array<std::string_view, 4> fixed { "CON", "PRN", "AUX", "NUL" };
        if (std::find(fixed.begin(), fixed.end(), stem) != fixed.end())
            return true;
        return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1'
            && stem[3] <= '9';
    }

    std::string reduce(std::string_view name)
    {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        icu::UnicodeString source = icu::UnicodeString::fromUTF8(
            icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
        // If ICU fails, the undecomposed text is used, so a precomposed "é" falls outside the kept
        // set and becomes "_" instead of "e".
        icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
        if (U_FAILURE(status))
            decomposed = source;

        std::string out;
        bool inRun = false;
        for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
            UChar32 c = decomposed.char32At(i);
            // After decomposition "ç" is "c" plus a cedilla mark; the mark is skipped. A skipped
            // mark does not end a run.
            if (u_charType(c) == U_NON_SPACING_MARK)
                continue;
            if (keeps(c)) {
                out.push_back(static_cast<char>(c));
                inRun = false;
            } else if (!inRun) {
                out.push_back('_');
                inRun = true;
            }
        }
        // A literal "_" next to a run can still give "__": "a_ b" first becomes "a__b", and this
        // pass makes it "a_b".
        std::string collapsed;
        for (char c : out)
            if (!(c == '_' && !collapsed.empty() && collapsed.back() == '_'))
                collapsed.push_back(c);
        return trimEnds(std::move(collapsed), "_", '_');
    }

}

std::string safeFileName(std::string_view name)
{
    std::string result = reduce(name);
    // A name starting with a dot would be hidden, or be "." or ".." and name a folder.
    result = trimEnds(std::move(result), "._", '_');
    if (result.empty())
        return reduce(kDefaultPdfName);
    if (isDeviceName(result))
        result = result.substr(0, result.find('.')) + "_" + result.substr(std::min(result.size(), result.find('.')));
    if (result.size() > kMaxLength) {
        auto dot = result.rfind('.');
        // The extension is kept only if its dot is within the last ten characters. A 200-character
        // name ending ".pdf" keeps 146 characters plus ".pdf".
        std::string extension = dot != std::string::npos && result.size() - dot <= 10 ? result.substr(dot) : "";
        result.erase(kMaxLength - extension.size());
        result += extension;
    }
    return result;
}

std::filesystem::path fileInFolder(const std::filesystem::path& folder, std::string_view name)
{
    // The reduced name holds no separator and cannot start with a dot, so it is appended as one
    // path component.
    return folder / safeFileName(name);
}

}
