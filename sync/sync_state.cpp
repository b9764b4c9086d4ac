/*
 * Holds the fixed table of the six exchange states, each with its key, card label, pill label and
 * tone, and answers one state's description from it.
 */
#include "sync/sync_state.h"

#include <array>

namespace moranda {

std::span<const SyncStateInfo> vocabulary(SyncState)
{
    // Rows follow the enum's declaration order; the table is static, so the span returned below
    // stays valid for the whole program.
    static constexpr std::array<SyncStateInfo, 6> kStates { {
        { SyncState::Unconfigured, "unconfigured", "Aucun serveur configuré", "Hors ligne", Tone::Neutral },
        { SyncState::Offline, "offline", "Hors ligne", "Hors ligne", Tone::Neutral },
        { SyncState::Syncing, "syncing", "Synchronisation en cours…", "Synchronisation…", Tone::Info },
        { SyncState::Online, "online", "En ligne · synchronisé", "En ligne · Synchronisé", Tone::Success },
        { SyncState::Error, "error", "Erreur de synchronisation", "Erreur de synchronisation", Tone::Danger },
        { SyncState::UpdateRequired, "update_required", "Mise à jour obligatoire", "Mise à jour obligatoire",
            Tone::Danger },
    } };
    return kStates;
}

const SyncStateInfo& describeSyncState(SyncState state) { return termEntry(state); }

}
