#pragma once

// The exchange of changes with the school server. The write path queues every local change in the outbox;
// a run pushes the outbox in batches, applies the server's verdict on each change, then pulls the rows
// changed elsewhere since the stored cursor and writes them through the store's lower entry (their metadata
// kept, nothing queued again). Rows on which the server found a conflict wait in `conflicts` until a person
// chooses which version to keep. Runs start by themselves: at start, every 15 s, 800 ms after a burst of
// local writes, and whenever the server's watch says that something changed.

#include "core/json.h"
#include "core/write_path.h"
#include "sync/server_client.h"
#include "sync/sync_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace moranda {

class Reader;
class Store;
struct Device;

struct InitialProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
};

// What the connection pill and the synchronisation screen show.
struct SyncStatus {
    SyncState state = SyncState::Unconfigured;
    std::int64_t pending = 0;
    std::int64_t conflicts = 0;
    std::optional<std::string> lastSyncAt;
    std::optional<std::string> error;
    std::optional<std::string> minVersion;
    // The link is slow during the current run.
    bool slow = false;
    // Progress of a first full download.
    std::optional<InitialProgress> initial;
};

// One outbox entry as it leaves in a push: the entry's `at` tells, when the answer comes, whether the row was
// changed again meanwhile.
struct OutgoingChange {
    std::string table;
    std::string key;
    std::string at;
    Json change;
};
using Batch = std::vector<OutgoingChange>;

// Entries larger than this never leave the workstation; batches stay under the second figure unless they
// hold one entry between the two.
inline constexpr std::size_t kMaxEntryWeight = 4'194'304;
inline constexpr std::size_t kMaxBatchWeight = 2'097'152;

// The next entries to send: the school's identity first, then the others in the order they were queued; rows
// waiting for a conflict to be settled are held back.
std::vector<Json> pickOutbox(Reader& reader, std::size_t limit = 1000);
// The picked entries as push batches, each row read as it is now.
std::vector<Batch> buildBatches(Reader& reader, const std::vector<Json>& entries);
// Queues every row of every synchronised table once, for a server that holds nothing yet.
void queueInitialUpload(Store& store);
// Applies the server's verdict on a pushed batch, in one transaction.
void applyPushAnswer(Store& store, const Batch& batch, const Json& answer);
// Writes the rows of a pulled page, skipping those with a change or a conflict waiting here; returns how
// many were written.
std::size_t applyPulledRows(Store& store, const Json& changes);
// The device fields a pulled page changes with the messaging state the server reports (`smsCredit`, `sms`,
// `channels`): what is reported and differs from what the device holds; an empty object when nothing does.
Json messagingStatePatch(const Device& device, const Json& answer);

// Whether the person may choose the version to keep of this conflict record.
bool mayResolveConflict(Reader& reader, const Actor& actor, const Json& conflict);
// Keeps the server's version ("remote") or this workstation's ("local", sent again on top of the server's).
void resolveConflict(Context& ctx, const std::string& id, const std::string& choice);

struct SyncTimings {
    std::chrono::milliseconds period { 15'000 };
    std::chrono::milliseconds burst { 800 };
    std::chrono::milliseconds watchIdle { 5'000 };
    std::chrono::milliseconds watchBackoffMax { 120'000 };
    // A pull that found the server unreachable tries again after this pause times the tries so far.
    std::chrono::milliseconds pullRetryPause { 2'000 };
};

class SyncEngine {
public:
    explicit SyncEngine(Store& store, SyncTimings timings = {}, SyncTransport& transport = httpTransport());
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Installs the triggers: a run now, every period, after bursts of local writes, and the watch loop.
    void start();
    // Ends the triggers and waits for the run in progress.
    void stop();

    SyncStatus status() const;
    using Observer = std::function<void(const SyncStatus&)>;
    // Observers are called on the engine's threads after every change of the status.
    std::function<void()> onStatus(Observer observer);

    // Asks for a run as soon as possible (the run in progress, if any, is followed by a new one).
    void requestRun();
    // Runs now on the calling thread, or waits for the run in progress and then runs; returns the status
    // after the run. Only one run happens at a time.
    SyncStatus runNow();
    // Counts the outbox and the conflicts again and publishes them.
    void refreshCounters();
    // How many runs have ended since the engine was made: a caller who asked for a run knows it is over
    // once the number has passed the one it read when asking.
    std::uint64_t completedRuns() const { return m_completedRuns.load(); }

private:
    void loop();
    void watchLoop();
    void run();
    void push();
    void pull();
    void publish(const std::function<void(SyncStatus&)>& change);
    bool sleepFor(std::chrono::milliseconds delay);

    Store& m_store;
    SyncTimings m_timings;
    SyncTransport& m_transport;
    std::function<void()> m_unsubscribe;

    mutable std::mutex m_statusMutex;
    SyncStatus m_status;
    std::mutex m_observersMutex;
    std::map<int, Observer> m_observers;
    int m_nextObserver = 0;

    // One run at a time, whoever asks.
    std::mutex m_runMutex;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_runRequested = false;
    bool m_countersStale = false;
    std::optional<std::chrono::steady_clock::time_point> m_burstDeadline;
    std::atomic<bool> m_stopping { false };
    std::atomic<std::uint64_t> m_completedRuns { 0 };
    std::thread m_loop;
    std::thread m_watch;
};

}
