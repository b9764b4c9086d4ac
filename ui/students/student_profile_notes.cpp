// The profile's "Notes" tab: the student's results by period and subject, or for the year, from the same
// results computation as report cards and ranking lists.

#include "ui/students/student_screens.h"

#include "assessment/class_results.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/context.h"
#include "structure/periods.h"

#include <algorithm>

namespace moranda::ui {

namespace {

// Maps a tone to the CSS class of a mark. Any tone other than Good or Bad gets no class.
const char* toneClass(AverageTone tone)
{
    switch (tone) {
    case AverageTone::Good:
        return "mark--good";
    case AverageTone::Bad:
        return "mark--bad";
    default:
        return "";
    }
}

// Ranks 1, 2 and 3 get a medal. No rank or a rank above 3 gets an empty string.
const char* medal(const std::optional<int>& rank)
{
    if (!rank || *rank > 3)
        return "";
    return *rank == 1 ? "🥇" : *rank == 2 ? "🥈" : "🥉";
}

// A mark as the table shows it: "—", "Abs.", "Abs. NJ" (in red), "Disp.", or the value with its scale when it
// is not 20.
Json markCell(const GradeValue& grade, std::int64_t maxScore)
{
    // Codes are checked before the value, so a coded grade shows its code even if a value is also
    // stored.
    if (grade.code == "A")
        return { { "text", "Abs." }, { "tone", "" } };
    if (grade.code == "N")
        return { { "text", "Abs. NJ" }, { "tone", "mark--bad" } };
    if (grade.code == "D")
        return { { "text", "Disp." }, { "tone", "" } };
    if (!grade.value)
        return { { "text", "—" }, { "tone", "" } };
    auto text = fmt::mark(*grade.value);
    // The scale is shown only off 20; 15 on a 40-point test reads as the mark followed by "/40".
    if (maxScore != 20)
        text += "/" + std::to_string(maxScore);
    return { { "text", text }, { "tone", "" } };
}

// True as soon as any composition or devoir grade of any subject is non-empty. Lets a student with
// nothing entered get the empty state.
bool hasAnyMark(const StudentResult& result)
{
    for (const auto& subject : result.subjects) {
        if (subject.composition && !subject.composition->grade.empty())
            return true;
        for (const auto& devoir : subject.devoirs)
            if (!devoir.grade.empty())
                return true;
    }
    return false;
}

Json periodView(Reader& reader, const Student& student, const std::string& classId, const std::string& termId)
{
    // Computes the whole class so the rank, subject averages and class statistics all come from
    // one computation.
    auto computed = classPeriodResults(reader, classId, termId);
    if (!computed)
        return { { "empty", true } };
    const auto& statistics = computed->results.statistics;
    const StudentResult* result = computed->results.find(student.id);
    std::optional<ClassPeriodResults> alone;
    if (!result) {
        // A student off the class list (archived, transferred) is computed alone and shown unranked.
        alone = studentsPeriodResults(reader, classId, termId, { student });
        // `result` points into `alone`, which is declared at function scope so the pointer stays
        // valid for the rest of the function.
        result = &alone->results.students.front();
    }
    // Empty when the class has no evaluations in the period, or when this student has no grade at
    // all.
    if (computed->evaluations.empty() || !hasAnyMark(*result))
        return { { "empty", true } };
    const auto& scheme = computed->scheme;

    // At least two devoir columns, widened to this student's largest devoir count. Subjects with 1
    // and 3 devoirs give 3 columns, and shorter rows are padded with "—".
    std::size_t testColumns = 2;
    for (const auto& subject : result->subjects)
        testColumns = std::max(testColumns, subject.devoirs.size());
    Json testHeads = Json::array();
    for (std::size_t i = 1; i <= testColumns; ++i)
        testHeads.push_back("Devoir " + std::to_string(i));

    bool anyCode = false;
    Json rows = Json::array();
    for (std::size_t i = 0; i < result->subjects.size(); ++i) {
        const auto& subject = result->subjects[i];
        Json marks = Json::array();
        for (std::size_t t = 0; t < testColumns; ++t)
            marks.push_back(t < subject.devoirs.size() ? markCell(subject.devoirs[t].grade, subject.devoirs[t].maxScore)
                                                       : Json { { "text", "—" }, { "tone", "" } });
        // Any coded grade in the table turns on the legend that explains the codes.
        for (const auto& devoir : subject.devoirs)
            anyCode = anyCode || devoir.grade.code.has_value();
        if (subject.composition)
            anyCode = anyCode || subject.composition->grade.code.has_value();
        // A subject missing from the class statistics passes nullopt, which fmt::average formats
        // like any absent average.
        auto classAverage = statistics.subjectAverages.find(subject.subjectId);
        // Relies on the student's subjects being in the same order as computed->subjects, since
        // both are read with the index `i`.
        rows.push_back({ { "subject", computed->subjects[i].subject.name }, { "coefficient", std::to_string(subject.coefficient) },
            { "exempt", subject.exempt }, { "marks", marks },
            { "composition", subject.composition ? markCell(subject.composition->grade, subject.composition->maxScore)
                                                 : Json { { "text", "—" }, { "tone", "" } } },
            { "average", subject.exempt ? std::string("Disp.") : fmt::average(subject.average) },
            { "averageTone", subject.exempt ? "" : toneClass(averageTone(scheme, subject.average)) },
            { "averageProvisional", !subject.exempt && subject.compositionMissing && subject.average.has_value() },
            { "classAverage", fmt::average(classAverage == statistics.subjectAverages.end() ? std::nullopt : classAverage->second) },
            { "appreciation", "—" } });
    }
    // No rank or medal is shown while the average is provisional. `unranked` is set only for a
    // final average that is not ranked, so the template can tell the two cases apart.
    bool showRank = result->ranked && result->rank && !result->provisional;
    std::string footer = "Moyenne générale : " + fmt::average(result->average);
    if (result->provisional)
        footer += " (provisoire)";
    else if (result->mention)
        footer += " · Mention " + *result->mention;
    const char* unjustified = scheme.unjustifiedAbsence == "zero" ? "compte 0" : "non comptée";
    Json view = { { "empty", false }, { "provisional", result->provisional },
        { "average", fmt::average(result->average) + " / 20" }, { "averageTone", toneClass(averageTone(scheme, result->average)) },
        { "rank", showRank ? fmt::rank(*result->rank, result->tied) + " / " + std::to_string(statistics.studentCount) : "—" },
        { "medal", showRank ? medal(result->rank) : "" }, { "unranked", !result->ranked && !result->provisional },
        { "mention", !result->provisional && result->mention ? *result->mention : "—" },
        { "classAverage", fmt::average(statistics.classAverage) },
        { "incomplete", "Notes incomplètes — moyenne provisoire (" + std::to_string(result->subjectsComplete) + " matière(s) sur "
                + std::to_string(result->subjectsTotal) + " saisie(s))" },
        { "testHeads", testHeads }, { "rows", rows }, { "totalCoef", std::to_string(result->totalCoef) },
        { "dashes", Json::array() }, { "totalPoints", fmt::average(result->totalPoints) + " pts" }, { "footer", footer },
        { "legend", anyCode }, { "unjustifiedLegend", std::string("absence non justifiée — ") + unjustified } };
    // One dash more than the devoir columns, which gives testColumns + 1 entries.
    for (std::size_t i = 0; i <= testColumns; ++i)
        view["dashes"].push_back("—");
    return view;
}

// Uses the report-card variant of the annual results, so the profile's annual figures follow the
// same computation as the bulletin.
Json annualView(Reader& reader, const Student& student, const std::string& classId, const std::vector<Term>& terms)
{
    auto year = classYearResults(reader, classId, AnnualVariant::ReportCard);
    if (!year)
        return { { "empty", true } };
    const AnnualStudent* result = year->annual.find(student.id);
    std::optional<AnnualResults> alone;
    if (!result) {
        // Off the class list: his period results computed alone, averaged over the year, unranked.
        std::vector<std::optional<ClassResults>> periods;
        // One entry is pushed per year term even when the computation fails, as nullopt. This
        // keeps period positions aligned with year->terms for annualResults.
        for (const auto& term : year->terms) {
            auto period = studentsPeriodResults(reader, classId, term.id, { student });
            periods.push_back(period ? std::optional(period->results) : std::nullopt);
        }
        std::vector<ResultSubject> subjects;
        // The student is averaged with the class's subject list and coefficients, not with any
        // subjects of his own.
        for (const auto& row : year->subjects)
            subjects.push_back({ row.subject.id, row.classSubject.coefficient });
        alone = annualResults({ student.id }, subjects, periods, gradingScheme(loadSettings(reader)), AnnualVariant::ReportCard);
        // As in periodView, `alone` lives at function scope because `result` points into it.
        result = &alone->students.front();
    }
    // Empty only when there is neither an annual average nor any period average.
    bool anyAverage = result->average
        || std::any_of(result->periodAverages.begin(), result->periodAverages.end(), [](const auto& a) { return a.has_value(); });
    if (!anyAverage)
        return { { "empty", true } };
    auto scheme = gradingScheme(loadSettings(reader));
    // The year counts as final only when every term is closed; with no terms it is never final.
    // Rank is also hidden for a student computed alone.
    bool final = !terms.empty() && std::all_of(terms.begin(), terms.end(), [](const Term& term) { return term.closed; });
    bool showRank = final && !alone && result->rank;

    Json heads = Json::array();
    for (const auto& term : year->terms)
        heads.push_back(termCode(term));
    auto averageCell = [&](const std::optional<std::int64_t>& average) {
        return Json { { "text", fmt::average(average) }, { "tone", toneClass(averageTone(scheme, average)) } };
    };
    Json rows = Json::array();
    for (std::size_t i = 0; i < result->subjects.size(); ++i) {
        const auto& subject = result->subjects[i];
        Json periods = Json::array();
        for (const auto& average : subject.periodAverages)
            periods.push_back(averageCell(average));
        // Subject names come from year->subjects by the same index, so the two lists must keep the
        // same order.
        rows.push_back({ { "subject", year->subjects[i].subject.name }, { "coefficient", std::to_string(subject.coefficient) },
            { "periods", periods }, { "average", averageCell(subject.average) } });
    }
    Json periodAverages = Json::array();
    for (const auto& average : result->periodAverages)
        periodAverages.push_back(averageCell(average));
    // The note names the last term as the one whose closure makes the average final; with no terms
    // that name is empty.
    return { { "empty", false }, { "provisional", !final }, { "average", fmt::average(result->average) + " / 20" },
        { "averageTone", toneClass(averageTone(scheme, result->average)) },
        { "rank", showRank ? fmt::rank(*result->rank, result->tied) + " / " + std::to_string(year->annual.statistics.studentCount) : "—" },
        { "medal", showRank ? medal(result->rank) : "" }, { "mention", final && result->mention ? *result->mention : "—" },
        { "classAverage", fmt::average(year->annual.statistics.classAverage) },
        { "note", "Moyenne annuelle provisoire : elle est calculée sur les périodes déjà notées et sera définitive après la clôture du "
                + (terms.empty() ? std::string() : termLongLabel(terms.back())) + "." },
        { "heads", heads }, { "rows", rows }, { "periodAverages", periodAverages }, { "annualAverage", averageCell(result->average) } };
}

}

Json profileNotes(Exchange& exchange, Reader& reader, const Student& student)
{
    auto schoolClass = getRecord<SchoolClass>(reader, student.classId);
    auto scheme = gradingScheme(loadSettings(reader));
    const char* unjustified = scheme.unjustifiedAbsence == "zero" ? "compte 0" : "ignorée";
    // With devoir weight 1 and composition weight 2, the caption reads "moyenne des devoirs × 1 +
    // composition × 2, ÷ 3".
    Json tab = { { "caption", "Calcul : moyenne des devoirs × " + std::to_string(scheme.devoirWeight) + " + composition × "
                     + std::to_string(scheme.compositionWeight) + ", ÷ " + std::to_string(scheme.devoirWeight + scheme.compositionWeight)
                     + " · Barème défini par l'établissement" },
        { "detail", std::string("Absence justifiée : évaluation ignorée · Absence non justifiée : ") + unjustified
                + " · Dispensé : matière retirée du total" },
        { "entry", exchange.canAny({ "grades.enter_own", "grades.enter_all" }) },
        { "entryLink", "/notes/saisie?classe=" + student.classId } };
    std::vector<Term> terms;
    // Only terms of the class's year and cycle are offered. Without a class the list stays empty.
    if (schoolClass)
        terms = termsOfCycle(findRecords<Term>(reader, "yearId", schoolClass->yearId), schoolClass->cycle);

    auto asked = exchange.request.queryValue("periode");
    std::string chosen = asked;
    // A requested value is kept only if it is "annuel" or one of the class's term ids. Otherwise
    // the current term from periodContext is chosen if it belongs to the class, else the last
    // term, else nothing.
    if (chosen != "annuel" && std::none_of(terms.begin(), terms.end(), [&](const Term& term) { return term.id == chosen; })) {
        chosen.clear();
        auto context = periodContext(reader, exchange.app.localEntries(), exchange.app.clock().today());
        if (auto selected = schoolClass ? termFor(context, schoolClass->cycle) : std::nullopt;
            selected && std::any_of(terms.begin(), terms.end(), [&](const Term& term) { return term.id == selected->id; }))
            chosen = selected->id;
        else if (!terms.empty())
            chosen = terms.back().id;
    }
    Json periods = Json::array();
    for (const auto& term : terms)
        periods.push_back({ { "value", term.id }, { "label", term.label }, { "selected", term.id == chosen } });
    // The "Annuel" option is always offered, even when the class has no terms.
    periods.push_back({ { "value", "annuel" }, { "label", "Annuel" }, { "selected", chosen == "annuel" } });
    tab["periods"] = periods;
    tab["studentId"] = student.id;
    // Without a class, even a requested "annuel" ends in the empty period state, since both views
    // need the class id.
    if (!schoolClass || chosen.empty())
        tab["period"] = { { "empty", true } };
    else if (chosen == "annuel")
        tab["annual"] = annualView(reader, student, schoolClass->id, terms);
    else
        tab["period"] = periodView(reader, student, schoolClass->id, chosen);
    return tab;
}

}
