// `moranda-bench reportcards`: the report cards of a whole school written by `moranda-bench school`, for the
// current period, generated and archived class by class in each template, beside the renderer's page rate on
// the same cards without their QR code. `moranda-bench school --report-cards` archives the term's cards the
// same way, so that an archive exists to verify.

#include "bench/bench.h"

#include "assessment/grading.h"
#include "assessment/report_card_document.h"
#include "assessment/report_cards.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/store.h"
#include "core/typed.h"
#include "documents/pdf.h"
#include "schoollife/attendance.h"
#include "structure/classes.h"
#include "structure/periods.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace moranda::bench {

namespace {

    // The process peak resident size in KiB on Linux. It never decreases, so each template's line
    // shows the highest value so far.
    long peakKib()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    double secondsSince(std::chrono::steady_clock::time_point since)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    // One class and the term that is current for its cycle today.
    struct ClassPeriod {
        std::string classId;
        std::string termId;
    };

    std::vector<ClassPeriod> currentPeriods(Store& store)
    {
        ReadTx read(store);
        std::vector<ClassPeriod> out;
        auto years = findRecords<SchoolYear>(read, "current", true);
        // Without a current year the list is empty, and run stops with an error.
        if (years.empty())
            return out;
        auto terms = findRecords<Term>(read, "yearId", years.front().id);
        // Leaves out archived classes and classes whose cycle has no current term today.
        for (const auto& schoolClass : classesOfYear(read, years.front().id))
            if (!schoolClass.archived.value_or(false))
                if (auto term = currentTerm(termsOfCycle(terms, schoolClass.cycle), store.clock().today()))
                    out.push_back({ schoolClass.id, term->id });
        return out;
    }

    BatchHooks hooksFor(Store& store)
    {
        BatchHooks hooks;
        // Absence counts for a card, read through a fresh transaction on each call. The lambda
        // holds a reference to store, so the hooks must not outlive it.
        hooks.attendance = [&store](const std::string& studentId, const std::string& from, const std::string& to) {
            ReadTx read(store);
            auto counts = studentAbsenceCounts(read, studentId, from, to);
            return CardAttendance { counts.absences, counts.unjustified, counts.lates };
        };
        return hooks;
    }

    Context founder(Store& store)
    {
        ReadTx read(store);
        // The first founder found acts. Without one, a system actor with the founder role is used.
        for (const auto& user : findRecords<User>(read, "role", "fondateur"))
            return Context { store, Actor { user.id, user.lastName, "fondateur" } };
        return Context { store, Actor { "system", "Système", "fondateur" } };
    }

    // Generates every class's cards; returns the number archived.
    int generateSchool(Context& ctx, const std::vector<ClassPeriod>& pairs, CardTemplate layout, std::size_t& bytes)
    {
        int archived = 0;
        auto hooks = hooksFor(ctx.store);
        for (const auto& pair : pairs) {
            try {
                auto outcome = generateBatch(ctx, { pair.classId, pair.termId, layout, {}, ExportMode::Single }, hooks);
                archived += outcome.archived;
                bytes += outcome.file.size();
            } catch (const UserError& refused) {
                std::fprintf(stderr, "classe %s : %s\n", pair.classId.c_str(), refused.what());
            }
        }
        return archived;
    }

    // The same cards printed without their QR code: the renderer's plain page rate on this content.
    double plainPageRate(Store& store, const std::vector<ClassPeriod>& pairs, int& pages)
    {
        std::vector<std::vector<PrintedCard>> classes;
        std::vector<std::map<std::string, std::string>> images;
        {
            ReadTx read(store);
            for (const auto& pair : pairs) {
                auto cards = buildClassCards(read, pair.classId, pair.termId, {}, store.clock().today(), nullptr);
                if (!cards)
                    continue;
                std::vector<PrintedCard> printed;
                for (auto& card : cards->cards) {
                    // Turns the QR code off in each card's data, so that this timing leaves it
                    // out.
                    card.data["school"]["documents"]["showQrCode"] = false;
                    printed.push_back({ card.data, "", std::nullopt });
                }
                classes.push_back(std::move(printed));
                images.push_back(cards->images);
            }
        }
        // The cards are built before the clock starts, so only rendering with the Standard
        // template is timed, one page per card.
        pages = 0;
        auto started = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < classes.size(); ++i) {
            documents::renderPdf(reportCardDocument(classes[i], CardTemplate::Standard, images[i]));
            pages += static_cast<int>(classes[i].size());
        }
        return pages / secondsSince(started);
    }

    void run(const std::string& folder)
    {
        registerGradingDefaults();
        SeededSchool school(folder);
        Store& store = school.store;
        auto pairs = currentPeriods(store);
        if (pairs.empty()) {
            std::fprintf(stderr, "Aucune classe avec une période en cours dans %s : écrivez d'abord l'école (moranda-bench school).\n",
                folder.c_str());
            std::exit(1);
        }
        int plainPages = 0;
        double plain = plainPageRate(store, pairs, plainPages);
        std::printf("reportcards.plain : %.1f pages/s (les mêmes bulletins sans QR, %d pages, un fil)\n", plain, plainPages);
        Context ctx = founder(store);
        // Each template generates and archives every class again with the same context.
        for (auto layout : { CardTemplate::Standard, CardTemplate::Detaille, CardTemplate::Economique }) {
            std::size_t bytes = 0;
            auto started = std::chrono::steady_clock::now();
            int archived = generateSchool(ctx, pairs, layout, bytes);
            double elapsed = secondsSince(started);
            // The rate counts archived cards only, while the elapsed time also includes any
            // refused classes.
            double rate = archived / elapsed;
            std::printf("reportcards.%s : %d bulletins archivés en %.2f s, %.1f bulletins/s (%.2f × le rythme brut), %.1f Mo de PDF, pic mémoire %ld Kio\n",
                std::string(templateKey(layout)).c_str(), archived, elapsed, rate, plain > 0 ? rate / plain : 0.0,
                static_cast<double>(bytes) / 1e6, peakKib());
        }
    }

}

void archiveTermReportCards(Context& ctx)
{
    std::size_t bytes = 0;
    // Archives the Standard cards of every current class. The byte total is not used.
    generateSchool(ctx, currentPeriods(ctx.store), CardTemplate::Standard, bytes);
}

void addReportCardsBench(CLI::App& app)
{
    auto* command = app.add_subcommand("reportcards", "Bulletins de toute l'école pour la période, archivés, dans chaque modèle");
    auto folder = std::make_shared<std::string>();
    command->add_option("--data-dir", *folder, "Dossier d'une école écrite par « moranda-bench school »")->required();
    command->callback([folder] { run(*folder); });
}

}
