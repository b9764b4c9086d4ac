// `moranda-bench attendance`: the half-day roll call on a school written by `moranda-bench school`: saving the
// roll call of a class of sixty, first taken and then corrected, and the school's monthly list of absent
// students, read and printed.

#include "bench/bench.h"

#include "core/clock.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/typed.h"
#include "documents/frame.h"
#include "documents/pdf.h"
#include "schoollife/absent_list_document.h"
#include "schoollife/attendance.h"
#include "structure/classes.h"
#include "students/students.h"

#include <cstdio>

namespace moranda::bench {

namespace {

    // A class of sixty beside the generated ones, written once.
    std::vector<Student> classOfSixty(Context& ctx, const std::string& yearId)
    {
        // The fixed id makes the class the same record on every run against the same data folder.
        const std::string classId = "bench-appel-60";
        Tx tx(ctx.store);
        // The class and its sixty students are written only when the class record is missing;
        // later runs reuse them.
        if (!getRecord<SchoolClass>(tx, classId)) {
            SchoolClass schoolClass;
            schoolClass.id = classId;
            schoolClass.yearId = yearId;
            schoolClass.name = "Appel 60";
            schoolClass.level = "7e";
            schoolClass.cycle = "college";
            schoolClass.order = 999;
            saveRecord(ctx, schoolClass);
            for (int i = 0; i < 60; ++i) {
                Student student;
                student.id = "bench-appel-" + std::to_string(i);
                student.matricule = "BENCH-" + std::to_string(1000 + i);
                student.lastName = "ELEVE";
                student.firstName = "Numéro " + std::to_string(i);
                // Odd indexes get "F" and even ones "M", so the class is split thirty and thirty.
                student.sex = i % 2 ? "F" : "M";
                student.classId = classId;
                student.status = StudentStatus::Inscrit;
                student.enrolledAt = "2025-10-01";
                // The search key is built from the fields set above, so it must come after them.
                student.searchKey = buildSearchKey(student);
                saveRecord(ctx, student);
            }
        }
        // The roster is read inside the same transaction, after the writes, so the new students
        // are in it.
        auto roster = classRoster(tx, classId);
        tx.commit();
        return roster;
    }

    // Four absent, two late, moved along the list each round so every save changes something.
    std::vector<RollEntry> entriesOfRound(const std::vector<Student>& roster, int round)
    {
        std::vector<RollEntry> entries;
        for (std::size_t i = 0; i < roster.size(); ++i) {
            // The slot repeats every thirty students and shifts by seven each round. In round 0,
            // students 0–3 and 30–33 are absent and 4, 5, 34 and 35 are late. In round 1, student
            // 23 gets slot (23+7)%30 = 0.
            auto slot = (i + static_cast<std::size_t>(round) * 7) % 30;
            Mark mark = slot < 4 ? Mark::Absence : slot < 6 ? Mark::Late : Mark::Present;
            // The third field is true only in slot 0, which is two students of sixty per round.
            entries.push_back({ roster[i].id, mark, slot == 0, {} });
        }
        return entries;
    }

    void run(const std::string& folder, int rounds)
    {
        // Exits the program when the folder has no current year.
        SeededSchool school(folder);
        auto& store = school.store;
        Context ctx { store, Actor { "bench", "M. Bench", "surveillant" } };
        auto roster = classOfSixty(ctx, school.year.id);
        auto today = school.clock.today();

        double first = millisecondsPerRound(rounds, [&](int round) {
            // Round r writes the day r+1 days before today, so no two rounds of this measure save
            // the same day and half-day.
            saveRollCall(ctx, school.year.id, "bench-appel-60", addDays(today, -(round + 1)), "matin", entriesOfRound(roster, round));
        });
        std::printf("attendance.save: %.1f ms pour enregistrer un premier appel de %zu élèves (une transaction)\n", first,
            roster.size());
        double correction = millisecondsPerRound(rounds, [&](int round) {
            // Every round corrects the same morning, the one the first measure's round 0 wrote.
            // Round r saves the pattern of round r+1, so each save differs from the one before.
            saveRollCall(ctx, school.year.id, "bench-appel-60", addDays(today, -1), "matin", entriesOfRound(roster, round + 1));
        });
        std::printf("attendance.save: %.1f ms pour corriger un appel de %zu élèves (une transaction)\n", correction,
            roster.size());

        AbsentList list;
        double reading = millisecondsPerRound(rounds, [&](int) {
            ReadTx read(store);
            // `today.substr(0, 7)` keeps the year and month of the ISO date, e.g. "2025-10". The
            // list is kept outside the lambda so the last round's result can be counted below.
            list = absentList(read, school.year.id, today.substr(0, 7), {}, today);
        });
        std::size_t rows = 0;
        for (const auto& group : list.groups)
            rows += group.rows.size();
        std::printf("attendance.month: %.1f ms pour la liste des absents du mois de toute l'école (%zu classes, %zu élèves)\n",
            reading, list.groups.size(), rows);

        // Settings are loaded once, outside the timed lambda, so the print measure covers only
        // reading the list and rendering the PDF.
        Json settings;
        {
            ReadTx read(store);
            settings = loadSettings(read);
        }
        std::size_t bytes = 0;
        // Rendering is slower, so it runs a quarter of the rounds, at least one: 20 rounds give 5.
        double printing = millisecondsPerRound(std::max(1, rounds / 4), [&](int) {
            ReadTx read(store);
            // The list is read again each round, so the figure covers reading as well as printing.
            auto fresh = absentList(read, school.year.id, today.substr(0, 7), {}, today);
            bytes = documents::renderPdf(
                absentListDocument(documents::frameSchoolFrom(settings), fresh, school.year.label, today))
                        .size();
        });
        std::printf("attendance.month.pdf: %.1f ms pour lire et imprimer la liste du mois (%zu octets)\n", printing, bytes);
    }

}

void addAttendanceBench(CLI::App& app)
{
    auto* command = app.add_subcommand("attendance", "Appel par demi-journée : enregistrement et liste des absents du mois");
    // The option targets live in shared pointers because CLI11 writes to them when parsing, after
    // this function has returned; the callback keeps them alive.
    auto folder = std::make_shared<std::string>();
    auto rounds = std::make_shared<int>(20);
    command->add_option("--data-dir", *folder, "Dossier d'une école écrite par « moranda-bench school »")->required();
    command->add_option("--rounds", *rounds, "Nombre de répétitions de chaque mesure");
    // Rounds below 1 are raised to 1, which keeps millisecondsPerRound from dividing by zero.
    command->callback([folder, rounds] { run(*folder, std::max(1, *rounds)); });
}

}
