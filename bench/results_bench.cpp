// `moranda-bench results`: the results of a school written by `moranda-bench school` for the current period:
// every class, then the largest one, each beside the bare indexed read of the same evaluations and grades, so
// the ratio shows what the computation adds to the reading.

#include "bench/bench.h"

#include "assessment/class_results.h"
#include "core/clock.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "structure/periods.h"
#include "students/students.h"

#include <algorithm>
#include <cstdio>

namespace moranda::bench {

namespace {

    // One class and the term that is current for its cycle today.
    struct ClassPeriod {
        std::string classId;
        std::string termId;
    };

    // The evaluations of the class for the period through [classId+termId], then the four fields of their
    // grades in one read through evaluationId: what the results are computed from, read and nothing more.
    std::size_t readGrades(Reader& reader, const ClassPeriod& pair, std::size_t& evaluations)
    {
        Json ids = Json::array();
        for (const auto& evaluation : reader.whereTuple("evaluations", { "classId", "termId" }, { pair.classId, pair.termId })) {
            // evaluations is only added to, so callers reset it themselves.
            ++evaluations;
            ids.push_back(evaluation.at("id"));
        }
        Query grades { "grades" };
        grades.where.push_back({ "evaluationId", Condition::Op::In, std::move(ids) });
        std::size_t count = 0;
        // Rows are counted, not kept, so the figure stays a pure read.
        reader.scan(grades, { "evaluationId", "studentId", "value", "code" }, [&](const FieldRow&) { ++count; });
        return count;
    }

    void run(const std::string& folder, int rounds)
    {
        SeededSchool seeded(folder);
        auto& store = seeded.store;

        std::vector<ClassPeriod> pairs;
        {
            ReadTx read(store);
            auto terms = findRecords<Term>(read, "yearId", seeded.year.id);
            for (const auto& schoolClass : classesOfYear(read, seeded.year.id)) {
                // Archived classes are skipped, and classes whose cycle has no current term today
                // are left out.
                if (schoolClass.archived.value_or(false))
                    continue;
                if (auto term = currentTerm(termsOfCycle(terms, schoolClass.cycle), seeded.clock.today()))
                    pairs.push_back({ schoolClass.id, term->id });
            }
        }
        if (pairs.empty()) {
            std::fprintf(stderr, "Aucune classe avec une période en cours dans %s.\n", folder.c_str());
            std::exit(1);
        }

        std::size_t evaluations = 0, grades = 0;
        // The counters are reset inside each round, so the printed numbers are one round's totals
        // rather than sums over all rounds.
        double reading = millisecondsPerRound(rounds, [&](int) {
            ReadTx read(store);
            evaluations = grades = 0;
            for (const auto& pair : pairs)
                grades += readGrades(read, pair, evaluations);
        });
        std::size_t students = 0;
        double school = millisecondsPerRound(rounds, [&](int) {
            ReadTx read(store);
            students = 0;
            for (const auto& pair : pairs)
                students += classPeriodResults(read, pair.classId, pair.termId)->students.size();
        });
        std::printf("results.read: %.1f ms pour la lecture indexée des notes de la période (%zu classes, %zu évaluations, %zu notes)\n",
            reading, pairs.size(), evaluations, grades);
        std::printf("results.school: %.1f ms pour les résultats de toute l'école (%zu classes, %zu élèves), %.1f fois la lecture seule\n",
            school, pairs.size(), students, reading > 0 ? school / reading : 0.0);

        std::size_t classSize = 0, largest = 0;
        {
            ReadTx read(store);
            // Largest class by roster size. On a tie the earlier class stays, and if every roster
            // is empty, index 0 is used.
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                auto size = classRoster(read, pairs[i].classId).size();
                if (size > classSize) {
                    classSize = size;
                    largest = i;
                }
            }
        }
        std::size_t classEvaluations = 0, classGrades = 0;
        // Ten times the rounds for the single class, whose times are small.
        double classReading = millisecondsPerRound(rounds * 10, [&](int) {
            ReadTx read(store);
            classEvaluations = 0;
            classGrades = readGrades(read, pairs[largest], classEvaluations);
        });
        double oneClass = millisecondsPerRound(rounds * 10, [&](int) {
            ReadTx read(store);
            classPeriodResults(read, pairs[largest].classId, pairs[largest].termId);
        });
        std::printf("results.class.read: %.2f ms pour la lecture indexée des notes d'une classe (%zu évaluations, %zu notes)\n",
            classReading, classEvaluations, classGrades);
        std::printf("results.class: %.2f ms pour les résultats d'une classe (%zu élèves), %.1f fois la lecture seule\n", oneClass,
            classSize, classReading > 0 ? oneClass / classReading : 0.0);
    }

}

void addResultsBench(CLI::App& app)
{
    auto* command = app.add_subcommand("results", "Résultats de la période : toute l'école, une classe, et la lecture seule des notes");
    auto folder = std::make_shared<std::string>();
    auto rounds = std::make_shared<int>(10);
    command->add_option("--data-dir", *folder, "Dossier d'une école écrite par « moranda-bench school »")->required();
    command->add_option("--rounds", *rounds, "Nombre de répétitions de chaque mesure");
    // Values of --rounds below 1 are raised to 1.
    command->callback([folder, rounds] { run(*folder, std::max(1, *rounds)); });
}

}
