/*
 * Builds the grade follow-up page and handles the decisions taken from it. followUp reads
 * everything in one read transaction: the correction requests, the period context and the user's
 * assignments, grouped by class in first-seen order. For each class it compares marks filled with
 * marks expected per subject, and turns every evaluation into a chip that links to the entry grid.
 * decision accepts or refuses a request, while reopenDialog and postReopen show and submit the
 * reopen form. Each of these reports a UserError to the user and lets a PermissionError propagate.
 */
#include "ui/assessment/assessment_screens.h"

#include "assessment/evaluations.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/permissions.h"
#include "core/session.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "structure/context.h"
#include "structure/periods.h"
#include "ui/app.h"

#include <algorithm>
#include <map>
#include <set>

namespace moranda::ui {

namespace {

// Permission keys given to the router for the follow-up page.
const std::vector<std::string> kFollowKeys { "grades.view_all", "grades.enter_own" };

// Adds "s" to the noun and the adjective when n > 1: (3, "évaluation", "validée") gives "3
// évaluations validées", while 0 and 1 stay singular.
std::string agreed(std::int64_t n, const std::string& noun, const std::string& adjective = {})
{
    std::string s = n > 1 ? "s" : "";
    return std::to_string(n) + " " + noun + s + (adjective.empty() ? "" : " " + adjective + s);
}

// Formal name of the user with that id, or `unknown` when there is no such record.
std::string userName(Reader& reader, const std::string& id, const char* unknown)
{
    auto user = getRecord<User>(reader, id);
    return user ? fmt::formalName(user->civility, user->lastName) : std::string(unknown);
}

// Address of the entry grid for a class and subject; evaluationId, when given, preselects that
// evaluation. Each id is URL-encoded.
std::string entryAddress(const std::string& classId, const std::string& subjectId, const std::string& evaluationId = {})
{
    std::string out = "/notes/saisie?classe=" + text::urlEncode(classId) + "&matiere=" + text::urlEncode(subjectId);
    if (!evaluationId.empty())
        out += "&evaluation=" + text::urlEncode(evaluationId);
    return out;
}

// "Compo" for a composition, "D2" for "Devoir 2".
std::string chipShort(const Evaluation& evaluation)
{
    if (evaluation.kind == "composition")
        return "Compo";
    std::string label = evaluation.label;
    // Only the "Devoir " prefix is shortened: "Devoir 12" gives "D12". Any other label is returned
    // whole.
    if (label.starts_with("Devoir "))
        return "D" + label.substr(7);
    return label;
}

Json requestsData(Reader& reader, const Actor& actor, bool canReopen)
{
    // Users with grades.reopen see every request; others see only their own.
    std::vector<GradeRequest> requests;
    for (auto& request : selectRecords<GradeRequest>(reader, Query {}))
        if (canReopen || request.requestedBy == actor.id)
            requests.push_back(std::move(request));
    // Newest update first, so the five decided requests kept below are the most recent ones. Every
    // pending request is kept.
    std::sort(requests.begin(), requests.end(),
        [](const GradeRequest& a, const GradeRequest& b) { return a.meta.updatedAt > b.meta.updatedAt; });
    Json pending = Json::array(), decided = Json::array();
    for (const auto& request : requests) {
        std::string who = userName(reader, request.requestedBy, "Enseignant");
        std::string what = requestSubject(reader, request);
        // "en_attente" is pending. Any other status counts as decided and is shown as accepted for
        // "acceptee" and as refused otherwise.
        if (request.status == "en_attente") {
            pending.push_back({ { "id", request.id }, { "head", who + " · " + what }, { "when", fmt::dateTime(request.meta.updatedAt) },
                { "reason", "« " + request.reason + " »" } });
        } else if (decided.size() < 5) {
            decided.push_back({ { "text", who + " · " + what + " · " + (request.status == "acceptee" ? "Acceptée" : "Refusée") } });
        }
    }
    // A null Json when both lists are empty.
    if (pending.empty() && decided.empty())
        return Json();
    std::string title = "Demandes de modification";
    if (!pending.empty())
        title += " (" + std::to_string(pending.size()) + " en attente)";
    return { { "title", title }, { "pending", pending }, { "decided", decided }, { "hasDecided", !decided.empty() },
        { "canDecide", canReopen } };
}

Response followUp(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    const Actor actor = exchange.app.session().actor();
    bool canReopen = hasPermission(actor.role, "grades.reopen");
    auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
    Json data = Json::object();
    // Requests are filled before the early returns, so they appear even without a period or an
    // assignment.
    data["requests"] = requestsData(reader, actor, canReopen);
    auto page = [&](Json body) {
        return exchange.page(Page { .title = "Suivi de la saisie", .view = "assessment/follow_up", .data = body, .showContext = true });
    };
    if (!context.year || context.selected.empty()) {
        data["noPeriod"] = true;
        return page(data);
    }
    auto assignments = assignmentsFor(reader, actor, context.year->id, AssignmentScope::Follow);
    if (assignments.empty()) {
        data["noAssignment"] = true;
        return page(data);
    }

    std::vector<Term> periods;
    std::string labels;
    // Every selected term joins the subtitle, e.g. two terms give "T1 / T2"; each closed term adds
    // a note.
    for (const auto& [key, term] : context.selected) {
        periods.push_back(term);
        labels += (labels.empty() ? "" : " / ") + term.label;
    }
    Json closedNotes = Json::array();
    for (const auto& term : periods)
        if (term.closed)
            closedNotes.push_back(term.label + " : période close, les notes ne sont plus modifiables, sauf réouverture par le directeur.");

    // The chosen class filters the cards; the counts of the head cover every visible assignment.
    std::string chosen = exchange.request.queryValue("classe");
    std::vector<std::string> classOrder;
    std::map<std::string, std::vector<const Assignment*>> byClass;
    // The pointers into assignments stay valid because that vector is not changed after this loop.
    for (const auto& a : assignments) {
        if (!byClass.contains(a.schoolClass.id))
            classOrder.push_back(a.schoolClass.id);
        byClass[a.schoolClass.id].push_back(&a);
    }
    // An unknown or empty classe shows every class.
    if (std::find(classOrder.begin(), classOrder.end(), chosen) == classOrder.end())
        chosen.clear();

    std::int64_t validated = 0, drafts = 0;
    Json cards = Json::array();
    for (const auto& classId : classOrder) {
        const auto& schoolClass = byClass[classId].front()->schoolClass;
        auto term = termFor(context, schoolClass.cycle);
        // A class whose cycle has no term in the selection gets a card with only a notice and adds
        // nothing to the counts.
        if (!term || !appliesTo(*term, schoolClass.cycle)) {
            if (chosen.empty() || chosen == classId)
                cards.push_back({ { "name", schoolClass.name }, { "noPeriod", schoolClass.name
                    + " : aucune période pour ce cycle. Réglez le découpage dans Paramètres › Année scolaire." } });
            continue;
        }
        std::int64_t size = activeStudentCount(reader, classId);
        std::int64_t expected = 0, filled = 0;
        Json rows = Json::array();
        for (const auto* a : byClass[classId]) {
            auto evaluations = evaluationsOf(reader, classId, a->subject.id, term->id);
            bool hasComposition = false, allValidated = !evaluations.empty();
            Json chips = Json::array();
            for (const auto& e : evaluations) {
                std::int64_t count = 0;
                // A grade counts as filled when it holds a mark or a code.
                for (const auto& grade : gradesOf(reader, e.id))
                    if (grade.value || grade.code)
                        ++count;
                filled += count;
                bool isValidated = e.status == "validee";
                (isValidated ? validated : drafts) += 1;
                allValidated = allValidated && isValidated;
                hasComposition = hasComposition || e.kind == "composition";
                chips.push_back({ { "text", chipShort(e) + " " + std::to_string(count) + "/" + std::to_string(size) },
                    { "validated", isValidated }, { "address", entryAddress(classId, a->subject.id, e.id) },
                    { "evaluation", e.id }, { "canReopen", canReopen && isValidated } });
            }
            // A subject without a composition counts one more evaluation still to fill: two
            // devoirs and no composition in a class of 30 expect (2 + 1) × 30 = 90 marks.
            expected += (static_cast<std::int64_t>(evaluations.size()) + (hasComposition ? 0 : 1)) * size;
            // Complete and validated requires at least one evaluation, all of them validated, and
            // a composition among them. No evaluation means not started; anything else is in
            // progress.
            std::string state = evaluations.empty() ? "Non commencée"
                : (allValidated && hasComposition) ? "Complète · validée"
                                                   : "En cours";
            rows.push_back({ { "subject", a->subject.name }, { "coefficient", "· coef. " + std::to_string(a->classSubject.coefficient) },
                { "teacher", a->classSubject.teacherId ? userName(reader, *a->classSubject.teacherId, "Non attribuée") : "Non attribuée" },
                { "chips", chips }, { "composition", !hasComposition }, { "state", state },
                { "entry", entryAddress(classId, a->subject.id) } });
        }
        if (!chosen.empty() && chosen != classId)
            continue;
        // Filled over expected, capped at 1, and 0 when nothing is expected. 45 of 90 gives 0.5, a
        // bar width of 50 (rounded to nearest), and not complete.
        double ratio = expected == 0 ? 0.0 : std::min(1.0, static_cast<double>(filled) / static_cast<double>(expected));
        cards.push_back({ { "name", schoolClass.name }, { "size", agreed(size, "élève") }, { "progress", fmt::percent(ratio) + " saisies" },
            { "width", static_cast<int>(ratio * 100 + 0.5) }, { "complete", ratio >= 1.0 }, { "periodLabel", term->label },
            { "rows", rows } });
    }
    data["subtitle"] = labels + " · " + agreed(validated, "évaluation", "validée") + " · " + std::to_string(drafts) + " en brouillon";
    data["closedNotes"] = closedNotes;
    data["cards"] = cards;
    // The class selector appears only with two or more classes.
    if (classOrder.size() > 1) {
        Json options = Json::array();
        for (const auto& classId : classOrder)
            options.push_back({ { "value", classId }, { "label", byClass[classId].front()->schoolClass.name }, { "selected", classId == chosen } });
        data["classes"] = options;
        data["classSelector"] = true;
    }
    data["live"] = liveRegion(exchange.request, "suivi-saisie", { "evaluations", "grades", "gradeRequests", "students", "classSubjects" });
    return page(data);
}

Response decision(Exchange& exchange, bool accept)
{
    // Accepts or refuses the request named in the path. PermissionError is caught first and
    // rethrown, so the UserError clause never turns it into a notice. Either way the page that
    // asked is loaded again.
    auto ctx = exchange.context();
    try {
        std::string id = exchange.params.at("id");
        exchange.notify(accept ? acceptRequest(ctx, id) : refuseRequest(ctx, id), Tone::Success);
    } catch (const PermissionError&) {
        throw;
    } catch (const UserError& refused) {
        exchange.notify(refused.what(), Tone::Danger);
    }
    return goTo(exchange.request, currentPage(exchange.request));
}

Response acceptDecision(Exchange& exchange) { return decision(exchange, true); }

Response refuseDecision(Exchange& exchange) { return decision(exchange, false); }

// Template data for the reopen dialog: the evaluation's id and title, read through requireRecord.
Json reopenData(Reader& reader, const std::string& id)
{
    auto evaluation = requireRecord<Evaluation>(reader, id, "Évaluation introuvable.");
    return { { "evaluation", evaluation.id }, { "title", evaluationTitle(reader, evaluation) } };
}

Response reopenDialog(Exchange& exchange)
{
    ReadTx reader(exchange.app.store());
    return exchange.fragment("assessment/follow_reopen", reopenData(reader, exchange.request.queryValue("evaluation")));
}

Response postReopen(Exchange& exchange)
{
    std::string id = exchange.request.formValue("evaluation");
    Json data;
    {
        ReadTx reader(exchange.app.store());
        data = reopenData(reader, id);
    }
    try {
        auto ctx = exchange.context();
        exchange.notify(reopenEvaluation(ctx, id, ReopenFrom::FollowUp), Tone::Success);
        return goTo(exchange.request, currentPage(exchange.request));
    } catch (const PermissionError&) {
        throw;
    } catch (const UserError& refused) {
        // A refusal shows the dialog again with the message instead of moving on.
        data["error"] = refused.what();
        return exchange.fragment("assessment/follow_reopen", data);
    }
}

}

// The follow-up page needs kFollowKeys; deciding requests and reopening need grades.reopen.
void addFollowUpRoutes(Router& router)
{
    router.get("/notes", kFollowKeys, followUp);
    const std::vector<std::string> reopen { "grades.reopen" };
    router.post("/notes/demandes/:id/accepter", reopen, acceptDecision);
    router.post("/notes/demandes/:id/refuser", reopen, refuseDecision);
    router.get("/notes/rouvrir", reopen, reopenDialog);
    router.post("/notes/rouvrir", reopen, postReopen);
}

}
