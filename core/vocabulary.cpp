/*
 * Supplies the Tone table that parseTerm and storedText search, one row per enum value.
 */
#include "core/vocabulary.h"

#include <array>

namespace moranda {

std::span<const ToneEntry> vocabulary(Tone)
{
    static constexpr std::array<ToneEntry, 5> kTones { {
        { Tone::Neutral, "neutral" },
        { Tone::Info, "info" },
        { Tone::Success, "success" },
        { Tone::Warning, "warning" },
        { Tone::Danger, "danger" },
    } };
    return kTones;
}

}
