#pragma once

// Results of a class for a period, and for the year: subject averages, general averages, ranks, mentions,
// class statistics and the entry completion. A pure computation over plain inputs, so that a mark is worth
// the same on every screen and document that shows it.
//
// Every mark, average and threshold is an integer number of hundredths of a point on the /20 scale; points
// are hundredths times whole coefficients. Each average is rounded to the hundredth (halves upward) by
// divRound before it enters the next step. No floating point anywhere.

#include "assessment/grades.h"
#include "assessment/grading.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

enum class EvaluationKind { Devoir, Composition };

struct ResultEvaluation {
    std::string id;
    std::string subjectId;
    EvaluationKind kind = EvaluationKind::Devoir;
    std::int64_t maxScore = 20;
    std::int64_t order = 0;
};

struct ResultGrade {
    std::string evaluationId;
    std::string studentId;
    GradeValue grade;
};

// A subject taught in the class, with its coefficient (1 to 20).
struct ResultSubject {
    std::string subjectId;
    std::int64_t coefficient = 1;
};

// Everything one class-period computation reads.
struct ClassPeriodInput {
    // Roster order.
    std::vector<std::string> studentIds;
    // The class's subject order.
    std::vector<ResultSubject> subjects;
    std::vector<ResultEvaluation> evaluations;
    std::vector<ResultGrade> grades;
    GradingScheme scheme;
};

// One mark as a result shows it: the evaluation, its scale and what was entered (empty when nothing).
struct MarkCell {
    std::string evaluationId;
    std::int64_t maxScore = 20;
    GradeValue grade;
};

struct SubjectResult {
    std::string subjectId;
    std::int64_t coefficient = 1;
    // Every test of the subject by order, marked or not.
    std::vector<MarkCell> devoirs;
    std::optional<std::int64_t> devoirAvg;
    // The subject's first composition by order; none when it has no composition.
    std::optional<MarkCell> composition;
    std::optional<std::int64_t> compositionValue;
    std::optional<std::int64_t> average;
    std::optional<std::int64_t> points;
    bool exempt = false;
    bool compositionMissing = false;
    bool missedComposition = false;
};

struct StudentResult {
    std::string studentId;
    std::vector<SubjectResult> subjects;
    std::int64_t totalCoef = 0;
    std::int64_t totalPoints = 0;
    std::optional<std::int64_t> average;
    int subjectsComplete = 0;
    int subjectsTotal = 0;
    bool provisional = false;
    int missedCompositions = 0;
    bool ranked = false;
    std::optional<int> rank;
    bool tied = false;
    std::optional<std::string> mention;

    const SubjectResult* subject(std::string_view subjectId) const;
};

struct ClassStatistics {
    std::optional<std::int64_t> classAverage;
    std::optional<std::int64_t> highest;
    std::optional<std::int64_t> lowest;
    int rankedCount = 0;
    int passedCount = 0;
    int studentCount = 0;
    // Subject id → the class average of the subject over every student who has one.
    std::map<std::string, std::optional<std::int64_t>> subjectAverages;
};

struct ClassResults {
    // Roster order.
    std::vector<StudentResult> students;
    ClassStatistics statistics;

    const StudentResult* find(std::string_view studentId) const;
};

// A rank (1 = best) and whether another student shares it.
struct Rank {
    int rank = 0;
    bool tied = false;
    bool operator==(const Rank&) const = default;
};

// Standard competition ranking, highest first, ties judged at the hundredth: 15,25 15,25 14,00 rank 1, 1, 3.
// Ids without an average get no rank.
std::map<std::string, Rank> competitionRanks(const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& averages);

enum class Ranking { Class, None };
// The results of the roster. With Ranking::None (a student computed alone, away from his class roster) no
// student is ranked and the class figures count nobody as ranked.
ClassResults computeClassResults(const ClassPeriodInput& input, Ranking ranking = Ranking::Class);

// Every student with an average in the subject, ranked in general or not, ranked by that average.
std::map<std::string, Rank> subjectRanks(const ClassResults& results, std::string_view subjectId);

// The entry completion of a class: expected = for each subject, its number of evaluations plus one when none
// is a composition, times the number of students; filled = the grades of those evaluations holding a value or
// a code.
struct Completion {
    std::int64_t filled = 0;
    std::int64_t expected = 0;
    // min(1, filled / expected) in whole percent, halves upward; 0 when nothing is expected.
    std::int64_t percent() const;
    bool complete() const { return expected > 0 && filled >= expected; }
};
Completion completion(std::int64_t studentCount, const std::vector<std::string>& subjectIds,
    const std::vector<ResultEvaluation>& evaluations, const std::vector<ResultGrade>& grades);

// Annual results: the average of a student's period general averages, never recomputed from the subjects.
enum class AnnualVariant {
    // Annual report card, student profile, promotion: everyone with an annual average is ranked.
    ReportCard,
    // Annual ranking list: ranked when ranked in at least one period.
    RankingList,
};

struct AnnualSubject {
    std::string subjectId;
    std::int64_t coefficient = 1;
    // One per period of the year, none where the student has no subject average (or the period could not be
    // computed).
    std::vector<std::optional<std::int64_t>> periodAverages;
    std::optional<std::int64_t> average;
};

struct AnnualStudent {
    std::string studentId;
    std::vector<AnnualSubject> subjects;
    // One per period of the year.
    std::vector<std::optional<std::int64_t>> periodAverages;
    std::optional<std::int64_t> average;
    // Coefficients of the subjects with an annual average, and their annual average times coefficient.
    std::int64_t totalCoef = 0;
    std::int64_t totalPoints = 0;
    bool provisional = false;
    bool ranked = false;
    std::optional<int> rank;
    bool tied = false;
    std::optional<std::string> mention;
    // Compositions missed with justification, over every period.
    int missedCompositions = 0;
};

struct AnnualResults {
    std::vector<AnnualStudent> students;
    ClassStatistics statistics;
    // Subject id → annual subject ranks.
    std::map<std::string, std::map<std::string, Rank>> subjectRanks;

    const AnnualStudent* find(std::string_view studentId) const;
};

// `periods` holds one entry per period of the year that applies to the class, by index; none for a period
// whose results could not be computed.
AnnualResults annualResults(const std::vector<std::string>& studentIds, const std::vector<ResultSubject>& subjects,
    const std::vector<std::optional<ClassResults>>& periods, const GradingScheme& scheme, AnnualVariant variant);

}
