// Registration numbers: the school's prefix and the next free number under it.

#include "students/students.h"

#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "students/student_helpers.h"

#include <charconv>
#include <cstdio>

namespace moranda {

using namespace students_detail;

std::string matriculePrefix(std::string_view acronym, const std::optional<std::string>& yearStart, std::string_view today)
{
    std::string letters;
    // Keeps only A to Z and digits of the uppercased acronym, dropping dots, spaces and anything
    // else. An acronym with none of these falls back to "ELV".
    for (char c : text::upper(acronym))
        if ((c >= 'A' && c <= 'Z') || isDigit(c))
            letters += c;
    if (letters.empty())
        letters = "ELV";
    std::string_view date = yearStart ? std::string_view(*yearStart) : today;
    // Takes the third and fourth characters of the date, the two-digit year when the date starts
    // with a four-digit year. The min keeps a date shorter than two characters from throwing. The
    // result has the shape letters, hyphen, two characters, hyphen.
    return letters + "-" + std::string(date.substr(std::min<std::size_t>(2, date.size()), 2)) + "-";
}

std::vector<std::string> nextMatricules(std::string_view prefix, const std::set<std::string>& taken, std::size_t count)
{
    std::uint64_t largest = 0;
    // Only matricules whose whole remainder after the prefix parses as an unsigned number count. A
    // remainder with letters, a sign or a value too large for from_chars is ignored.
    for (const auto& matricule : taken) {
        if (!matricule.starts_with(prefix))
            continue;
        std::string_view rest = std::string_view(matricule).substr(prefix.size());
        std::uint64_t number = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        if (!rest.empty() && error == std::errc() && end == rest.data() + rest.size())
            largest = std::max(largest, number);
    }
    std::vector<std::string> out;
    // Numbering starts after the largest found, zero-padded to at least four digits, and skips any
    // candidate already taken. With P0007 and P0012 taken and count 2, this gives P0013 and P0014;
    // count 0 gives an empty list.
    for (std::uint64_t number = largest + 1; out.size() < count; ++number) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(number));
        std::string candidate = std::string(prefix) + digits;
        if (!taken.contains(candidate))
            out.push_back(std::move(candidate));
    }
    return out;
}

std::string schoolMatriculePrefix(Reader& reader, std::string_view today)
{
    std::string acronym = readSettings<IdentitySettings>(reader).acronym;
    auto year = currentYear(reader);
    // The current year's start date sets the two year characters; without a current year, today's
    // date is used.
    return matriculePrefix(acronym, year ? std::optional(year->startDate) : std::nullopt, today);
}

std::string nextMatricule(Reader& reader, std::string_view today)
{
    std::string prefix = schoolMatriculePrefix(reader, today);
    Query query { .table = Student::kTable };
    // Only matricules under the prefix are read; nextMatricules ignores the others anyway. The
    // loop there runs until one candidate is found, so front() has an element.
    query.prefix("matricule", prefix);
    auto matricules = reader.texts(query, "matricule");
    return nextMatricules(prefix, std::set<std::string>(matricules.begin(), matricules.end()), 1).front();
}

}
