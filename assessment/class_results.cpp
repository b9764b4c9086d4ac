/*
 * Reads, for one class and one period, the class, the period, its subjects, its evaluations, the
 * four needed fields of their grades and the grading scheme, then turns them into the input of
 * computeClassResults and returns the results with what they were computed from. readPeriod does
 * every store read, and compute only reshapes and hands over. The period entry ranks the class
 * roster, and the students entry computes the same for a chosen list without ranking. The year
 * entry runs the period computation for each period of the class's cycle, then feeds those
 * results, slot by slot, to annualResults.
 */
#include "assessment/class_results.h"

#include "core/settings.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/periods.h"
#include "students/students.h"

#include <algorithm>

namespace moranda {

namespace {

// Everything one period's computation needs from the store; readPeriod fills it and compute
// consumes it by moving from it.
struct PeriodInputs {
    SchoolClass schoolClass;
    Term term;
    std::vector<ClassSubjectRow> subjects;
    std::vector<ResultEvaluation> evaluations;
    std::vector<ResultGrade> grades;
    GradingScheme scheme;
};

// The class's evaluations of the period through the [classId+termId] index, then all their grades in one read
// through the evaluationId index, taking from each grade only the four fields the results use.
std::optional<PeriodInputs> readPeriod(Reader& reader, const std::string& classId, const std::string& termId)
{
    auto schoolClass = getRecord<SchoolClass>(reader, classId);
    auto term = getRecord<Term>(reader, termId);
    // A missing class or period, or a period whose appliesTo check fails for the class's cycle,
    // ends the read with none before anything else is loaded.
    if (!schoolClass || !term || !appliesTo(*term, schoolClass->cycle))
        return std::nullopt;
    // The settings are loaded on every call, so classYearResults loads them once per period and
    // once more for the annual part.
    PeriodInputs inputs { *schoolClass, *term, classSubjectsOf(reader, classId), {}, {}, gradingScheme(loadSettings(reader)) };
    Json evaluationIds = Json::array();
    for (const auto& doc : reader.whereTuple(Evaluation::kTable, { "classId", "termId" }, { classId, termId })) {
        auto evaluation = doc.get<Evaluation>();
        evaluationIds.push_back(evaluation.id);
        // Any kind other than "composition" is read as a test (Devoir).
        inputs.evaluations.push_back({ evaluation.id, evaluation.subjectId,
            evaluation.kind == "composition" ? EvaluationKind::Composition : EvaluationKind::Devoir, evaluation.maxScore,
            evaluation.order });
    }
    Query grades { Grade::kTable };
    grades.where.push_back({ "evaluationId", Condition::Op::In, std::move(evaluationIds) });
    // The field list fixes the indices read below: 0 evaluationId, 1 studentId, 2 value, 3 code. A
    // grade with neither value nor code gives an empty GradeValue.
    reader.scan(grades, { "evaluationId", "studentId", "value", "code" }, [&](const FieldRow& row) {
        GradeValue value;
        if (row.has(2))
            value.value = row.integer(2);
        if (row.has(3))
            value.code = row.text(3);
        inputs.grades.push_back({ row.text(0), row.text(1), std::move(value) });
    });
    return inputs;
}

ClassPeriodResults compute(PeriodInputs inputs, std::vector<Student> students, Ranking ranking)
{
    ClassPeriodInput input;
    for (const auto& student : students)
        input.studentIds.push_back(student.id);
    for (const auto& row : inputs.subjects)
        input.subjects.push_back({ row.subject.id, row.classSubject.coefficient });
    input.evaluations = std::move(inputs.evaluations);
    input.grades = std::move(inputs.grades);
    input.scheme = inputs.scheme;
    auto results = computeClassResults(input, ranking);
    // The evaluations and scheme are moved out of input only after the results are computed, so
    // the returned struct carries exactly what the results used.
    return ClassPeriodResults { std::move(inputs.schoolClass), std::move(inputs.term), std::move(students),
        std::move(inputs.subjects), std::move(input.evaluations), std::move(input.scheme), std::move(results) };
}

}

std::optional<ClassPeriodResults> classPeriodResults(Reader& reader, const std::string& classId, const std::string& termId)
{
    auto inputs = readPeriod(reader, classId, termId);
    if (!inputs)
        return std::nullopt;
    return compute(std::move(*inputs), classRoster(reader, classId), Ranking::Class);
}

std::optional<ClassPeriodResults> studentsPeriodResults(
    Reader& reader, const std::string& classId, const std::string& termId, const std::vector<Student>& students)
{
    auto inputs = readPeriod(reader, classId, termId);
    if (!inputs)
        return std::nullopt;
    return compute(std::move(*inputs), students, Ranking::None);
}

std::optional<ClassYearResults> classYearResults(Reader& reader, const std::string& classId, AnnualVariant variant)
{
    auto schoolClass = getRecord<SchoolClass>(reader, classId);
    if (!schoolClass)
        return std::nullopt;
    ClassYearResults year;
    year.schoolClass = *schoolClass;
    year.terms = termsOfCycle(findRecords<Term>(reader, "yearId", schoolClass->yearId), schoolClass->cycle);
    year.subjects = classSubjectsOf(reader, classId);
    auto roster = classRoster(reader, classId);
    std::vector<std::optional<ClassResults>> periods;
    for (const auto& term : year.terms) {
        auto inputs = readPeriod(reader, classId, term.id);
        // year.periods stays index-aligned with year.terms: a period that cannot be read keeps its
        // slot as none.
        year.periods.push_back(inputs ? std::optional(compute(std::move(*inputs), roster, Ranking::Class)) : std::nullopt);
        // annualResults gets a copy of each period's results in the same slots, with none where
        // the period is missing.
        periods.push_back(year.periods.back() ? std::optional(year.periods.back()->results) : std::nullopt);
    }
    std::vector<std::string> studentIds;
    for (const auto& student : roster)
        studentIds.push_back(student.id);
    std::vector<ResultSubject> subjects;
    for (const auto& row : year.subjects)
        subjects.push_back({ row.subject.id, row.classSubject.coefficient });
    year.annual = annualResults(studentIds, subjects, periods, gradingScheme(loadSettings(reader)), variant);
    return year;
}

}
