// `moranda-bench students`: the student list of the school office on a school written by `moranda-bench
// school`: reading the rows, filtering with the option counts, sorting, and one class roster.

#include "bench/bench.h"

#include "core/store.h"
#include "core/typed.h"
#include "students/student_list.h"
#include "students/students.h"

#include <cstdio>

namespace moranda::bench {

namespace {

    // The school is opened from a folder written beforehand. Each measurement repeats its work
    // rounds times and prints the time of one round, in milliseconds.
    void run(const std::string& folder, int rounds)
    {
        SeededSchool school(folder);
        auto& store = school.store;
        const auto& yearId = school.year.id;
        Actor director { "bench", "M. Bench", "directeur" };

        std::vector<StudentRow> rows;
        // rows keeps the result of the last round and is the input of every filter, sort and
        // roster measure below.
        double reading = millisecondsPerRound(rounds, [&](int) {
            ReadTx read(store);
            rows = studentRows(read, director, yearId);
        });
        std::printf("students.rows: %.1f ms pour lire les %zu lignes de l'année (classes proposées, élèves, noms)\n",
            reading, rows.size());

        struct Filtering {
            const char* what;
            StudentFilters filters;
        };
        // Four cases: no filter, two text searches and one search combined with a sex filter. Each
        // is run against the same rows.
        const Filtering filterings[] = {
            { "sans filtre", {} },
            { "recherche « mamadu dialo »", { .query = "mamadu dialo" } },
            { "recherche d'un numéro « 622 4 »", { .query = "622 4" } },
            { "filles avec recherche « fatoumata »", { .query = "fatoumata", .sex = "F" } },
        };
        for (const auto& filtering : filterings) {
            std::size_t kept = 0, classes = 0;
            double elapsed = millisecondsPerRound(rounds, [&](int) {
                // Each round computes both the option counts and the filtered rows, so the printed
                // time covers both.
                classes = filterCounts(rows, filtering.filters).classes.size();
                kept = filterRows(rows, filtering.filters).size();
            });
            std::printf("students.filter: %.1f ms pour filtrer et compter les options (%s : %zu lignes, %zu classes)\n",
                elapsed, filtering.what, kept, classes);
        }

        for (const char* key : { "eleve", "classe", "matricule" }) {
            double sorting = millisecondsPerRound(rounds, [&](int) {
                // Every round sorts a fresh copy, so each round starts from the same unsorted
                // order; copying the rows is included in the time.
                auto copy = rows;
                sortRows(copy, key, false);
            });
            std::printf("students.sort: %.1f ms pour trier %zu lignes par %s\n", sorting, rows.size(), key);
        }

        // The roster is read for the class of the first row, and only when the year has at least
        // one row.
        if (!rows.empty()) {
            std::size_t size = 0;
            double roster = millisecondsPerRound(rounds, [&](int) {
                ReadTx read(store);
                size = classRoster(read, rows.front().student.classId).size();
            });
            std::printf("students.roster: %.1f ms pour la liste d'une classe (%zu élèves)\n", roster, size);
        }
    }

}

void addStudentsBench(CLI::App& app)
{
    auto* command = app.add_subcommand("students", "Liste des élèves : lecture, filtres et comptes, tri");
    auto folder = std::make_shared<std::string>();
    // 20 repetitions unless --rounds is given.
    auto rounds = std::make_shared<int>(20);
    // --data-dir is required; the command does not run without it.
    command->add_option("--data-dir", *folder, "Dossier d'une école écrite par « moranda-bench school »")->required();
    command->add_option("--rounds", *rounds, "Nombre de répétitions de chaque mesure");
    // A zero or negative --rounds runs once, since max(1, …) raises it to 1.
    command->callback([folder, rounds] { run(*folder, std::max(1, *rounds)); });
}

}
