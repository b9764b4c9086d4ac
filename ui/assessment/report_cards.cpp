/*
 * Serves the report-card screen and the background generation of one class's cards. The screen
 * merges the query over preferences kept in local key-values and builds the class's cards to fill
 * a readiness checklist. It then embeds a snapshot of the process-wide CardJob. A posted form
 * starts that job's worker thread, which runs generateBatch, records progress under the job mutex
 * and publishes kJobEvent so the progression fragment refreshes. The cancel, close and download
 * routes act on that same job, and a separate page checks a pasted card text against the school's
 * registered public key.
 */
#include "ui/assessment/report_cards.h"

#include "assessment/card_signature.h"
#include "assessment/report_cards.h"
#include "core/device.h"
#include "core/settings.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/key_values.h"
#include "core/permissions.h"
#include "core/session.h"
#include "core/store.h"
#include "core/typed.h"
#include "schoollife/attendance.h"
#include "structure/classes.h"
#include "structure/context.h"
#include "structure/periods.h"
#include "students/students.h"
#include "ui/app.h"
#include "ui/documents/pdf_output.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

namespace moranda::ui {

namespace {

    // Local key holding the last choice as JSON, which storedPrefs reads and keepPrefs writes; the
    // period is never part of it.
    constexpr const char* kPrefsKey = "mo.bulletins.prefs";
    // The event the generation job publishes on the change stream after each student.
    constexpr const char* kJobEvent = "bulletins";

    // The one generation of the application. Its progress outlives the screen that started it; the cancel flag
    // is read between students.
    struct CardJob {
        // Running lasts until a progress call reports done == total, then Assembling until
        // generateBatch returns; Done, Cancelled and Failed stay until close resets to Idle or
        // startJob starts again.
        enum class State { Idle, Running, Assembling, Done, Cancelled, Failed };
        // Guards every field except cancel, which is atomic so the worker's hook and the cancel
        // route can touch it without locking.
        std::mutex mutex;
        State state = State::Idle;
        std::string className;
        std::string periodShort;
        ExportMode mode = ExportMode::Single;
        int done = 0;
        int total = 0;
        // Raised by the cancel route and the destructor, read through the worker's cancelled hook,
        // and cleared by startJob.
        std::atomic<bool> cancel { false };
        BatchOutcome outcome;
        std::string error;
        // Joined by the next startJob or by the destructor; assigning a new thread while this one
        // is still joinable would terminate the program.
        std::thread worker;

        // Raising cancel before the join means exit waits only until generateBatch next consults
        // the hook, not for the whole class.
        ~CardJob()
        {
            cancel = true;
            if (worker.joinable())
                worker.join();
        }
    };

    CardJob& cardJob()
    {
        // Function-local static: initialised on first use from any route, and destroyed at exit,
        // which runs the join above.
        static CardJob job;
        return job;
    }

    struct Choice {
        std::string classId;
        std::string period;
        CardTemplate layout = CardTemplate::Standard;
        DisplayOptions display;
        ExportMode mode = ExportMode::Single;
    };

    // Falls back to defaults. A missing key, unparsable text or non-object gives Standard, all
    // three display options on, Single and an empty class, while an unknown template name alone
    // gives Standard.
    Choice storedPrefs(KeyValues& local)
    {
        Choice out;
        auto stored = local.get(kPrefsKey);
        if (!stored)
            return out;
        // Parsing with exceptions off turns a bad text into a discarded value, which the is_object
        // check then rejects.
        auto prefs = Json::parse(*stored, nullptr, false);
        if (!prefs.is_object())
            return out;
        out.classId = prefs.value("classId", "");
        out.layout = parseTemplate(prefs.value("template", "standard")).value_or(CardTemplate::Standard);
        auto display = prefs.value("display", Json::object());
        out.display = { display.value("showRank", true), display.value("showClassAverage", true),
            display.value("showAbsences", true) };
        // Any stored value other than "zip" means Single.
        out.mode = prefs.value("exportMode", "single") == "zip" ? ExportMode::Zip : ExportMode::Single;
        return out;
    }

    void keepPrefs(KeyValues& local, const Choice& choice)
    {
        // Writes the same keys storedPrefs reads back, so a saved choice round-trips exactly.
        Json prefs { { "template", templateKey(choice.layout) },
            { "display",
                { { "showRank", choice.display.showRank }, { "showClassAverage", choice.display.showClassAverage },
                    { "showAbsences", choice.display.showAbsences } } },
            { "exportMode", choice.mode == ExportMode::Zip ? "zip" : "single" }, { "classId", choice.classId } };
        local.set(kPrefsKey, prefs.dump());
    }

    // What the request chose, over the kept preferences; a form sent from the screen (`choix`) is kept.
    Choice readChoice(Exchange& exchange, const std::function<std::string(const std::string&)>& value)
    {
        // Preferences first, then the request. An empty classe keeps the stored class, but the
        // period always comes from the request, even when empty. Without choix (a plain link),
        // layout, display and mode stay as stored and nothing is written.
        Choice choice = storedPrefs(exchange.app.localEntries());
        if (auto classId = value("classe"); !classId.empty())
            choice.classId = classId;
        choice.period = value("periode");
        if (value("choix").empty())
            return choice;
        choice.layout = parseTemplate(value("modele")).value_or(choice.layout);
        // Checkbox semantics: an unchecked box is absent from the form, so any non-empty value
        // means on; only rang sent gives {true, false, false}.
        choice.display = { !value("rang").empty(), !value("moyenne").empty(), !value("absences").empty() };
        choice.mode = value("export") == "zip" ? ExportMode::Zip : ExportMode::Single;
        // Saved after merging, so a later visit without the form reopens on this class and these
        // options.
        keepPrefs(exchange.app.localEntries(), choice);
        return choice;
    }

    // Each call opens its own read transaction, so the counter also works on the worker thread
    // after the request's transaction is gone; it holds the store by reference.
    AttendanceCounter attendanceCounter(Store& store)
    {
        return [&store](const std::string& studentId, const std::string& from, const std::string& to) {
            ReadTx read(store);
            auto counts = studentAbsenceCounts(read, studentId, from, to);
            return CardAttendance { counts.absences, counts.unjustified, counts.lates };
        };
    }

    // Adds an s only when n > 1: agreed(0, "page") is "0 page", agreed(3, "feuille") is "3
    // feuilles".
    std::string agreed(std::int64_t n, const std::string& noun)
    {
        return std::to_string(n) + " " + noun + (n > 1 ? "s" : "");
    }

    // Snapshots the job under its mutex. At most one of running, assembling, result, cancelled or
    // failed is set, none when Idle. live ties the fragment to kJobEvent so it reloads from the
    // progression route.
    Json jobData(CardJob& job, bool mayGenerate)
    {
        std::lock_guard lock(job.mutex);
        Json data { { "live", liveRegion("/notes/bulletins/progression", "bulletins-job", { kJobEvent }) },
            { "mayGenerate", mayGenerate } };
        using State = CardJob::State;
        switch (job.state) {
        case State::Idle:
            break;
        case State::Running:
            // title counts against total alone, while other also names the class and the period
            // code for the same numbers.
            data["running"] = { { "title", "Génération en cours — " + std::to_string(job.done) + " / " + agreed(job.total, "bulletin") },
                { "done", job.done }, { "total", job.total },
                { "other", "Génération en cours — " + job.className + " (" + job.periodShort + ") : " + std::to_string(job.done)
                        + " / " + std::to_string(job.total) } };
            break;
        case State::Assembling:
            data["assembling"] = true;
            break;
        case State::Done: {
            // The result is flagged as a warning whenever any student was skipped or blocked, even
            // though a file exists.
            bool warned = !job.outcome.skipped.empty() || !job.outcome.blocked.empty();
            data["result"] = { { "summary", batchSummary(job.outcome, job.mode) }, { "warning", warned },
                { "isPdf", job.mode == ExportMode::Single } };
            break;
        }
        case State::Cancelled:
            // Counts what was archived before the stop: 1 gives "1 bulletin archivé", 4 gives "4
            // bulletins archivés".
            data["cancelled"] = { { "detail",
                agreed(job.outcome.archived, "bulletin") + (job.outcome.archived > 1 ? " archivés" : " archivé")
                    + " avant l’annulation." } };
            break;
        case State::Failed:
            data["failed"] = { { "message", job.error } };
            break;
        }
        return data;
    }

    // Starts the batch on its own thread; refused while another runs.
    void startJob(Exchange& exchange, const Choice& choice, const std::string& className, const std::string& periodShort,
        int students)
    {
        auto& job = cardJob();
        // The busy check and the switch to Running happen under one lock, so two simultaneous
        // posts cannot both start a batch.
        std::lock_guard held(job.mutex);
        if (job.state == CardJob::State::Running || job.state == CardJob::State::Assembling)
            throw UserError("Une génération est déjà en cours");
        // A finished worker has already left its last locked section, so this join waits at most
        // for its final publish before the thread object is reused.
        if (job.worker.joinable())
            job.worker.join();
        job.state = CardJob::State::Running;
        job.className = className;
        job.periodShort = periodShort;
        job.mode = choice.mode;
        job.done = 0;
        // Seeded with the roster size so the first snapshot has a total; the progress hook then
        // replaces it with the batch's own count.
        job.total = students;
        job.cancel = false;
        job.outcome = {};
        job.error.clear();
        App& app = exchange.app;
        // Context and request are copied into the worker because the exchange ends with the HTTP
        // request; only app and the static job are captured by reference.
        Context ctx = exchange.context();
        BatchRequest request { choice.classId, choice.period, choice.layout, choice.display, choice.mode };
        job.worker = std::thread([&app, &job, ctx, request]() mutable {
            BatchHooks hooks;
            hooks.attendance = attendanceCounter(app.store());
            hooks.cancelled = [&job] { return job.cancel.load(); };
            hooks.progress = [&job, &app](int done, int total) {
                {
                    std::lock_guard lock(job.mutex);
                    job.done = done;
                    job.total = total;
                    // The last report moves the state to Assembling, shown while generateBatch
                    // builds the final file: progress(28, 28) switches it, progress(27, 28) does
                    // not.
                    if (done == total)
                        job.state = CardJob::State::Assembling;
                }
                // Published after the lock is released, so listeners that call jobData are not
                // held up by the worker.
                app.live().publish({ kJobEvent });
            };
            try {
                auto outcome = generateBatch(ctx, request, hooks);
                std::lock_guard lock(job.mutex);
                // A cancelled batch still stores its outcome so the Cancelled message can say how
                // many cards were archived.
                job.state = outcome.cancelled ? CardJob::State::Cancelled : CardJob::State::Done;
                job.outcome = std::move(outcome);
            } catch (const UserError& refused) {
                std::lock_guard lock(job.mutex);
                job.state = CardJob::State::Failed;
                job.error = refused.what();
            } catch (const std::exception& fault) {
                std::cerr << "moranda: génération des bulletins : " << fault.what() << '\n';
                std::lock_guard lock(job.mutex);
                job.state = CardJob::State::Failed;
                job.error = "Erreur inattendue.";
            }
            // A final event so the fragment shows Done, Cancelled or Failed without waiting for
            // another progress call.
            app.live().publish({ kJobEvent });
        });
    }

    std::string checkState(bool conform, bool blocking)
    {
        // Conforme wins over blocking: (false, true) gives Bloquant and (false, false) gives À
        // compléter.
        return conform ? "Conforme" : blocking ? "Bloquant" : "À compléter";
    }

    Response screen(Exchange& exchange)
    {
        ReadTx reader(exchange.app.store());
        std::string today = exchange.app.clock().today();
        auto context = periodContext(reader, exchange.app.localEntries(), today);
        Json data = Json::object();
        auto page = [&](Json body, std::string subtitle = {}) {
            body["subtitle"] = subtitle;
            return exchange.page(Page { .title = "Bulletins", .view = "assessment/report_cards", .data = body });
        };
        std::vector<SchoolClass> classes;
        // Only unarchived classes of the current year are offered. Without a year or such a class,
        // the noClass page returns before the choice is read, so nothing is saved.
        if (context.year)
            for (auto& schoolClass : classesOfYear(reader, context.year->id))
                if (!schoolClass.archived.value_or(false))
                    classes.push_back(std::move(schoolClass));
        if (classes.empty()) {
            data["noClass"] = true;
            return page(data);
        }
        Choice choice = readChoice(exchange, [&](const std::string& name) { return exchange.request.queryValue(name); });
        auto chosen = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.id == choice.classId; });
        // A requested or stored class absent from the list falls back to the first class. classId
        // is overwritten so the form points at a class that is shown.
        const SchoolClass& schoolClass = chosen != classes.end() ? *chosen : classes.front();
        choice.classId = schoolClass.id;
        auto terms = termsOfCycle(context.yearTerms, schoolClass.cycle);
        // The period is kept only if it is the year itself or a term of this class's cycle.
        // Otherwise it becomes the term termFor gives when it applies to the cycle, or else the
        // whole year.
        bool known = choice.period == context.year->id
            || std::any_of(terms.begin(), terms.end(), [&](const Term& t) { return t.id == choice.period; });
        if (!known) {
            auto term = termFor(context, schoolClass.cycle);
            choice.period = term && appliesTo(*term, schoolClass.cycle) ? term->id : context.year->id;
        }

        Json classOptions = Json::array();
        for (const auto& c : classes)
            classOptions.push_back({ { "value", c.id }, { "label", c.name }, { "selected", c.id == schoolClass.id } });
        Json periodOptions = Json::array();
        for (const auto& term : terms)
            periodOptions.push_back({ { "value", term.id }, { "label", termShortLabel(term) }, { "selected", term.id == choice.period } });
        // The annual option is always offered, last.
        periodOptions.push_back({ { "value", context.year->id }, { "label", "Annuel" }, { "selected", choice.period == context.year->id } });
        Json templates = Json::array();
        // Fixed order of the three templates; only Economique carries a hint.
        for (auto [layout, description] : { std::pair { CardTemplate::Standard, "A4, 1 page" },
                 std::pair { CardTemplate::Detaille, "A4, notes de chaque devoir" },
                 std::pair { CardTemplate::Economique, "A5, 2 par feuille A4" } })
            templates.push_back({ { "value", templateKey(layout) }, { "label", templateLabel(layout) },
                { "description", description }, { "hint", layout == CardTemplate::Economique ? "Économise papier et encre" : "" },
                { "checked", layout == choice.layout } });
        data["classes"] = classOptions;
        data["periods"] = periodOptions;
        data["templates"] = templates;
        data["showRank"] = choice.display.showRank;
        data["showClassAverage"] = choice.display.showClassAverage;
        data["showAbsences"] = choice.display.showAbsences;
        data["zip"] = choice.mode == ExportMode::Zip;
        data["classId"] = schoolClass.id;
        data["period"] = choice.period;
        data["templateKey"] = templateKey(choice.layout);
        data["exportKey"] = choice.mode == ExportMode::Zip ? "zip" : "single";

        // Building the cards also fills the readiness numbers. No result or no card ends on the
        // noStudent page with no checklist.
        auto cards = buildClassCards(reader, schoolClass.id, choice.period, choice.display, today,
            attendanceCounter(exchange.app.store()));
        // Annuel for the year, replaced by the term's long label whenever the cards carry a term.
        std::string periodLabel = choice.period == context.year->id ? "Annuel" : std::string();
        if (cards && cards->term)
            periodLabel = termLongLabel(*cards->term);
        std::string subtitle = schoolClass.name + " · " + periodLabel + " · Année " + context.year->label;
        if (!cards || cards->cards.empty()) {
            data["noStudent"] = true;
            return page(data, subtitle);
        }
        const auto& ready = cards->readiness;
        Json checks = Json::array();
        // With zero subjects the line is never Conforme: 0 / 0 is not all validated.
        bool allSubjects = ready.subjectsValidated == ready.subjectsTotal && ready.subjectsTotal > 0;
        std::string subjects = std::to_string(ready.subjectsValidated) + " / " + std::to_string(ready.subjectsTotal)
            + " matières validées";
        if (!ready.drafts.empty())
            subjects += " · " + std::to_string(ready.drafts.size()) + " en brouillon"
                + (ready.periodClosed ? " — période close" : "");
        // Only this line can be Bloquant, and only when subjects are missing and readiness forbids
        // generation; the later lines pass false.
        checks.push_back({ { "text", subjects }, { "state", checkState(allSubjects, !ready.mayGenerate) } });
        checks.push_back({ { "text", "Appréciations des professeurs : " + std::to_string(ready.appreciationsComplete) + " / "
                                        + std::to_string(ready.appreciationsTotal) },
            { "state", checkState(ready.appreciationsComplete == ready.appreciationsTotal, false) } });
        checks.push_back({ { "text", "Décisions du conseil : " + std::to_string(ready.councilDone) + " / " + agreed(ready.students, "élève") },
            { "state", checkState(ready.councilDone == ready.students, false) } });
        if (ready.headerMissing.empty()) {
            checks.push_back({ { "text", "Logo et en-tête de l’établissement configurés" }, { "state", "Conforme" } });
        } else {
            std::string missing;
            // Joins the missing header parts with commas, with no leading separator.
            for (const auto& part : ready.headerMissing)
                missing += (missing.empty() ? "" : ", ") + part;
            // The link to the settings is offered only to users allowed to edit them.
            checks.push_back({ { "text", "Logo et en-tête à compléter" }, { "detail", "Manquant : " + missing },
                { "state", "À compléter" }, { "configure", exchange.can("settings.edit") } });
        }
        data["checks"] = checks;

        auto count = static_cast<std::int64_t>(cards->cards.size());
        // Economique prints two A5 cards per A4 sheet, so sheets round up: 5 cards give (5 + 1) /
        // 2 = 3 feuilles; the other templates use one page per card.
        data["singleLabel"] = choice.layout == CardTemplate::Economique
            ? "Un seul PDF pour impression (" + agreed((count + 1) / 2, "feuille") + " A4)"
            : "Un seul PDF pour impression (" + agreed(count, "page") + ")";
        data["generateLabel"] = "Générer les " + std::to_string(count) + " bulletins";
        data["canGenerate"] = exchange.can("bulletins.generate");
        bool running = false;
        {
            auto& job = cardJob();
            std::lock_guard lock(job.mutex);
            // Assembling also counts as busy, matching the refusal in startJob.
            running = job.state == CardJob::State::Running || job.state == CardJob::State::Assembling;
        }
        data["generateDisabled"] = !ready.mayGenerate || running;
        data["generateTooltip"] = running ? "Une génération est déjà en cours"
            : !ready.mayGenerate           ? "Toutes les matières doivent être validées"
                                           : "";
        // Here mayGenerate reflects readiness; the progression fragment has no readiness and
        // passes true.
        data["job"] = jobData(cardJob(), ready.mayGenerate);
        return page(data, subtitle);
    }

    Response jobFragment(Exchange& exchange) { return exchange.fragment("assessment/_card_job", jobData(cardJob(), true)); }

    Response generate(Exchange& exchange)
    {
        // Form values this time, so a post carrying choix also saves the preferences.
        Choice choice = readChoice(exchange, [&](const std::string& name) { return exchange.request.formValue(name); });
        try {
            std::string className, periodShort;
            int students = 0;
            {
                ReadTx reader(exchange.app.store());
                // An unknown class raises a UserError that becomes a notification below. A missing
                // term (annual period) is passed on as an empty optional to periodCode.
                auto schoolClass = requireRecord<SchoolClass>(reader, choice.classId, "Période ou classe introuvable.");
                className = schoolClass.name;
                auto term = getRecord<Term>(reader, choice.period);
                periodShort = periodCode(term);
                // The roster size only seeds the job's total for the first snapshot.
                students = static_cast<int>(classRoster(reader, schoolClass.id).size());
            }
            // Checked after the reads. The PermissionError handler comes before the UserError one
            // and rethrows, so a refusal propagates instead of becoming a notification.
            requirePermission(exchange.context().actor.role, "bulletins.generate");
            startJob(exchange, choice, className, periodShort, students);
        } catch (const PermissionError&) {
            throw;
        } catch (const UserError& refused) {
            exchange.notify(refused.what(), Tone::Danger);
        }
        // Returned even after a refusal, so the job area still refreshes beside the danger
        // notification.
        return jobFragment(exchange);
    }

    Response cancel(Exchange& exchange)
    {
        // Only raises the flag, with no lock; the state changes when the worker's batch reacts,
        // and it is harmless when nothing runs.
        cardJob().cancel = true;
        return jobFragment(exchange);
    }

    Response close(Exchange& exchange)
    {
        auto& job = cardJob();
        {
            std::lock_guard lock(job.mutex);
            // Ignored while the batch works. Otherwise it returns to Idle and drops the outcome,
            // including the generated file.
            if (job.state != CardJob::State::Running && job.state != CardJob::State::Assembling) {
                job.state = CardJob::State::Idle;
                job.outcome = {};
            }
        }
        return jobFragment(exchange);
    }

    Response download(Exchange& exchange)
    {
        auto& job = cardJob();
        std::string file, name;
        ExportMode mode = ExportMode::Single;
        {
            std::lock_guard lock(job.mutex);
            // Only a Done job serves a file, copied under the lock so a close or a new start
            // afterwards cannot change it mid-response.
            if (job.state != CardJob::State::Done)
                throw NotFoundError("Aucun fichier de bulletins à ouvrir.");
            file = job.outcome.file;
            name = job.outcome.fileName;
            mode = job.mode;
        }
        // With mode=ouvrir a PDF is delivered for opening, otherwise for saving; a zip is always
        // an attachment.
        bool print = exchange.request.queryValue("mode") == "ouvrir";
        if (mode == ExportMode::Single)
            return deliverPdf(exchange, file, name, print ? PdfDelivery::Open : PdfDelivery::Save);
        Response response;
        response.contentType = "application/zip";
        response.body = std::move(file);
        response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
        response.headers.emplace_back("Cache-Control", "no-store");
        return response;
    }

    // The school's registered public key: a synchronised setting of the section "documents".
    std::optional<std::string> registeredKey(Reader& reader)
    {
        // A missing, non-string or empty key counts as no registered key.
        auto documents = loadSettings(reader).value("documents", Json::object());
        auto found = documents.find("bulletinPublicKey");
        if (found == documents.end() || !found->is_string() || found->get<std::string>().empty())
            return std::nullopt;
        return found->get<std::string>();
    }

    Response verifier(Exchange& exchange)
    {
        Json data = Json::object();
        // A GET shows the empty form; only a POST runs the check.
        std::string input = exchange.request.method == "POST" ? exchange.request.formValue("texte") : std::string();
        data["input"] = input;
        if (exchange.request.method == "POST") {
            try {
                ReadTx reader(exchange.app.store());
                // The device counts as synchronised when it has a non-empty server URL.
                bool synchronised = getDevice(exchange.app.store()).serverUrl.value_or("") != "";
                auto outcome = verifyCardText(reader, input, registeredKey(reader), synchronised);
                Json cards = Json::array();
                for (const auto& card : outcome.cards) {
                    Json lines = Json::array();
                    for (const auto& [label, value] : card)
                        lines.push_back({ { "label", label }, { "value", value } });
                    cards.push_back({ { "lines", lines } });
                }
                // Success and Information map to their own tones; any other outcome is shown as
                // danger.
                std::string tone = outcome.tone == Verification::Tone::Success ? "success"
                    : outcome.tone == Verification::Tone::Information          ? "info"
                                                                               : "danger";
                data["outcome"] = { { "tone", tone }, { "title", outcome.title }, { "lines", outcome.lines },
                    { "reserves", outcome.reserves }, { "guarantee", outcome.guarantee ? kSignatureGuarantee : "" },
                    { "cards", cards } };
            } catch (const UserError& refused) {
                // A refusal by the check is shown on the same page rather than as an outcome.
                data["error"] = refused.what();
            }
        }
        return exchange.page(Page { .title = "Vérifier un bulletin", .view = "assessment/verifier", .data = data });
    }

}

// The verifier and the download require bulletins.generate; the screen and its progression
// fragment also admit bulletins.view, while every action that changes the job requires
// bulletins.generate.
void addReportCardRoutes(Router& router)
{
    router.get("/notes/bulletins/verifier", { "bulletins.generate" }, verifier);
    router.post("/notes/bulletins/verifier", { "bulletins.generate" }, verifier);
    router.get("/notes/bulletins", { "bulletins.generate", "bulletins.view" }, screen);
    router.get("/notes/bulletins/progression", { "bulletins.generate", "bulletins.view" }, jobFragment);
    router.post("/notes/bulletins/generer", { "bulletins.generate" }, generate);
    router.post("/notes/bulletins/annuler", { "bulletins.generate" }, cancel);
    router.post("/notes/bulletins/fermer", { "bulletins.generate" }, close);
    router.get("/notes/bulletins/fichier", { "bulletins.generate" }, download);
}

}
