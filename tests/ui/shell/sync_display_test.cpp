#include "core/records.h"
#include "sync/sync_engine.h"
#include "ui/settings/sync_state.h"
#include "ui/shell/shell.h"
#include "ui/templates.h"

#include <gtest/gtest.h>

#include <set>

namespace moranda::ui {

// The connection pill of the top bar and the "État" row of the synchronisation settings speak of one state
// with one tone; the pill's text is the short one.
TEST(SyncDisplay, ThePillAndTheSettingsCardShowTheStateAlike)
{
    struct Case {
        const char* what;
        SyncState state;
        bool configured;
        std::int64_t pending;
        const char* pillLabel;
        const char* pillTone;
        const char* cardLabel;
        const char* cardTone;
    };
    const Case cases[] = {
        { "no server", SyncState::Unconfigured, false, 0, "Hors ligne · Données enregistrées sur ce poste", "neutral",
            "Aucun serveur configuré", "neutral" },
        { "offline with changes", SyncState::Offline, true, 2, "Hors ligne · 2 modifications sur ce poste", "neutral",
            "Hors ligne", "neutral" },
        { "offline, nothing waiting", SyncState::Offline, true, 0, "Hors ligne · Données enregistrées sur ce poste",
            "neutral", "Hors ligne", "neutral" },
        { "syncing", SyncState::Syncing, true, 3, "Synchronisation…", "info", "Synchronisation en cours…", "info" },
        { "online", SyncState::Online, true, 0, "En ligne · Synchronisé", "success", "En ligne · synchronisé",
            "success" },
        // The server does not hold every change yet: the pill says what waits on this workstation.
        { "online with changes", SyncState::Online, true, 1, "Hors ligne · 1 modification sur ce poste", "neutral",
            "En ligne · synchronisé", "success" },
        { "error", SyncState::Error, true, 0, "Erreur de synchronisation", "danger", "Erreur de synchronisation",
            "danger" },
        { "update required", SyncState::UpdateRequired, true, 0, "Mise à jour obligatoire", "danger",
            "Mise à jour obligatoire", "danger" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        if (c.configured) {
            device.serverUrl = "https://serveur.exemple.gn";
            device.syncKey = "cle";
        }
        SyncStatus status;
        status.state = c.state;
        status.pending = c.pending;
        const std::int64_t now = 1'767'225'600'000;

        std::string pill = render("shell/sync_pill", syncPillData(status, device, now));
        EXPECT_NE(pill.find(std::string("class=\"sync-pill sync-pill--") + c.pillTone + "\""), std::string::npos) << pill;
        EXPECT_NE(pill.find(std::string("<summary>") + c.pillLabel + "</summary>"), std::string::npos) << pill;

        std::string card = render("settings/sync_state", syncStateFacts(status, device, now));
        EXPECT_NE(card.find(std::string("<span class=\"dot dot--") + c.cardTone + "\" aria-hidden=\"true\"></span> "
                      + c.cardLabel + "</dd>"),
            std::string::npos)
            << card;
    }
}

// Every state has its row: the card and the pill never fall back to an empty label or an unstyled tone.
TEST(SyncDisplay, EveryStateHasALabelAndAToneOfTheStylesheet)
{
    const std::set<std::string> styled { "neutral", "info", "success", "warning", "danger" };
    ASSERT_EQ(vocabulary(SyncState {}).size(), 6u);
    for (const auto& entry : vocabulary(SyncState {})) {
        const auto& shown = describeSyncState(entry.value);
        EXPECT_EQ(parseTerm<SyncState>(entry.key), entry.value);
        EXPECT_FALSE(shown.label.empty()) << entry.key;
        EXPECT_FALSE(shown.pillLabel.empty()) << entry.key;
        EXPECT_TRUE(styled.contains(std::string(storedText(shown.tone)))) << entry.key;
    }
}

}
