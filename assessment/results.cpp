/*
 * Turns a class's evaluations and grades into subject averages, general averages, ranks and class
 * statistics for one period, then folds several periods into annual results. computeClassResults
 * groups evaluations by subject in their `order`, indexes grades by evaluation and student, builds
 * each StudentResult through resultOfSubject, and then ranks students with rankStudents, which
 * relies on competitionRanks. annualResults reuses the period ClassResults, matching students and
 * subjects by id, and ranks them the same way. Each student's subjects vector follows the order of
 * the input subjects, and the class subject averages index it by that position. completion
 * separately measures how much of the expected grading is filled.
 */
#include "assessment/results.h"

#include <algorithm>
#include <unordered_map>

namespace moranda {

// Linear scan that returns the first subject with this id, or nullptr. The pointer points into
// `subjects` and stays valid only while that vector is not resized.
const SubjectResult* StudentResult::subject(std::string_view subjectId) const
{
    for (const auto& result : subjects)
        if (result.subjectId == subjectId)
            return &result;
    return nullptr;
}

// First-match linear lookup over the period's students; nullptr when the student has no result.
const StudentResult* ClassResults::find(std::string_view studentId) const
{
    for (const auto& result : students)
        if (result.studentId == studentId)
            return &result;
    return nullptr;
}

// First-match lookup among the annual students; nullptr when the student is absent.
const AnnualStudent* AnnualResults::find(std::string_view studentId) const
{
    for (const auto& result : students)
        if (result.studentId == studentId)
            return &result;
    return nullptr;
}

// Competition ranking: equal averages share a rank, and the next distinct average skips the places
// they used. With 15, 14, 14 and 12 the ranks are 1, 2, 2 and 4, and both students at 2 are marked
// tied. Students without an average get no entry in the map at all.
std::map<std::string, Rank> competitionRanks(const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& averages)
{
    std::vector<std::pair<std::string, std::int64_t>> sorted;
    for (const auto& [id, average] : averages)
        if (average)
            sorted.emplace_back(id, *average);
    // The sort is stable, so equal averages keep their input order; that order does not change
    // their shared rank.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::map<std::string, Rank> ranks;
    // Counts how many students hold each rank. Tied is decided after the loop, because the first
    // holder of a shared rank cannot know of the second yet.
    std::map<int, int> holders;
    int previousRank = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // i is the 0-based position, so a new average takes place i+1 and a repeated average
        // inherits the rank before it.
        int rank = i > 0 && sorted[i].second == sorted[i - 1].second ? previousRank : static_cast<int>(i) + 1;
        ranks[sorted[i].first] = Rank { rank, false };
        ++holders[rank];
        previousRank = rank;
    }
    for (auto& [id, rank] : ranks)
        rank.tied = holders[rank.rank] > 1;
    return ranks;
}

namespace {

// A grade as it counts in an average: its value, or none when it is ignored or missing.
std::optional<std::int64_t> counted(const GradeValue& grade, std::int64_t maxScore, const GradingScheme& scheme)
{
    // "N" is the only code that can count: as 0 when the scheme's unjustifiedAbsence is "zero",
    // and ignored otherwise. Every other code is ignored, and a value is converted with onTwenty
    // against the evaluation's maxScore.
    if (grade.code == "N")
        return scheme.unjustifiedAbsence == "zero" ? std::optional<std::int64_t>(0) : std::nullopt;
    if (grade.code)
        return std::nullopt;
    if (grade.value)
        return onTwenty(*grade.value, maxScore);
    return std::nullopt;
}

std::optional<std::int64_t> averageOf(const std::vector<std::int64_t>& values)
{
    // An empty list gives none rather than zero, so a subject or student with nothing counted has
    // no average.
    if (values.empty())
        return std::nullopt;
    std::int64_t sum = 0;
    for (auto value : values)
        sum += value;
    return divRound(sum, static_cast<std::int64_t>(values.size()));
}

// Absent entries are dropped, not counted as zero: 12, none and 15 average as divRound(27, 2).
std::optional<std::int64_t> averageOf(const std::vector<std::optional<std::int64_t>>& values)
{
    std::vector<std::int64_t> present;
    for (const auto& value : values)
        if (value)
            present.push_back(*value);
    return averageOf(present);
}

struct SubjectEvaluations {
    std::vector<const ResultEvaluation*> devoirs;
    std::vector<const ResultEvaluation*> compositions;
};

SubjectResult resultOfSubject(const ResultSubject& subject, const SubjectEvaluations& evaluations,
    const std::unordered_map<std::string, GradeValue>& grades, const std::string& studentId, const GradingScheme& scheme)
{
    // Grades are keyed "evaluationId:studentId". A missing grade becomes an empty GradeValue,
    // which counted treats as none.
    auto gradeOf = [&](const ResultEvaluation& evaluation) {
        auto found = grades.find(evaluation.id + ":" + studentId);
        return found == grades.end() ? GradeValue {} : found->second;
    };
    SubjectResult result;
    result.subjectId = subject.subjectId;
    result.coefficient = subject.coefficient;

    // Exemption starts true only when the subject has at least one evaluation, and it stays true
    // only if every devoir and every composition is coded "D". A subject with no evaluations is
    // never exempt.
    bool allExempt = !evaluations.devoirs.empty() || !evaluations.compositions.empty();
    std::vector<std::int64_t> devoirValues;
    for (const auto* devoir : evaluations.devoirs) {
        auto grade = gradeOf(*devoir);
        allExempt = allExempt && grade.code == "D";
        // Every devoir gets a cell, even when its grade does not count in the average.
        result.devoirs.push_back(MarkCell { devoir->id, devoir->maxScore, grade });
        if (auto value = counted(grade, devoir->maxScore, scheme))
            devoirValues.push_back(*value);
    }
    result.devoirAvg = averageOf(devoirValues);
    for (const auto* composition : evaluations.compositions)
        allExempt = allExempt && gradeOf(*composition).code == "D";
    if (!evaluations.compositions.empty()) {
        // Only the first composition (lowest `order`, as computeClassResults sorts them) gives the
        // mark. Any further composition matters only for exemption.
        const auto& composition = *evaluations.compositions.front();
        result.composition = MarkCell { composition.id, composition.maxScore, gradeOf(composition) };
        result.compositionValue = counted(result.composition->grade, composition.maxScore, scheme);
        result.missedComposition = result.composition->grade.code == "A";
    }
    result.exempt = allExempt;
    // An exempt subject leaves average, points and compositionMissing unset, so callers must test
    // exempt before reading those fields.
    if (result.exempt)
        return result;

    // When both exist they are blended by weight: a devoir average of 12 and a composition of 15,
    // with weights 1 and 2, give divRound(12 + 30, 3) = 14. When only one side is present, that
    // side is the average.
    if (result.devoirAvg && result.compositionValue)
        result.average = divRound(*result.devoirAvg * scheme.devoirWeight + *result.compositionValue * scheme.compositionWeight,
            scheme.devoirWeight + scheme.compositionWeight);
    else if (result.devoirAvg)
        result.average = result.devoirAvg;
    else
        result.average = result.compositionValue;
    if (result.average)
        result.points = *result.average * result.coefficient;
    // This is set even when devoirs alone gave an average, and the subject then counts as
    // incomplete for its student.
    result.compositionMissing = !result.composition || result.composition->grade.empty();
    return result;
}

StudentResult studentResult(const std::string& studentId, const std::vector<ResultSubject>& subjects,
    const std::map<std::string, SubjectEvaluations>& evaluations, const std::unordered_map<std::string, GradeValue>& grades,
    const GradingScheme& scheme)
{
    // A shared empty grouping for subjects without evaluations. Such a subject gets no average and
    // counts as incomplete.
    static const SubjectEvaluations none;
    StudentResult result;
    result.studentId = studentId;
    result.subjectsTotal = static_cast<int>(subjects.size());
    for (const auto& subject : subjects) {
        auto found = evaluations.find(subject.subjectId);
        auto subjectResult = resultOfSubject(subject, found == evaluations.end() ? none : found->second, grades, studentId, scheme);
        // Exempt subjects count as complete but add neither coefficient nor points, so they do not
        // lower the general average.
        if (subjectResult.exempt) {
            ++result.subjectsComplete;
        } else {
            if (!subjectResult.compositionMissing)
                ++result.subjectsComplete;
            if (subjectResult.missedComposition)
                ++result.missedCompositions;
            if (subjectResult.points) {
                result.totalCoef += subjectResult.coefficient;
                result.totalPoints += *subjectResult.points;
            }
        }
        result.subjects.push_back(std::move(subjectResult));
    }
    // The general average is divRound(totalPoints, totalCoef) over the subjects that have points;
    // with none, it stays absent.
    if (result.totalCoef > 0)
        result.average = divRound(result.totalPoints, result.totalCoef);
    result.provisional = result.subjectsComplete < result.subjectsTotal;
    // With unrankedAfterMissedCompositions at 2, a student with one missed composition is still
    // ranked and a second drops them from the ranking. A student without an average is never
    // ranked.
    result.ranked = result.average && result.missedCompositions < scheme.unrankedAfterMissedCompositions;
    result.mention = mentionOf(scheme, result.average);
    return result;
}

// Ranks the students counted in the ranking by their general average (equal averages share a rank), then fills
// the class figures: head count, and class average, highest, lowest, ranked and passed counts over the ranked.
template <typename Student>
void rankStudents(std::vector<Student>& students, ClassStatistics& statistics, std::int64_t passThreshold)
{
    // Works for both StudentResult and AnnualStudent. It reads *average for every ranked student,
    // so callers must set ranked only together with an average. Students who are not ranked keep
    // their rank fields untouched.
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> rankedAverages;
    std::vector<std::int64_t> averages;
    for (const auto& student : students)
        if (student.ranked) {
            rankedAverages.emplace_back(student.studentId, student.average);
            averages.push_back(*student.average);
        }
    auto ranks = competitionRanks(rankedAverages);
    for (auto& student : students)
        if (auto found = ranks.find(student.studentId); found != ranks.end()) {
            student.rank = found->second.rank;
            student.tied = found->second.tied;
        }
    statistics.studentCount = static_cast<int>(students.size());
    statistics.rankedCount = static_cast<int>(averages.size());
    // With no ranked student only the two counts are set; class average, highest, lowest and
    // passed count keep their defaults.
    if (averages.empty())
        return;
    statistics.classAverage = averageOf(averages);
    statistics.highest = *std::max_element(averages.begin(), averages.end());
    statistics.lowest = *std::min_element(averages.begin(), averages.end());
    // The threshold is inclusive and is compared on the same scale as the averages.
    statistics.passedCount = static_cast<int>(
        std::count_if(averages.begin(), averages.end(), [&](std::int64_t average) { return average >= passThreshold; }));
}

}

ClassResults computeClassResults(const ClassPeriodInput& input, Ranking ranking)
{
    std::map<std::string, SubjectEvaluations> evaluations;
    std::vector<const ResultEvaluation*> ordered;
    for (const auto& evaluation : input.evaluations)
        ordered.push_back(&evaluation);
    // Stable sort by `order`, so evaluations with equal order keep their input order; the
    // per-subject lists built below inherit this order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
    for (const auto* evaluation : ordered) {
        auto& subject = evaluations[evaluation->subjectId];
        (evaluation->kind == EvaluationKind::Composition ? subject.compositions : subject.devoirs).push_back(evaluation);
    }
    std::unordered_map<std::string, GradeValue> grades;
    grades.reserve(input.grades.size());
    for (const auto& grade : input.grades)
        grades[grade.evaluationId + ":" + grade.studentId] = grade.grade;

    ClassResults results;
    results.students.reserve(input.studentIds.size());
    for (const auto& studentId : input.studentIds)
        results.students.push_back(studentResult(studentId, input.subjects, evaluations, grades, input.scheme));

    // Ranking::None clears ranked before rankStudents runs, so no one gets a rank and the
    // statistics carry only the counts.
    if (ranking == Ranking::None)
        for (auto& student : results.students)
            student.ranked = false;
    rankStudents(results.students, results.statistics, input.scheme.passThreshold);
    auto& statistics = results.statistics;
    // student.subjects[i] matches input.subjects[i] because studentResult pushes one result per
    // subject in that order. Class subject averages include unranked students and skip those
    // without an average, exempt ones included.
    for (std::size_t i = 0; i < input.subjects.size(); ++i) {
        std::vector<std::int64_t> subjectAverages;
        for (const auto& student : results.students)
            if (student.subjects[i].average)
                subjectAverages.push_back(*student.subjects[i].average);
        statistics.subjectAverages[input.subjects[i].subjectId] = averageOf(subjectAverages);
    }
    return results;
}

// Ranks by subject average among the students who have the subject; those without an average in it
// get no entry.
std::map<std::string, Rank> subjectRanks(const ClassResults& results, std::string_view subjectId)
{
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> averages;
    for (const auto& student : results.students)
        if (const auto* subject = student.subject(subjectId))
            averages.emplace_back(student.studentId, subject->average);
    return competitionRanks(averages);
}

std::int64_t Completion::percent() const
{
    // Zero expected gives 0%. Filled is capped at expected: 45 filled of 60 gives divRound(4500,
    // 60) = 75.
    if (expected <= 0)
        return 0;
    return divRound(std::min(filled, expected) * 100, expected);
}

Completion completion(std::int64_t studentCount, const std::vector<std::string>& subjectIds,
    const std::vector<ResultEvaluation>& evaluations, const std::vector<ResultGrade>& grades)
{
    Completion result;
    if (studentCount <= 0 || subjectIds.empty())
        return result;
    std::map<std::string, bool> counted;
    for (const auto& subjectId : subjectIds) {
        std::int64_t count = 0;
        bool hasComposition = false;
        for (const auto& evaluation : evaluations)
            if (evaluation.subjectId == subjectId) {
                ++count;
                hasComposition = hasComposition || evaluation.kind == EvaluationKind::Composition;
                counted[evaluation.id] = true;
            }
        // A subject without a composition reserves one extra expected mark per student for it: 3
        // devoirs and no composition with 30 students expect (3 + 1) × 30 = 120.
        result.expected += (count + (hasComposition ? 0 : 1)) * studentCount;
    }
    // Only non-empty grades of evaluations in the listed subjects count, whichever student they
    // belong to.
    for (const auto& grade : grades)
        if (counted.contains(grade.evaluationId) && !grade.grade.empty())
            ++result.filled;
    return result;
}

AnnualResults annualResults(const std::vector<std::string>& studentIds, const std::vector<ResultSubject>& subjects,
    const std::vector<std::optional<ClassResults>>& periods, const GradingScheme& scheme, AnnualVariant variant)
{
    // If any period has no computed results, every student is provisional.
    bool everyPeriodComputed
        = std::all_of(periods.begin(), periods.end(), [](const auto& period) { return period.has_value(); });
    AnnualResults results;
    for (const auto& studentId : studentIds) {
        AnnualStudent student;
        student.studentId = studentId;
        student.provisional = !everyPeriodComputed;
        bool rankedInAPeriod = false;
        std::vector<const StudentResult*> inPeriods;
        for (const auto& period : periods) {
            // A period that was not computed, or a student missing from a period, contributes none
            // to that period's averages.
            const StudentResult* result = period ? period->find(studentId) : nullptr;
            inPeriods.push_back(result);
            student.periodAverages.push_back(result ? result->average : std::nullopt);
            if (!result)
                continue;
            student.provisional = student.provisional || result->provisional;
            student.missedCompositions += result->missedCompositions;
            rankedInAPeriod = rankedInAPeriod || result->ranked;
        }
        for (const auto& subject : subjects) {
            AnnualSubject annual { subject.subjectId, subject.coefficient, {}, std::nullopt };
            for (const auto* result : inPeriods) {
                const SubjectResult* inPeriod = result ? result->subject(subject.subjectId) : nullptr;
                annual.periodAverages.push_back(inPeriod ? inPeriod->average : std::nullopt);
            }
            // A subject's annual average is the plain mean of the period averages present, with no
            // weighting by period.
            annual.average = averageOf(annual.periodAverages);
            if (annual.average) {
                student.totalCoef += annual.coefficient;
                student.totalPoints += *annual.average * annual.coefficient;
            }
            student.subjects.push_back(std::move(annual));
        }
        // The annual general average is the mean of the period general averages. totalPoints and
        // totalCoef are accumulated but do not feed it.
        student.average = averageOf(student.periodAverages);
        // The ReportCard variant ranks every student with an average; the other variant also
        // requires a rank in at least one period.
        student.ranked = student.average && (variant == AnnualVariant::ReportCard || rankedInAPeriod);
        student.mention = mentionOf(scheme, student.average);
        results.students.push_back(std::move(student));
    }

    rankStudents(results.students, results.statistics, scheme.passThreshold);
    auto& statistics = results.statistics;
    // For each subject, the class average and the ranks cover every student with an annual average
    // in it, ranked or not.
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        std::vector<std::pair<std::string, std::optional<std::int64_t>>> byStudent;
        std::vector<std::optional<std::int64_t>> subjectAverages;
        for (const auto& student : results.students) {
            byStudent.emplace_back(student.studentId, student.subjects[i].average);
            subjectAverages.push_back(student.subjects[i].average);
        }
        statistics.subjectAverages[subjects[i].subjectId] = averageOf(subjectAverages);
        results.subjectRanks[subjects[i].subjectId] = competitionRanks(byStudent);
    }
    return results;
}

}
