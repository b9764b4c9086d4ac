/*
 * Builds the synchronisation state region from two parts. The first is the status facts:
 * configured, busy, label, pending count, last sync, error and the progress of the first download.
 * The second is the list of stored conflicts, each shown as the fields where this workstation's
 * version and the other one differ. Conflicts on marks also get a title naming student, subject
 * and evaluation, plus a one-line grade for each side. postConflictChoice applies the user's
 * choice through resolveConflict, then refreshes the counters and asks for a new synchronisation
 * run.
 */
#include "ui/settings/sync_state.h"

#include "assessment/grades.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/device.h"
#include "core/format.h"
#include "core/history.h"
#include "core/store.h"
#include "core/typed.h"
#include "students/students.h"
#include "sync/server_client.h"
#include "sync/sync_engine.h"

namespace moranda::ui {

namespace {

    // Groups the digits of a count with a space separator.
    std::string thousands(std::int64_t n) { return fmt::groupInteger(static_cast<double>(n), " "); }

    Json storedSide(const Json& conflict, const char* side)
    {
        // Each side is stored as JSON text. A missing side defaults to "null", and unparsable text
        // is discarded into null, so both read as a record that no longer exists.
        auto text = conflict.value(side, std::string("null"));
        auto parsed = Json::parse(text, nullptr, false);
        return parsed.is_discarded() ? Json() : parsed;
    }

    // Each side of a conflict as the history shows a change: the fields whose values differ, with their French
    // labels and readable values; a side where the record no longer exists says so.
    Json conflictSides(Reader& reader, const Json& conflict)
    {
        Json local = storedSide(conflict, "local"), remote = storedSide(conflict, "remote");
        Json sides = { { "local", Json::array() }, { "remote", Json::array() } };
        // The deleted flags are set only when at least one side is not an object.
        if (!local.is_object() || !remote.is_object()) {
            sides["localDeleted"] = !local.is_object();
            sides["remoteDeleted"] = !remote.is_object();
        }
        // Collects the union of field names in first-seen order, local fields first.
        std::vector<std::string> fields;
        for (const Json* side : { &local, &remote }) {
            if (!side->is_object())
                continue;
            for (const auto& [field, value] : side->items()) {
                if (std::find(fields.begin(), fields.end(), field) == fields.end())
                    fields.push_back(field);
            }
        }
        auto valueOf = [](const Json& record, const std::string& field) {
            return record.is_object() && record.contains(field) ? record[field] : Json();
        };
        auto table = conflict.value("table", "");
        for (const auto& field : fields) {
            Json mine = valueOf(local, field), theirs = valueOf(remote, field);
            // Fields with equal values are skipped. A field that displayField cannot show on
            // either side is left out of both, so the two lists stay aligned; a deleted side gets
            // no entries.
            if (mine == theirs)
                continue;
            auto shownMine = displayField(reader, table, field, mine);
            auto shownTheirs = displayField(reader, table, field, theirs);
            if (!shownMine || !shownTheirs)
                continue;
            if (local.is_object())
                sides["local"].push_back({ { "label", shownMine->label }, { "value", shownMine->value } });
            if (remote.is_object())
                sides["remote"].push_back({ { "label", shownTheirs->label }, { "value", shownTheirs->value } });
        }
        return sides;
    }

    // One side of a conflict on a mark: the grade as the entry screen writes it, then who wrote it and when.
    std::string gradeSide(Reader& reader, const Json& side)
    {
        // A deleted or unparsable side reads "supprimée".
        if (!side.is_object())
            return "supprimée";
        Grade grade = side.get<Grade>();
        // A grade code's label is preferred, then the numeric mark, else a dash.
        std::string text = grade.code ? gradeCodeLabel(*grade.code) : grade.value ? fmt::mark(*grade.value) : std::string(fmt::kDash);
        auto user = getRecord<User>(reader, grade.meta.updatedBy);
        std::string author = user ? fmt::formalName(user->civility, user->lastName) : std::string("inconnu");
        return text + " (" + author + ", " + fmt::dateTime(grade.meta.updatedAt) + ")";
    }

    // "{student} — {subject} · {evaluation label}" for a conflict on a mark.
    std::string gradeTitle(Reader& reader, const Json& local, const Json& remote, const std::string& key)
    {
        const Json& known = local.is_object() ? local : remote;
        // When both sides are gone, the ids come from the key, read as evaluation id before the
        // first colon and student id after it. For example, key "E1:S9" gives evaluation "E1" and
        // student "S9".
        std::string evaluationId = known.is_object() ? known.value("evaluationId", "") : key.substr(0, key.find(':'));
        std::string studentId = known.is_object() ? known.value("studentId", "") : key.substr(key.find(':') + 1);
        auto student = getRecord<Student>(reader, studentId);
        auto evaluation = getRecord<Evaluation>(reader, evaluationId);
        auto subject = evaluation ? getRecord<Subject>(reader, evaluation->subjectId) : std::nullopt;
        // Missing records fall back to "Élève", "Matière" and an empty evaluation label.
        return (student ? displayName(*student) : std::string("Élève")) + " — " + (subject ? subject->name : std::string("Matière"))
            + " · " + (evaluation ? evaluation->label : std::string());
    }

}

std::pair<std::string, std::string> gradeConflictSides(Reader& reader, const Json& conflict)
{
    return { gradeSide(reader, storedSide(conflict, "local")), gradeSide(reader, storedSide(conflict, "remote")) };
}

Json syncStateFacts(const SyncStatus& status, const Device& device, std::int64_t nowMs)
{
    // The engine's last-sync time is preferred; the one stored on the device is the fallback.
    auto lastSyncAt = status.lastSyncAt ? status.lastSyncAt : device.lastSyncAt;
    const auto& state = describeSyncState(status.state);
    bool syncing = status.state == SyncState::Syncing;
    Json data = { { "configured", syncConfigured(device) }, { "busy", syncing }, { "label", state.label },
        { "tone", storedText(state.tone) }, { "pending", thousands(status.pending) },
        { "last", lastSyncAt ? fmt::relative(*lastSyncAt, nowMs) + " (" + fmt::dateTime(*lastSyncAt) + ")" : "Jamais" } };
    // No error is shown in the UpdateRequired state. Otherwise the engine's error is preferred
    // over the device's stored one.
    if (status.state != SyncState::UpdateRequired && (status.error || device.lastSyncError))
        data["error"] = status.error.value_or(device.lastSyncError.value_or(""));
    // Progress reads like "1 200 / 5 000 éléments reçus". "slow" holds only while syncing.
    if (status.initial) {
        data["initial"] = thousands(status.initial->done) + " / " + thousands(status.initial->total) + " éléments reçus";
        data["slow"] = status.slow && syncing;
    }
    return data;
}

Json syncStateData(Exchange& exchange)
{
    auto& app = exchange.app;
    auto status = app.sync().status();
    Device device = getDevice(app.store());
    ReadTx reader(app.store());
    std::vector<Json> conflicts = reader.all("conflicts");
    // The engine's pending figure is replaced by the outbox count, read in the same transaction as
    // the conflicts.
    status.pending = reader.count("outbox");
    Json data = syncStateFacts(status, device, app.clock().realNowMs());
    data["live"] = liveRegion(exchange.request, "etat-synchronisation", { kSyncStatusEvent, "conflicts" });

    Json rows = Json::array();
    const auto& actor = exchange.context().actor;
    for (const auto& conflict : conflicts) {
        Json row = conflictSides(reader, conflict);
        row["id"] = conflict.value("id", "");
        // A generic "table · key" title, replaced for conflicts on marks.
        row["title"] = conflict.value("table", "") + " · " + conflict.value("key", "");
        if (conflict.value("table", "") == Grade::kTable) {
            Json local = storedSide(conflict, "local"), remote = storedSide(conflict, "remote");
            row["grade"] = true;
            row["title"] = gradeTitle(reader, local, remote, conflict.value("key", ""));
            auto [mine, theirs] = gradeConflictSides(reader, conflict);
            row["localGrade"] = mine;
            row["remoteGrade"] = theirs;
        }
        // Whether this user may settle the conflict is decided per row by mayResolveConflict for
        // the current actor.
        row["canResolve"] = mayResolveConflict(reader, actor, conflict);
        rows.push_back(row);
    }
    auto count = static_cast<std::int64_t>(conflicts.size());
    data["hasConflicts"] = count > 0;
    data["conflictCount"] = std::to_string(count);
    // A count of 1 takes the singular. Any other count, zero included, reads "N données ont été
    // modifiées".
    data["conflictText"] = (count == 1 ? "1 donnée a été modifiée" : std::to_string(count) + " données ont été modifiées")
        + std::string(" sur un autre poste pendant que celui-ci était hors ligne. Choisissez la valeur à conserver.");
    data["conflicts"] = rows;
    return data;
}

namespace {

Response syncStateRegion(Exchange& exchange)
{
    return exchange.fragment("settings/sync_state", syncStateData(exchange));
}

// Grade entry offers the same choice to teachers: who may settle which conflict is the engine's rule.
Response postConflictChoice(Exchange& exchange)
{
    auto choice = exchange.request.formValue("choix");
    // Any value other than "local" or "remote" is refused with UserError before anything changes.
    if (choice != "local" && choice != "remote")
        throw UserError("Choisissez la version à conserver.");
    auto context = exchange.context();
    resolveConflict(context, exchange.request.formValue("conflit"), choice);
    // The counters are refreshed and a run is requested right after resolving, so the kept version
    // goes out at once.
    exchange.app.sync().refreshCounters();
    exchange.app.sync().requestRun();
    exchange.notify(choice == "local" ? "Version de ce poste conservée." : "Version de l’autre poste conservée.", Tone::Success);
    Response response;
    // Answers 204 with no body; the only feedback is the success notice.
    response.status = 204;
    return response;
}

}

void addSyncStateRoutes(Router& router)
{
    // Reading the state needs settings.view, while the conflict choice is open to every user.
    router.get("/parametres/synchronisation/etat", { "settings.view" }, syncStateRegion);
    router.post("/parametres/synchronisation/conflits", kEveryUser, postConflictChoice);
}

}
