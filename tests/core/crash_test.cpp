/*
 * Kills a writing child process at random moments and checks what it leaves in the database file.
 * Every id the child reported after saveRecord returned must be readable, SQLite's integrity check
 * must pass, and each stored student must have exactly one audit entry and one row in each of
 * outbox and _outbox. All twenty rounds share one file, so records pile up and each round checks
 * again everything written before it. The child sends its reports through a pipe that the parent
 * drains after the kill.
 */
#include "core/sqlite.h"
#include "core/store.h"
#include "core/write_path.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace moranda;

namespace {

// The child writes students one by one, each with its audit entry, and reports every id once the store says
// it is committed.
[[noreturn]] void writeUntilKilled(const std::string& path, int reportFd, int round)
{
    support::FixedClock real;
    AppClock clock(real);
    support::SeededRandom random(static_cast<std::uint32_t>(round) + 1000);
    Store store(path, clock, random);
    Context ctx { store, Actor { "u1", "M. Diallo", "directeur" } };
    for (int i = 0;; ++i) {
        std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
        // The notes length cycles through 0, 300, … 1800 characters (i % 7 × 300), so the records
        // vary in size.
        saveRecord(ctx, "students", Json { { "id", id }, { "lastName", "BAH" }, { "notes", std::string(i % 7 * 300, 'n') } },
            { { "student.create", "student", id, "Élève inscrit" } });
        // An id is reported only after saveRecord has returned. A kill between the save and the
        // write leaves a committed record that was never reported, which the checks allow.
        std::string line = id + "\n";
        // If the pipe write fails, the child exits with code 3 instead of dying by signal, and the
        // parent's WIFSIGNALED check then fails the round.
        if (write(reportFd, line.data(), line.size()) < 0)
            _exit(3);
    }
}

}

TEST(CrashSafety, KilledWritersLoseNothingTheyReportedAndLeaveNothingHalfWritten)
{
    support::TempFolder folder;
    std::string path = (folder.path() / "moranda-default.sqlite").string();
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(20261215);
    std::set<std::string> reported;
    for (int round = 0; round < 20; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // writeUntilKilled never returns, so the child never reaches the parent's code below.
        if (pid == 0) {
            close(fds[0]);
            writeUntilKilled(path, fds[1], round);
        }
        // The parent closes its copy of the write end, so read reports end of file once the dead
        // child's copy is gone.
        close(fds[1]);
        // The writer runs for 20 to 169 ms before it is killed.
        usleep(20000 + rng() % 150000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;
        std::string buffer;
        char chunk[4096];
        ssize_t n;
        // Each id line is far shorter than PIPE_BUF, so every write reaches the pipe whole and the
        // last line is never cut short.
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
            buffer.append(chunk, static_cast<std::size_t>(n));
        close(fds[0]);
        std::istringstream lines(buffer);
        for (std::string id; std::getline(lines, id);)
            reported.insert(id);

        support::FixedClock real;
        AppClock clock(real);
        support::SeededRandom random;
        Store store(path, clock, random);
        {
            // A separate raw connection runs the check; integrity_check returns the single row
            // "ok" when it finds nothing wrong.
            sql::Database check(path, sql::Database::Mode::ReadWrite);
            auto st = check.prepare("PRAGMA integrity_check");
            ASSERT_TRUE(st.step());
            ASSERT_EQ(st.text(0), "ok") << "round " << round;
        }
        ReadTx read(store);
        for (const auto& id : reported)
            ASSERT_TRUE(read.get("students", id).has_value()) << id << " was reported committed";
        for (const auto& student : read.all("students")) {
            std::string id = student["id"];
            // Exactly one match for each student shows that the record, its audit entry and both
            // outbox rows were committed together or not at all.
            ASSERT_EQ(read.where("audit", "entityId", id).size(), 1u) << id;
            ASSERT_EQ(read.whereTuple("outbox", { "table", "key" }, { "students", id }).size(), 1u) << id;
            ASSERT_EQ(read.whereTuple("_outbox", { "table", "pk" }, { "students", id }).size(), 1u) << id;
        }
    }
    // Taken over all twenty rounds, not per round.
    EXPECT_GT(reported.size(), 20u) << "the writers should have committed some records";
}
