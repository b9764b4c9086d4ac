/*
 * Keeps a school's years and their periods: how each cycle's year is divided, closing and
 * reopening periods, the current year, date edits, and building a new year. Each public write
 * checks the actor's right, opens a transaction, validates, writes with audit entries and commits,
 * so a refusal leaves nothing written. A division that can no longer change in the current year
 * either goes to the next existing year through applyDivisionChange or waits under "next" in the
 * "decoupage" settings. proposeNewYear reads those waiting choices as the new year's kinds;
 * createYear clears them all once the year is written, and applyDivisionChange drops a cycle's
 * entry when it changes a year starting after the current one.
 */
#include "structure/years.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <tuple>

namespace moranda {

namespace {

    // Given to requirePermission as the refusal text for the two division entry points; the other
    // writes use the default refusal of `establishment.edit`.
    constexpr const char* kDivisionRefusal
        = "Seuls le directeur général et le fondateur changent le découpage de l’année.";
    // Shared by updateYear and updateTermDates; createYear and checkNewPeriods word their own
    // date-order refusals.
    constexpr const char* kDatesOrder = "La date de fin doit suivre la date de début.";

    SchoolYear requireYear(Reader& reader, const std::string& yearId)
    {
        return requireRecord<SchoolYear>(reader, yearId, "Année scolaire introuvable.");
    }

    Term requireTerm(Reader& reader, const std::string& termId)
    {
        return requireRecord<Term>(reader, termId, "Période introuvable.");
    }

    std::vector<Term> termsOfYear(Reader& reader, const std::string& yearId)
    {
        return findRecords<Term>(reader, "yearId", yearId);
    }

    std::vector<SchoolYear> allYears(Reader& reader) { return selectRecords<SchoolYear>(reader, Query {}); }

    // The first year flagged current, in the order given; none when no year carries the flag.
    std::optional<SchoolYear> currentYear(const std::vector<SchoolYear>& years)
    {
        for (const auto& year : years)
            if (year.current)
                return year;
        return std::nullopt;
    }

    // The kind's plural label in lower case, as it reads inside messages and audit summaries.
    std::string lowerKind(TermKind kind) { return text::lower(kindPluralLabel(kind)); }

    // The cycles of the school's identity.
    std::vector<std::string> identityCycles(Reader& reader) { return readSettings<IdentitySettings>(reader).cycles; }

    // Divisions chosen for cycles whose year was fixed, waiting for the next year.
    CycleKinds pendingDivisions(Reader& reader)
    {
        // Maps each cycle to the kind parsed from its stored key; termKindKey in
        // savePendingDivisions writes the same keys back.
        CycleKinds out;
        for (const auto& [cycle, kind] : readSettings<DecoupageSettings>(reader).next)
            out[cycle] = parseTermKind(kind);
        return out;
    }

    void savePendingDivisions(
        Context& ctx, Reader& reader, const CycleKinds& pending, const std::vector<AuditDescription>& audits = {})
    {
        // Starts from the stored settings record, or a new one with id "decoupage", and replaces a
        // missing or non-object "value" so "next" can be set on it. Other keys under "value" are
        // kept, but "next" is replaced whole, so passing an empty map clears every waiting choice.
        Json doc = reader.get("settings", "decoupage").value_or(Json { { "id", "decoupage" } });
        if (!doc.contains("value") || !doc["value"].is_object())
            doc["value"] = Json::object();
        Json next = Json::object();
        for (const auto& [cycle, kind] : pending)
            next[cycle] = termKindKey(kind);
        doc["value"]["next"] = next;
        saveRecord(ctx, "settings", doc, audits);
    }

    // Compares the dates as text, which follows the calendar for valid "YYYY-MM-DD" dates; the end
    // must fall strictly after the start, so a one-day range with equal dates is refused.
    bool datesInOrder(const std::string& start, const std::string& end)
    {
        return isValidDate(start) && isValidDate(end) && start < end;
    }

    // The same day one year later; 29 February becomes 28 February.
    std::string oneYearLater(const std::string& date)
    {
        // An invalid date is returned unchanged, so copied data with a bad date passes through as
        // it is.
        if (!isValidDate(date))
            return date;
        LocalDateTime t;
        t.year = std::stoi(date.substr(0, 4)) + 1;
        t.month = std::stoi(date.substr(5, 2));
        // The last day of the same month in the next year caps the day. For example, 2024-02-29
        // gives year 2025, February's last day 28, min(29, 28) = 28, so 2025-02-28; 2025-08-31
        // gives 2026-08-31.
        std::chrono::year_month_day_last last { std::chrono::year(t.year),
            std::chrono::month_day_last(std::chrono::month(static_cast<unsigned>(t.month))) };
        t.day = std::min(std::stoi(date.substr(8, 2)), static_cast<int>(static_cast<unsigned>(last.day())));
        return formatLocalDate(t);
    }

    // "2025-2026" and "2025–2026" give "2026–2027": the first two four-digit numbers, each one more, joined by
    // an en dash, the text around them kept ("Année 2025/2026" gives "Année 2026–2027"). A label without two
    // such numbers is kept as it is.
    std::string nextLabel(const std::string& label)
    {
        std::vector<std::pair<std::size_t, std::size_t>> numbers;
        // Stops once two numbers are found; digit runs of other lengths are skipped whole, so in
        // "Promo 12 2025-2026" the "12" is passed over and "12345" is never cut into a four-digit
        // number.
        for (std::size_t i = 0; i < label.size() && numbers.size() < 2;) {
            if (!std::isdigit(static_cast<unsigned char>(label[i]))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < label.size() && std::isdigit(static_cast<unsigned char>(label[j])))
                ++j;
            if (j - i == 4)
                numbers.emplace_back(i, j);
            i = j;
        }
        if (numbers.size() < 2)
            return label;
        auto plusOne = [&](std::pair<std::size_t, std::size_t> n) {
            return std::to_string(std::stoi(label.substr(n.first, n.second - n.first)) + 1);
        };
        // The text between the two numbers is dropped and replaced by the dash. For "Année
        // 2025/2026", the runs lie at 6–10 and 11–15, giving "Année " + "2026" + "–" + "2027" + ""
        // = "Année 2026–2027".
        return label.substr(0, numbers[0].first) + plusOne(numbers[0]) + "\u2013" + plusOne(numbers[1])
            + label.substr(numbers[1].second);
    }

    // The year a new one is built from: the current year, else the one starting last.
    std::optional<SchoolYear> baseYear(const std::vector<SchoolYear>& years)
    {
        // A current year wins whatever its start date. Without one, the latest start is taken, and
        // among equal start dates max_element keeps the first of them.
        if (auto current = currentYear(years))
            return current;
        auto latest = std::max_element(years.begin(), years.end(),
            [](const SchoolYear& a, const SchoolYear& b) { return a.startDate < b.startDate; });
        if (latest == years.end())
            return std::nullopt;
        return *latest;
    }

    // Adds one membership condition per (field, list) pair to a query on `table`; divisionBlocker
    // builds its count and id queries with it.
    Query anyOf(const std::string& table, const std::vector<std::pair<std::string, Json>>& lists)
    {
        Query query { table };
        for (const auto& [field, values] : lists)
            query.where.push_back({ field, Condition::Op::In, values });
        return query;
    }

    // Reads "Maths — Devoir 1 (7e A)"; an id missing from the maps shows as "Matière" or "classe",
    // and a missing label as empty.
    std::string evaluationText(const Json& evaluation, const std::map<std::string, std::string>& subjectNames,
        const std::map<std::string, std::string>& classNames)
    {
        auto subject = subjectNames.find(evaluation.value("subjectId", ""));
        auto schoolClass = classNames.find(evaluation.value("classId", ""));
        return (subject != subjectNames.end() ? subject->second : "Matière") + " — " + evaluation.value("label", "")
            + " (" + (schoolClass != classNames.end() ? schoolClass->second : "classe") + ")";
    }

    // The checks of a new year's periods, in order; the first failing one is the refusal.
    void checkNewPeriods(const NewYear& input, const std::vector<KindUse>& uses)
    {
        // A kind with no dates, or with fewer ranges than its period count, gives an empty range
        // for the missing period; that range fails datesInOrder, so the refusal names the first
        // missing period. Bounds are inclusive of the year's own dates. A period starting on or
        // before the previous one's end is refused, so periods cannot share a day.
        for (const auto& use : uses) {
            auto given = input.dates.find(use.kind);
            std::string previousEnd;
            for (int k = 1; k <= periodCount(use.kind); ++k) {
                DateRange range;
                if (given != input.dates.end() && given->second.size() >= static_cast<std::size_t>(k))
                    range = given->second[static_cast<std::size_t>(k) - 1];
                std::string label = termLabel(use.kind, k);
                if (!datesInOrder(range.start, range.end))
                    throw UserError(label + " : la date de fin doit suivre la date de début.");
                if (range.start < input.startDate || range.end > input.endDate)
                    throw UserError(label + " : dates hors de l'année scolaire.");
                if (k > 1 && range.start <= previousEnd)
                    throw UserError(label + " : doit commencer après la fin de la période précédente.");
                previousEnd = range.end;
            }
        }
    }

    // The base year's classes that are not archived, with their class subjects and fee schedules, under new
    // ids in the new year; instalments fall due one year later.
    void copyYear(Context& ctx, Reader& reader, const SchoolYear& base, const std::string& yearId)
    {
        // Maps each copied class's old id to its new one. Class subjects and fee schedules are
        // looked up only through these entries, so those of archived classes are left behind; they
        // are written in old-id order.
        std::map<std::string, std::string> newIds;
        std::vector<SchoolClass> classes;
        for (const auto& source : findRecords<SchoolClass>(reader, "yearId", base.id)) {
            if (source.archived.value_or(false))
                continue;
            SchoolClass copy;
            copy.id = newUuid(ctx.store.random());
            copy.yearId = yearId;
            copy.name = source.name;
            copy.level = source.level;
            copy.cycle = source.cycle;
            copy.order = source.order;
            // The titular, room and display order carry over with the class, and class subjects
            // keep their teachers below.
            copy.mainTeacherId = source.mainTeacherId;
            copy.room = source.room;
            newIds[source.id] = copy.id;
            classes.push_back(std::move(copy));
        }
        // Without a class to copy, there can be no class subject or fee schedule to copy either.
        if (classes.empty())
            return;
        // These saves carry no audit entry of their own; createYear's single "year.create" entry
        // mentions the copy in its summary.
        saveRecords(ctx, classes);

        std::vector<ClassSubject> subjects;
        std::vector<FeeSchedule> schedules;
        for (const auto& [oldId, newId] : newIds) {
            for (const auto& source : findRecords<ClassSubject>(reader, "classId", oldId)) {
                ClassSubject copy;
                copy.id = newUuid(ctx.store.random());
                copy.classId = newId;
                copy.subjectId = source.subjectId;
                copy.coefficient = source.coefficient;
                copy.teacherId = source.teacherId;
                subjects.push_back(std::move(copy));
            }
            // Fee schedules are matched on both the base year and the old class, then moved to the
            // new year and class.
            for (const auto& source :
                selectRecords<FeeSchedule>(reader, Query {}.eq("yearId", base.id).eq("classId", oldId))) {
                FeeSchedule copy;
                copy.id = newUuid(ctx.store.random());
                copy.yearId = yearId;
                copy.classId = newId;
                copy.tranches = source.tranches;
                for (auto& tranche : copy.tranches)
                    tranche.dueDate = oneYearLater(tranche.dueDate);
                schedules.push_back(std::move(copy));
            }
        }
        if (!subjects.empty())
            saveRecords(ctx, subjects);
        if (!schedules.empty())
            saveRecords(ctx, schedules);
    }

}

// Gives the first reason why a cycle's division in a year can no longer change, or none. Checks
// run from the cheapest down: a closed period of the cycle; then evaluations, catch-ups and exam
// slots of the cycle's classes in its periods; then appreciations, council decisions and report
// cards of those classes' students in those periods.
std::optional<std::string> divisionBlocker(Reader& reader, const std::string& yearId, std::string_view cycle)
{
    auto own = termsOfCycle(termsOfYear(reader, yearId), cycle);
    for (const auto& term : own)
        if (term.closed)
            return "Une période de ce cycle est clôturée.";

    Json classIds = Json::array();
    for (const auto& schoolClass : findRecords<SchoolClass>(reader, "yearId", yearId))
        if (schoolClass.cycle == cycle)
            classIds.push_back(schoolClass.id);
    // A closed period has already been checked, so it blocks even when the cycle has no class.
    // Without classes or periods in the year, none of the records below can exist.
    if (classIds.empty() || own.empty())
        return std::nullopt;
    Json termIds = Json::array();
    for (const auto& term : own)
        termIds.push_back(term.id);

    if (reader.count(anyOf("evaluations", { { "classId", classIds }, { "termId", termIds } })))
        return "Des évaluations ou des notes existent déjà pour ce cycle.";
    if (reader.count(anyOf("catchUps", { { "classId", classIds }, { "termId", termIds } })))
        return "Des rattrapages existent déjà pour ce cycle.";
    if (reader.count(anyOf("examSlots", { { "classId", classIds }, { "termId", termIds } })))
        return "Des compositions sont déjà programmées pour ce cycle.";

    // Only the students' keys are needed, not their records.
    Json studentIds = Json::array();
    for (auto& id : reader.texts(anyOf("students", { { "classId", classIds } }), "id"))
        studentIds.push_back(std::move(id));
    // Without students, no appreciation, decision or report card can belong to the cycle.
    if (studentIds.empty())
        return std::nullopt;
    // Report cards name their period in a field called "period", which holds the term id like
    // "termId" elsewhere.
    if (reader.count(anyOf("appreciations", { { "termId", termIds }, { "studentId", studentIds } }))
        || reader.count(anyOf("council", { { "termId", termIds }, { "studentId", studentIds } }))
        || reader.count(anyOf("reportCards", { { "period", termIds }, { "studentId", studentIds } })))
        return "Des appréciations, des décisions ou des bulletins existent déjà pour ce cycle.";
    return std::nullopt;
}

// Applies a new division to one year's cycle now. A blocker refuses with its reason and the hint
// that the change will hold for the next year. Without a plan nothing is written and no audit
// entry is made; with one, updated periods only have their "cycles" field rewritten.
std::string applyDivisionChange(Context& ctx, const std::string& yearId, std::string_view cycle, TermKind kind)
{
    requirePermission(ctx.actor.role, "establishment.edit", kDivisionRefusal);
    Tx tx(ctx.store);
    SchoolYear year = requireYear(tx, yearId);
    if (auto blocker = divisionBlocker(tx, yearId, cycle))
        throw StateError(*blocker + " Le changement vaudra pour l'année suivante.");

    auto plan = planDivisionChange(year, termsOfYear(tx, yearId), cycle, kind, identityCycles(tx));
    if (plan) {
        if (!plan->create.empty())
            saveRecords(ctx, plan->create);
        for (const auto& term : plan->update)
            updateRecord(ctx, Term::kTable, term.id, Json { { "cycles", *term.cycles } });
        for (const auto& term : plan->remove)
            deleteRecord(ctx, Term::kTable, term.id);
        writeAudit(ctx,
            { "term.division", "years", year.id,
                "Découpage " + year.label + " : " + cyclesLabel({ std::string(cycle) }) + " en " + lowerKind(kind) });
    }

    // A waiting choice for this cycle is dropped only when the changed year starts after the
    // current one, since it then already has its division. Changing the current or an earlier
    // year, or having no current year, keeps it; that save has no audit entry.
    CycleKinds pending = pendingDivisions(tx);
    auto current = currentYear(allYears(tx));
    if (pending.contains(std::string(cycle)) && current && year.startDate > current->startDate) {
        pending.erase(std::string(cycle));
        savePendingDivisions(ctx, tx, pending);
    }
    tx.commit();
    return cycleLabel(cycle) + " : " + lowerKind(kind) + " pour l'année " + year.label + ".";
}

// Takes the year with the closest start strictly after the given year's, and changes it now
// through applyDivisionChange, with its right check and blockers; its refusal leaves this call as
// a StateError. With no later year, the choice waits in the settings with its own audit entry.
NextDivisionResult chooseNextDivision(Context& ctx, const std::string& yearId, std::string_view cycle, TermKind kind)
{
    requirePermission(ctx.actor.role, "establishment.edit", kDivisionRefusal);
    Tx tx(ctx.store);
    SchoolYear year = requireYear(tx, yearId);
    std::optional<SchoolYear> later;
    for (const auto& other : allYears(tx))
        if (other.startDate > year.startDate && (!later || other.startDate < later->startDate))
            later = other;

    NextDivisionResult result;
    std::string prefix = cycleLabel(cycle) + " : " + lowerKind(kind) + " ";
    if (later) {
        applyDivisionChange(ctx, later->id, cycle, kind);
        result = { NextDivision::Applied, prefix + "pour l'année suivante." };
    } else {
        CycleKinds pending = pendingDivisions(tx);
        pending[std::string(cycle)] = kind;
        savePendingDivisions(ctx, tx, pending,
            { { "term.division", "settings", "decoupage",
                "Découpage de l'année suivante : " + cyclesLabel({ std::string(cycle) }) + " en "
                    + lowerKind(kind) } });
        result = { NextDivision::Pending, prefix + "à la création de l'année suivante." };
    }
    tx.commit();
    return result;
}

// Lists the term's evaluations whose status is not "validee", as texts sorted by class order, then
// subject order, then the evaluation's own "order" (0 when absent). A class or subject whose
// record is missing ranks last through the int64 maximum, and the stable sort keeps stored order
// for ties. An empty list means the term may be closed.
std::vector<std::string> closeBlockers(Reader& reader, const std::string& termId)
{
    std::map<std::string, std::string> subjectNames, classNames;
    std::map<std::string, std::int64_t> subjectOrder, classOrder;
    std::vector<Json> drafts;
    for (const auto& evaluation : reader.where("evaluations", "termId", termId)) {
        if (evaluation.value("status", "") == "validee")
            continue;
        std::string subjectId = evaluation.value("subjectId", ""), classId = evaluation.value("classId", "");
        if (auto subject = getRecord<Subject>(reader, subjectId)) {
            subjectNames[subjectId] = subject->name;
            subjectOrder[subjectId] = subject->order;
        }
        if (auto schoolClass = getRecord<SchoolClass>(reader, classId)) {
            classNames[classId] = schoolClass->name;
            classOrder[classId] = schoolClass->order;
        }
        drafts.push_back(evaluation);
    }
    auto rank = [](const std::map<std::string, std::int64_t>& orders, const std::string& id) {
        auto it = orders.find(id);
        return it != orders.end() ? it->second : std::numeric_limits<std::int64_t>::max();
    };
    std::stable_sort(drafts.begin(), drafts.end(), [&](const Json& a, const Json& b) {
        auto key = [&](const Json& e) {
            return std::tuple(rank(classOrder, e.value("classId", "")), rank(subjectOrder, e.value("subjectId", "")),
                e.value("order", std::int64_t { 0 }));
        };
        return key(a) < key(b);
    });
    std::vector<std::string> out;
    for (const auto& evaluation : drafts)
        out.push_back(evaluationText(evaluation, subjectNames, classNames));
    return out;
}

// Refuses a term already closed, then one with any unvalidated evaluation, both read inside the
// same transaction as the write. The closing time comes from the store clock's real time in
// milliseconds.
std::string closeTerm(Context& ctx, const std::string& termId)
{
    requirePermission(ctx.actor.role, "establishment.edit");
    Tx tx(ctx.store);
    Term term = requireTerm(tx, termId);
    if (term.closed)
        throw StateError("Cette période est déjà clôturée.");
    if (!closeBlockers(tx, termId).empty())
        throw StateError("Toutes les évaluations doivent être validées avant la clôture.");
    term.closed = true;
    term.closedAt = instantFromMs(ctx.store.clock().realNowMs());
    saveRecord(ctx, term, { { "term.close", "terms", term.id, term.label + " clôturé" } });
    tx.commit();
    return term.label + " clôturé. La saisie des notes est verrouillée.";
}

// Needs `grades.reopen` instead of `establishment.edit`; clearing closedAt returns the term to its
// never-closed state.
std::string reopenTerm(Context& ctx, const std::string& termId)
{
    requirePermission(ctx.actor.role, "grades.reopen");
    Tx tx(ctx.store);
    Term term = requireTerm(tx, termId);
    if (!term.closed)
        throw StateError("Cette période n'est pas clôturée.");
    term.closed = false;
    term.closedAt.reset();
    saveRecord(ctx, term, { { "term.reopen", "terms", term.id, term.label + " rouvert" } });
    tx.commit();
    return term.label + " rouvert.";
}

// Every stored year is rewritten with the flag set only on the chosen one, so at most that year is
// current afterwards; the whole list is saved in one call under a single audit entry.
std::string setCurrentYear(Context& ctx, const std::string& yearId)
{
    requirePermission(ctx.actor.role, "establishment.edit");
    Tx tx(ctx.store);
    SchoolYear chosen = requireYear(tx, yearId);
    auto years = allYears(tx);
    for (auto& year : years)
        year.current = year.id == yearId;
    std::string summary = "Année " + chosen.label + " définie comme année en cours";
    saveRecords(ctx, years, { { "year.set_current", "years", yearId, summary } });
    tx.commit();
    return summary + ".";
}

// The label and dates are checked before the transaction opens; the year's record is read only
// once they pass.
std::string updateYear(Context& ctx, const std::string& yearId, const std::string& label, const std::string& startDate,
    const std::string& endDate)
{
    requirePermission(ctx.actor.role, "establishment.edit");
    std::string trimmed = text::trim(label);
    if (trimmed.empty())
        throw UserError("Le libellé est obligatoire.");
    if (!datesInOrder(startDate, endDate))
        throw UserError(kDatesOrder);
    Tx tx(ctx.store);
    SchoolYear year = requireYear(tx, yearId);
    year.label = trimmed;
    year.startDate = startDate;
    year.endDate = endDate;
    saveRecord(ctx, year, { { "year.update", "years", year.id, "Année " + trimmed + " modifiée" } });
    tx.commit();
    return "Année scolaire modifiée.";
}

// Both bounds are inclusive: a period may start on the year's first day and end on its last.
std::string updateTermDates(
    Context& ctx, const std::string& termId, const std::string& startDate, const std::string& endDate)
{
    requirePermission(ctx.actor.role, "establishment.edit");
    Tx tx(ctx.store);
    Term term = requireTerm(tx, termId);
    SchoolYear year = requireYear(tx, term.yearId);
    if (!datesInOrder(startDate, endDate))
        throw UserError(kDatesOrder);
    if (startDate < year.startDate || endDate > year.endDate)
        throw UserError("Les dates doivent être comprises dans l'année (" + fmt::date(year.startDate) + " – "
            + fmt::date(year.endDate) + ").");
    term.startDate = startDate;
    term.endDate = endDate;
    saveRecord(ctx, term,
        { { "term.update", "terms", term.id,
            term.label + " : du " + fmt::date(startDate) + " au " + fmt::date(endDate) } });
    tx.commit();
    return "Dates de la période modifiées.";
}

// Without a base year, the label and dates come from today's calendar year, so `today` must begin
// with a four-digit year. With one, label and dates are shifted by a year. For example, a base
// "2025–2026" starting 2025-09-15 proposes "2026–2027" from 2026-09-15, and startYear becomes
// 2026.
YearProposal proposeNewYear(Reader& reader, const std::string& today)
{
    YearProposal proposal;
    proposal.base = baseYear(allYears(reader));
    NewYear& year = proposal.year;
    int startYear = std::stoi(today.substr(0, 4));
    std::vector<Term> baseTerms;
    if (proposal.base) {
        year.label = nextLabel(proposal.base->label);
        year.startDate = oneYearLater(proposal.base->startDate);
        year.endDate = oneYearLater(proposal.base->endDate);
        if (isValidDate(year.startDate))
            startYear = std::stoi(year.startDate.substr(0, 4));
        baseTerms = termsOfYear(reader, proposal.base->id);
    } else {
        year.label = std::to_string(startYear) + "\u2013" + std::to_string(startYear + 1);
        auto dates = defaultYearDates(startYear);
        year.startDate = dates.start;
        year.endDate = dates.end;
    }

    // Each cycle of the school takes its waiting choice, else the base year's kind for it, else
    // its default kind.
    CycleKinds pending = pendingDivisions(reader);
    auto schoolCycles = schoolCycleList(identityCycles(reader));
    for (const auto& cycle : schoolCycles) {
        if (pending.contains(cycle))
            year.kinds[cycle] = pending[cycle];
        else
            year.kinds[cycle] = kindOfCycle(baseTerms, cycle).value_or(defaultKindOfCycle(cycle));
    }
    proposal.kinds = kindsInUse(schoolCycles, year.kinds);
    // Each period takes the base year's period of the same kind and index shifted by one year,
    // else the default dates of that kind for startYear.
    for (const auto& use : proposal.kinds) {
        auto defaults = defaultPeriodDates(use.kind, startYear);
        for (int k = 1; k <= periodCount(use.kind); ++k) {
            auto same = std::find_if(baseTerms.begin(), baseTerms.end(),
                [&](const Term& t) { return kindOf(t) == use.kind && t.index == k; });
            year.dates[use.kind].push_back(same != baseTerms.end()
                    ? DateRange { oneYearLater(same->startDate), oneYearLater(same->endDate) }
                    : defaults[static_cast<std::size_t>(k) - 1]);
        }
    }
    // Copying is proposed only when there is a base year to copy from, and the new year is
    // proposed as the current one.
    year.copyFromBase = proposal.base.has_value();
    year.makeCurrent = true;
    return proposal;
}

// Checks run in order: a non-empty trimmed label, no existing year with the same trimmed label,
// the year's dates, then the periods of each kind in use. The base is chosen among the years
// stored before this one, so copyFromBase without any year copies nothing.
std::string createYear(Context& ctx, const NewYear& input)
{
    requirePermission(ctx.actor.role, "establishment.edit");
    Tx tx(ctx.store);
    std::string label = text::trim(input.label);
    if (label.empty())
        throw UserError("Le libellé est obligatoire.");
    auto years = allYears(tx);
    if (std::any_of(years.begin(), years.end(), [&](const SchoolYear& y) { return text::trim(y.label) == label; }))
        throw UserError("Cette année existe déjà.");
    if (!datesInOrder(input.startDate, input.endDate))
        throw UserError("La date de fin de l'année doit suivre la date de début.");
    auto schoolCycles = schoolCycleList(identityCycles(tx));
    auto uses = kindsInUse(schoolCycles, input.kinds);
    checkNewPeriods(input, uses);

    auto base = baseYear(years);
    bool copying = input.copyFromBase && base;
    SchoolYear year;
    year.id = newUuid(ctx.store.random());
    year.label = label;
    year.startDate = input.startDate;
    year.endDate = input.endDate;
    year.current = input.makeCurrent;
    // When the new year becomes current, every other year is rewritten with the flag cleared, in
    // the same save and under the one audit entry.
    std::vector<SchoolYear> written { year };
    if (input.makeCurrent)
        for (auto other : years) {
            other.current = false;
            written.push_back(std::move(other));
        }
    std::string summary = "Année " + label + " créée" + (copying ? " (copie de " + base->label + ")" : "");
    saveRecords(ctx, written, { { "year.create", "years", year.id, summary } });

    KindDates dates;
    for (const auto& use : uses) {
        // checkNewPeriods has already refused a kind without enough ranges, so at() and the slice
        // are in range; any extra ranges given are ignored.
        const auto& given = input.dates.at(use.kind);
        dates[use.kind].assign(given.begin(), given.begin() + periodCount(use.kind));
    }
    saveRecords(ctx, buildTerms(year.id, schoolCycles, input.kinds, dates));
    // All waiting choices are cleared, whatever their cycles, once the new year's periods are
    // written.
    if (!pendingDivisions(tx).empty())
        savePendingDivisions(ctx, tx, {});
    if (copying)
        copyYear(ctx, tx, *base, year.id);
    tx.commit();
    return "Année " + label + " créée.";
}

}
