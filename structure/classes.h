#pragma once

// Classes of a year, the school's subjects and the class subjects that say which subject is taught in which
// class, with its coefficient and its teacher; a class's main teacher; the ordered lists the screens show and
// a teacher's "Mes classes". Each write checks `pedagogy.edit`, runs in one transaction through the write path
// and returns the notice the screen shows; a refusal is a UserError carrying the sentence to show.

#include "core/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;
struct Actor;
struct Context;

// What the class form collects.
struct ClassInput {
    std::string name;
    std::string level;
    std::string cycle = "college";
    // As shown, from 1; stored from 0.
    std::int64_t order = 1;
    std::optional<std::string> mainTeacherId;
    std::string room;
};

// What the subject form collects.
struct SubjectInput {
    std::string name;
    // Empty: the first 5 characters of the name.
    std::string shortName;
    // As shown, from 1; stored from 0.
    std::int64_t order = 1;
    bool singleGrade = false;
};

// A saved class or subject: its id (the screen selects it) and the notice.
struct SavedRecord {
    std::string id;
    std::string notice;
};

// The year's classes by display order, then by name in French order; archived ones included.
std::vector<SchoolClass> classesOfYear(Reader& reader, const std::string& yearId);
// Every subject by report-card order, then by name in French order.
std::vector<Subject> subjectsInOrder(Reader& reader);

struct ClassSubjectRow {
    ClassSubject classSubject;
    Subject subject;
};
// The class subjects of a class by subject order; those whose subject is missing are left out.
std::vector<ClassSubjectRow> classSubjectsOf(Reader& reader, const std::string& classId);

// Students of the class whose status is neither archived nor transferred.
std::int64_t activeStudentCount(Reader& reader, const std::string& classId);

// The order a new class or subject is offered with, as shown (count + 1).
std::int64_t defaultClassOrder(Reader& reader, const std::string& yearId);
std::int64_t defaultSubjectOrder(Reader& reader);

SavedRecord createClass(Context& ctx, const std::string& yearId, const ClassInput& input);
SavedRecord updateClass(Context& ctx, const std::string& classId, const ClassInput& input);
// Registers how the history restores a past value of a class or a subject: through the same checks as the
// forms. The program calls it once at start.
void registerClassRestorers();

// Changes only the main teacher; none removes it.
std::string setMainTeacher(Context& ctx, const std::string& classId, const std::optional<std::string>& teacherId);

// Why the class cannot be deleted, or none: students whose current class it is, evaluations, or any history
// (students who were in it, attendance), which an archived class keeps instead.
std::optional<std::string> classDeletionBlocker(Reader& reader, const SchoolClass& schoolClass);
// Deletes the class with its class subjects and fee schedules, all or nothing.
std::string deleteClass(Context& ctx, const std::string& classId);

SavedRecord createSubject(Context& ctx, const SubjectInput& input);
SavedRecord updateSubject(Context& ctx, const std::string& subjectId, const SubjectInput& input);
// A subject taught in any class of any year stays.
std::optional<std::string> subjectDeletionBlocker(Reader& reader, const Subject& subject);
std::string deleteSubject(Context& ctx, const std::string& subjectId);

std::string addClassSubject(Context& ctx, const std::string& classId, const std::string& subjectId,
    std::int64_t coefficient, const std::optional<std::string>& teacherId);
// The in-place coefficient as typed: anything but 1 to 20 in at most two digits, or the stored value, saves
// nothing and the field shows the stored value again. True when a new value was saved.
bool updateCoefficient(Context& ctx, const std::string& classSubjectId, const std::string& entered);
// A class subject's teacher changes through setClassSubjectTeacher (structure/teacher_assignment.h).
// Evaluations of that class and subject keep it.
std::optional<std::string> classSubjectRemovalBlocker(Reader& reader, const ClassSubject& classSubject);
std::string removeClassSubject(Context& ctx, const std::string& classSubjectId);

// One class of "Mes classes".
struct MyClass {
    SchoolClass schoolClass;
    // "Collège · Salle 12"
    std::string cycleText;
    // "Titulaire" or "Professeur principal" when the user is its main teacher, else empty.
    std::string mainTeacherBadge;
    std::int64_t studentCount = 0;
    // "32 élèves"
    std::string studentCountText;
    // The names of the subjects the user teaches there, or "Toutes les matières" for a main teacher who
    // teaches none of them.
    std::string subjectsText;
};

struct MyClasses {
    // "M. Alpha DIALLO · Mathématiques · Année 2025–2026"
    std::string heading;
    std::string roleDescription;
    // Empty: "Aucune classe attribuée".
    std::vector<MyClass> classes;
    // "2 salles sous votre responsabilité"
    std::string classesCaption;
    std::int64_t studentTotal = 0;
    // The distinct taught subject names, or the role description.
    std::string subjectsFigure;
    // Which links each class shows besides "Élèves".
    bool gradesLink = false;
    bool attendanceLink = false;
};

// The classes of the year, archived ones left out, where the user teaches a class subject or is the main
// teacher.
MyClasses myClasses(Reader& reader, const Actor& actor, const std::string& yearId);

}
