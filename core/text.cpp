/*
 * Wraps ICU to give case mapping, accent folding, French collation and sort keys that do not
 * depend on the process locale, along with two byte-level helpers for percent-encoding and
 * trimming. Each ICU-based function converts UTF-8 into an ICU UnicodeString, works on it, and
 * converts back. The collator and the transliterator are built lazily, once per thread, on first
 * use, and every later call on that thread reuses them.
 */
#include "core/text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace moranda::text {

namespace {

    icu::UnicodeString fromUtf8(std::string_view s)
    {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    }

    std::string toUtf8(const icu::UnicodeString& u)
    {
        std::string out;
        u.toUTF8String(out);
        return out;
    }

    // ICU collators and transliterators are not safe to share between threads while in use: one per thread.
    icu::Collator& frenchCollator()
    {
        thread_local std::unique_ptr<icu::Collator> collator = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getFrench(), status));
            if (U_FAILURE(status))
                throw std::runtime_error("collation française indisponible");
            // Primary strength compares base letters only, so "École", "ecole" and "ECOLE" compare
            // equal and give the same sort key.
            c->setStrength(icu::Collator::PRIMARY);
            return c;
        }();
        return *collator;
    }

    icu::Transliterator& accentRemover()
    {
        thread_local std::unique_ptr<icu::Transliterator> t = [] {
            UErrorCode status = U_ZERO_ERROR;
            // The rules decompose the text, remove the combining marks, recompose and lower-case
            // it: "Élève" becomes "eleve".
            std::unique_ptr<icu::Transliterator> tr(icu::Transliterator::createInstance(
                "NFD; [:Nonspacing Mark:] Remove; NFC; Lower", UTRANS_FORWARD, status));
            if (U_FAILURE(status))
                throw std::runtime_error("translittération indisponible");
            return tr;
        }();
        return *t;
    }

}

std::string upper(std::string_view s)
{
    auto u = fromUtf8(s);
    u.toUpper(icu::Locale::getFrench());
    return toUtf8(u);
}

std::string lower(std::string_view s)
{
    auto u = fromUtf8(s);
    u.toLower(icu::Locale::getFrench());
    return toUtf8(u);
}

std::string capitalizeFirst(std::string_view s)
{
    auto u = fromUtf8(s);
    if (u.isEmpty())
        return {};
    // moveIndex32 steps over one whole code point, so a first letter stored as two UTF-16 units is
    // not split.
    icu::UnicodeString first = u.tempSubString(0, u.moveIndex32(0, 1));
    icu::UnicodeString rest = u.tempSubString(first.length());
    first.toUpper(icu::Locale::getFrench());
    rest.toLower(icu::Locale::getFrench());
    return toUtf8(first + rest);
}

std::string fold(std::string_view s)
{
    auto u = fromUtf8(s);
    accentRemover().transliterate(u);
    return toUtf8(u);
}

int compareFrench(std::string_view a, std::string_view b)
{
    UErrorCode status = U_ZERO_ERROR;
    auto r = frenchCollator().compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return static_cast<int>(r);
}

bool lessFrench(std::string_view a, std::string_view b) { return compareFrench(a, b) < 0; }

std::string sortKey(std::string_view s)
{
    auto u = fromUtf8(s);
    auto& collator = frenchCollator();
    // The first call, with no buffer, only measures the key; the second fills the string sized to
    // that length.
    std::int32_t size = collator.getSortKey(u, nullptr, 0);
    std::string key(static_cast<std::size_t>(size), '\0');
    collator.getSortKey(u, reinterpret_cast<std::uint8_t*>(key.data()), size);
    // The key ends with a zero byte, which plain comparison does not need.
    if (!key.empty())
        key.pop_back();
    return key;
}

std::string urlEncode(std::string_view s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Each byte is tested on its own. Example: a space becomes %20 and "a b/c" becomes
        // "a%20b/c"; "/" is kept, so path separators survive.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string trim(std::string_view s)
{
    // Only these ASCII white-space characters are removed, and a text made only of them yields an
    // empty string.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

}
