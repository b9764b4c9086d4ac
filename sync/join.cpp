/*
 * Checks the join form, binds the device for a first download and judges what that download
 * brought. joinProblems reports each field, joinAddress gives the stored address, and
 * bindForJoining writes the device with a zero pull cursor and initialSyncPending set. After the
 * run, finishJoining reads the downloaded identity name and user count; it records the school and
 * clears the pending flag only when both are present.
 */
#include "sync/join.h"

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/key_values.h"
#include "core/schools.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "sync/server_client.h"
#include "sync/sync_engine.h"

namespace moranda {

std::string joinAddress(const JoinInput& input)
{
    std::string url = text::trim(input.url);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::vector<std::pair<std::string, std::string>> joinProblems(const JoinInput& input)
{
    std::vector<std::pair<std::string, std::string>> problems;
    std::string url = joinAddress(input);
    // Only the first 8 characters are folded, enough for either scheme in any case; rest keeps the
    // original case of url.
    auto lower = text::fold(url.substr(0, 8));
    std::string rest = lower.starts_with("https://") ? url.substr(8) : lower.starts_with("http://") ? url.substr(7) : "";
    bool complete = !rest.empty() && rest.find_first_not_of(" \t\r\n/") != std::string::npos
        && rest.find_first_of(" \t\r\n") == std::string::npos;
    if (!complete)
        problems.push_back({ "url", "Saisissez l’adresse complète du serveur, ex : " + std::string(serviceAddress()) + "." });
    else if (auto unsafe = serverAddressProblem(url))
        problems.push_back({ "url", *unsafe });
    if (!isSchoolKey(input.key))
        problems.push_back({ "key", "La clé de l’établissement comporte au moins 8 caractères." });
    if (text::trim(input.posteName).empty())
        problems.push_back({ "posteName", "Indiquez le nom de ce poste." });
    if (!isPosteCode(input.posteCode))
        problems.push_back({ "posteCode", "De 1 à 4 lettres ou chiffres, sans espace (ex. P1, D1)." });
    return problems;
}

void bindForJoining(Store& store, const JoinInput& input)
{
    // pullCursor 0 makes the download start from nothing; initialUploadDone true leaves nothing of
    // the workstation's own to send; the nulls clear the demo state and the last sync result.
    updateDevice(store,
        { { "serverUrl", joinAddress(input) }, { "syncKey", input.key }, { "posteName", text::trim(input.posteName) },
            { "posteCode", input.posteCode }, { "pullCursor", 0 }, { "initialUploadDone", true },
            { "initialSyncPending", true }, { "initialPull", nullptr }, { "demoDate", nullptr }, { "isDemo", nullptr },
            { "lastSyncAt", nullptr }, { "lastSyncError", nullptr } });
}

JoinOutcome finishJoining(Store& store, KeyValues& localEntries, const SyncStatus& status)
{
    // A failed run returns before any write, so initialSyncPending stays set.
    if (status.state != SyncState::Online)
        return { std::nullopt,
            status.error.value_or("Le serveur est injoignable. Vérifiez la connexion au réseau de l’établissement.") };
    std::string name;
    std::int64_t users = 0;
    {
        // The block closes the read transaction before the writes below.
        ReadTx reader(store);
        name = text::trim(readSettings<IdentitySettings>(reader).name);
        users = reader.count("users");
    }
    // Zero users or a blank name is read as no school data for this key, and the join stays
    // pending.
    if (users == 0 || name.empty())
        return { std::nullopt,
            "Aucune donnée d’établissement n’a été trouvée sur ce serveur pour cette clé. Vérifiez la clé de "
            "l’établissement." };
    recordSchool(localEntries, activeSchoolKey(localEntries), name, store.clock().realNowMs());
    // Cleared only after the school is recorded.
    updateDevice(store, { { "initialSyncPending", false } });
    return { name, {} };
}

}
