#pragma once

// Small rules shared by the files of the student record: character classes, lookups in the labelled lists,
// the current year and the form's reading of what was typed.

#include "students/students.h"

#include <algorithm>

namespace moranda {

class Reader;

namespace students_detail {

    inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

    inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

    inline bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || isDigit(c); }

    template <std::size_t N> const Labelled* findLabelled(const std::array<Labelled, N>& list, std::string_view value)
    {
        auto it = std::find_if(list.begin(), list.end(), [&](const Labelled& l) { return value == l.value; });
        return it == list.end() ? nullptr : &*it;
    }

    template <std::size_t N> bool listed(const std::array<const char*, N>& list, std::string_view value)
    {
        return std::any_of(list.begin(), list.end(), [&](const char* item) { return value == item; });
    }

    inline std::optional<std::string> nonEmpty(std::string value)
    {
        return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
    }

    inline std::string digitsOf(std::string_view text)
    {
        std::string out;
        for (char c : text)
            if (isDigit(c))
                out += c;
        return out;
    }

    inline std::string lowerAscii(std::string_view text)
    {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }

    std::optional<SchoolYear> currentYear(Reader& reader);
    // Whole percent of 1 to 100 as typed, or none.
    std::optional<std::int64_t> wholePercent(std::string_view typed);
    std::optional<StudentDiscount> discountFromInput(const StudentInput& input);
    // The stored record (its other fields kept) overlaid with what the form holds.
    Student studentFromInput(Student student, const StudentInput& input, const std::string& today);

}

}
