// `moranda-bench results`: the results of a school written by `moranda-bench school` for the current period:
// every class, then the largest one, each beside the bare indexed read of the same evaluations and grades, so
// the ratio shows what the computation adds to the reading.

#include "bench/bench.h"

#include "assessment/class_results.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/data_folder.h"
#include "core/key_values.h"
#include "core/random.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "structure/periods.h"
#include "students/students.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

namespace moranda::bench {

namespace {

    double millisecondsPerRound(int rounds, const std::function<void()>& step)
    {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            step();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
    }

    struct ClassPeriod {
        std::string classId;
        std::string termId;
    };

    // The evaluations of the class for the period through [classId+termId], and their grades through
    // evaluationId: the documents the results are computed from, read and nothing more.
    std::size_t readGrades(Reader& reader, const ClassPeriod& pair, std::size_t& evaluations)
    {
        std::size_t grades = 0;
        for (const auto& evaluation : reader.whereTuple("evaluations", { "classId", "termId" }, { pair.classId, pair.termId })) {
            ++evaluations;
            grades += reader.where("grades", "evaluationId", evaluation.at("id").get<std::string>()).size();
        }
        return grades;
    }

    // A school seeded without marks gets the period's own here, through the write path, as a term ends: two tests
    // (the second on 40) and a composition per class subject, a composition alone for a single-grade subject,
    // every evaluation validated, about one mark in twenty-five a code.
    std::size_t writeEvaluations(Store& store, Random& random, const std::vector<ClassPeriod>& pairs)
    {
        Context ctx { store, Actor { "bench", "M. Bench", "directeur" } };
        std::mt19937 engine(7);
        std::normal_distribution<double> spread(1150.0, 350.0);
        std::uniform_int_distribution<int> percent(0, 99);
        std::size_t written = 0;
        for (const auto& pair : pairs) {
            Tx tx(store);
            std::vector<Evaluation> evaluations;
            std::vector<Grade> grades;
            auto roster = classRoster(tx, pair.classId);
            for (const auto& row : classSubjectsOf(tx, pair.classId)) {
                std::vector<std::pair<std::string, std::int64_t>> kinds { { "composition", 9 } };
                if (!row.subject.singleGrade.value_or(false))
                    kinds.insert(kinds.begin(), { { "devoir", 1 }, { "devoir", 2 } });
                for (const auto& [kind, order] : kinds) {
                    Evaluation evaluation;
                    evaluation.id = newUuid(random);
                    evaluation.classId = pair.classId;
                    evaluation.subjectId = row.subject.id;
                    evaluation.termId = pair.termId;
                    evaluation.kind = kind;
                    evaluation.label = kind == "composition" ? "Composition" : "Devoir " + std::to_string(order);
                    evaluation.date = store.clock().today();
                    evaluation.maxScore = order == 2 ? 40 : 20;
                    evaluation.status = "validee";
                    evaluation.order = order;
                    for (const auto& student : roster) {
                        Grade grade;
                        grade.id = evaluation.id + ":" + student.id;
                        grade.evaluationId = evaluation.id;
                        grade.studentId = student.id;
                        int draw = percent(engine);
                        if (draw < 3)
                            grade.code = "A";
                        else if (draw < 4)
                            grade.code = "N";
                        else {
                            auto onTwenty = std::clamp<std::int64_t>(std::llround(spread(engine) / 25) * 25, 0, 2000);
                            grade.value = onTwenty * evaluation.maxScore / 20;
                        }
                        grades.push_back(std::move(grade));
                    }
                    evaluations.push_back(std::move(evaluation));
                }
            }
            saveRecords(ctx, evaluations);
            saveRecords(ctx, grades);
            tx.commit();
            written += grades.size();
        }
        return written;
    }

    void run(const std::string& folder, int rounds)
    {
        LocalKeyValues entries(localEntriesPath(folder));
        SystemClock realClock;
        AppClock clock(realClock);
        SecureRandom random;
        Store store(schoolDatabasePath(folder, activeSchoolKey(entries)).string(), clock, random);

        std::vector<ClassPeriod> pairs;
        {
            ReadTx read(store);
            auto years = findRecords<SchoolYear>(read, "current", true);
            if (years.empty()) {
                std::fprintf(stderr, "Aucune année en cours dans %s : écrivez d'abord l'école (moranda-bench school).\n",
                    folder.c_str());
                std::exit(1);
            }
            auto terms = findRecords<Term>(read, "yearId", years.front().id);
            for (const auto& schoolClass : classesOfYear(read, years.front().id)) {
                if (schoolClass.archived.value_or(false))
                    continue;
                if (auto term = currentTerm(termsOfCycle(terms, schoolClass.cycle), clock.today()))
                    pairs.push_back({ schoolClass.id, term->id });
            }
        }
        if (pairs.empty()) {
            std::fprintf(stderr, "Aucune classe avec une période en cours dans %s.\n", folder.c_str());
            std::exit(1);
        }
        bool marked = false;
        {
            ReadTx read(store);
            for (const auto& pair : pairs)
                marked = marked || !read.whereTuple("evaluations", { "classId", "termId" }, { pair.classId, pair.termId }).empty();
        }
        if (!marked)
            std::printf("results.seed: %zu notes de la période écrites par le banc (l'école n'en avait aucune)\n",
                writeEvaluations(store, random, pairs));

        std::size_t evaluations = 0, grades = 0;
        double reading = millisecondsPerRound(rounds, [&] {
            ReadTx read(store);
            evaluations = grades = 0;
            for (const auto& pair : pairs)
                grades += readGrades(read, pair, evaluations);
        });
        std::size_t students = 0;
        double school = millisecondsPerRound(rounds, [&] {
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
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                auto size = classRoster(read, pairs[i].classId).size();
                if (size > classSize) {
                    classSize = size;
                    largest = i;
                }
            }
        }
        std::size_t classEvaluations = 0, classGrades = 0;
        double classReading = millisecondsPerRound(rounds * 10, [&] {
            ReadTx read(store);
            classEvaluations = 0;
            classGrades = readGrades(read, pairs[largest], classEvaluations);
        });
        double oneClass = millisecondsPerRound(rounds * 10, [&] {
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
    command->callback([folder, rounds] { run(*folder, std::max(1, *rounds)); });
}

}
