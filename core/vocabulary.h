#pragma once

// Closed vocabularies: each is an `enum class` with one table giving, for every value, the text it is stored
// and sent under. The table is found through `vocabulary(E{})`, declared beside the enum; `parseTerm` and
// `storedText` read it both ways, and `Coded<E>` is the field type of a record that holds such a value.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace moranda {

// The one set of colours a state can take on screen; its CSS name ends the class of a badge, a toast, a
// strip, a dot or the synchronisation pill (`badge--success`, `dot--danger`).
enum class Tone { Neutral, Info, Success, Warning, Danger };

struct ToneEntry {
    Tone value;
    std::string_view key;
};
std::span<const ToneEntry> vocabulary(Tone);

// The value whose stored text is `text`, none when the text is not one of the table.
template <class E> std::optional<E> parseTerm(std::string_view text)
{
    for (const auto& entry : vocabulary(E {}))
        if (entry.key == text)
            return entry.value;
    return std::nullopt;
}

// The row of the table for a value; every value has one.
template <class E> const auto& termEntry(E value)
{
    for (const auto& entry : vocabulary(E {}))
        if (entry.value == value)
            return entry;
    return vocabulary(E {}).front();
}

template <class E> std::string_view storedText(E value) { return termEntry(value).key; }

// A vocabulary field as a record stores it. A known text reads as its value; a text this version does not
// know (a newer workstation's role, a damaged row) is kept as it is, equals no value of the enum and is
// written back unchanged.
template <class E> class Coded {
public:
    // No value yet: the empty text, as a record without the field reads.
    Coded() = default;
    Coded(E value)
        : m_value(value)
        , m_text(storedText(value))
    {
    }
    static Coded fromText(std::string_view text)
    {
        Coded coded;
        coded.m_value = parseTerm<E>(text);
        coded.m_text = std::string(text);
        return coded;
    }

    std::optional<E> known() const { return m_value; }
    const std::string& text() const { return m_text; }
    bool operator==(E value) const { return m_value == value; }
    bool operator==(const Coded& other) const { return m_text == other.m_text; }

private:
    std::optional<E> m_value;
    std::string m_text;
};

// Stored and sent as its text; generic over the JSON type so that this header stays free of the JSON library.
template <class J, class E> void to_json(J& out, const Coded<E>& coded) { out = coded.text(); }
template <class J, class E> void from_json(const J& in, Coded<E>& coded)
{
    coded = Coded<E>::fromText(in.template get<std::string>());
}

}
