// The fees of the seeded school, and `moranda-bench finance`: every student's account position for the year,
// and one student's, on a school written by `moranda-bench school`.

#include "bench/bench.h"

#include "core/clock.h"
#include "core/store.h"
#include "core/typed.h"
#include "finance/account_position.h"
#include "finance/fee_schedules.h"
#include "structure/classes.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

namespace moranda::bench {

namespace {

    // The yearly fees by cycle, in francs: what a private school of Conakry asks.
    std::int64_t yearlyFees(const std::string& cycle)
    {
        // The map is built on the first call. A cycle not in it is charged 1,500,000.
        static const std::map<std::string, std::int64_t> fees { { "maternelle", 900000 }, { "primaire", 1200000 },
            { "college", 1800000 }, { "lycee", 2400000 } };
        auto found = fees.find(cycle);
        return found == fees.end() ? 1500000 : found->second;
    }

    std::optional<Actor> memberOfRole(Reader& reader, const std::string& role)
    {
        // Returns the first user with the role, so the loop body runs at most once. If there is
        // none, it returns nullopt.
        for (const auto& user : findRecords<User>(reader, "role", role))
            return Actor { user.id, user.firstName + " " + user.lastName, role };
        return std::nullopt;
    }

}

// The accountant sets the fees of every class in one save: the primary classes pay by month, the others in
// three instalments. The students' discounts come with their records.
void addFees(Store& store)
{
    std::optional<Actor> accountant;
    std::optional<SchoolYear> year;
    std::vector<SchoolClass> classes;
    {
        // The read transaction is scoped to this block so that it is released before the write
        // below.
        ReadTx read(store);
        accountant = memberOfRole(read, "comptable");
        auto years = findRecords<SchoolYear>(read, "current", true);
        // Without a current year or an accountant, no fees are set and the function returns
        // without a message.
        if (years.empty() || !accountant)
            return;
        year = years.front();
        classes = classesOfYear(read, year->id);
    }
    auto today = store.clock().today();
    std::map<std::string, std::vector<FeeTranche>> working;
    std::size_t trancheNumber = 0;
    for (const auto& schoolClass : classes) {
        // Each class starts from a single Total tranche holding its cycle's yearly fee, dated at
        // the start of the year, which the next call splits.
        std::vector<FeeTranche> total { { std::nullopt, "Total", yearlyFees(schoolClass.cycle), year->startDate, Json() } };
        auto tranches = schoolClass.cycle == "primaire" ? payByMonth(total, year->startDate, today)
                                                        : backToThreeTranches(total, year->startDate, today);
        for (auto& tranche : tranches)
            tranche.id = "seed-tr-" + std::to_string(trancheNumber++);
        working.emplace(schoolClass.id, std::move(tranches));
    }
    Context byAccountant { store, *accountant };
    // Saves the schedules of every class in one call, as the accountant.
    saveFeeSchedules(byAccountant, year->id, working);
}

namespace {

    // Times `rounds` runs of step in milliseconds and returns the median, so one slow round does
    // not move the figure.
    double medianMilliseconds(int rounds, const std::function<void()>& step)
    {
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            auto start = std::chrono::steady_clock::now();
            step();
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return median(times);
    }

    void run(const std::string& folder, int rounds)
    {
        SeededSchool school(folder);
        Store& store = school.store;
        auto today = school.clock.today();

        std::vector<YearPositionRow> rows;
        double whole = medianMilliseconds(rounds, [&] {
            // Opening the transaction happens inside the timed step, so its cost is included.
            ReadTx read(store);
            rows = yearPositions(read, school.year.id, today);
        });
        std::size_t withPosition = 0, discounted = 0;
        std::int64_t remaining = 0;
        std::string someone;
        for (const auto& row : rows)
            if (row.position) {
                ++withPosition;
                remaining += row.position->remaining;
                if (row.position->discount)
                    discounted++;
                // Picks the first student with a discount, so that the single-student timing goes
                // through a discounted position. Failing that, it takes the first row.
                if (someone.empty() && row.position->discount)
                    someone = row.student.id;
            }
        if (someone.empty() && !rows.empty())
            someone = rows.front().student.id;
        std::printf("finance.yearPositions: %.1f ms pour les positions de %zu élèves (%zu avec échéancier, %zu avec "
                    "réduction, reste total %lld GNF)\n",
            whole, rows.size(), withPosition, discounted, static_cast<long long>(remaining));
        // With no rows there is no student to time, and the second measurement is skipped.
        if (someone.empty())
            return;
        // Twenty times as many rounds as above, for a steadier median on this shorter step.
        double one = medianMilliseconds(rounds * 20, [&] {
            ReadTx read(store);
            studentPosition(read, someone, school.year.id, today);
        });
        std::printf("finance.studentPosition: %.3f ms pour la position d'un élève\n", one);
    }

}

void addFinanceBench(CLI::App& app)
{
    auto* command = app.add_subcommand("finance", "Positions des élèves d'une école écrite par « school »");
    auto folder = std::make_shared<std::string>();
    auto rounds = std::make_shared<int>(15);
    command->add_option("--data-dir", *folder, "Dossier des données")->required();
    command->add_option("--rounds", *rounds, "Nombre de mesures (médiane)");
    command->callback([folder, rounds] { run(*folder, *rounds); });
}

}
