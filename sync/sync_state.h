#pragma once

// The states of the exchange with the school server, with what the connection pill and the settings card
// show for each.

#include "core/vocabulary.h"

namespace moranda {

enum class SyncState { Unconfigured, Offline, Syncing, Online, Error, UpdateRequired };

struct SyncStateInfo {
    SyncState value;
    std::string_view key;
    // The settings card's "État".
    std::string_view label;
    // The pill's text; offline and online ones are followed by what is waiting or when the last exchange was.
    std::string_view pillLabel;
    // The colour of the card's dot and of the pill.
    Tone tone;
};
std::span<const SyncStateInfo> vocabulary(SyncState);

// What the pill and the card show for a state.
const SyncStateInfo& describeSyncState(SyncState state);

}
