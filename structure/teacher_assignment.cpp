#include "structure/teacher_assignment.h"

#include "core/errors.h"
#include "core/format.h"
#include "core/permissions.h"
#include "core/store.h"
#include "core/typed.h"
#include "structure/catalogue.h"
#include "structure/classes.h"

namespace moranda {

namespace {

// Teachers are placed from the class card (pedagogy) and from the users section (staff management).
const std::vector<std::string> kAssignRights { "pedagogy.edit", "users.manage" };

std::string teacherName(Reader& reader, const std::optional<std::string>& teacherId)
{
    if (!teacherId)
        return "—";
    auto user = getRecord<User>(reader, *teacherId);
    return user ? fmt::formalName(user->civility, user->lastName) : "—";
}

// The one write of who teaches: the right, then every teacher the changed records newly name, each against
// the stored record, then the records with their audit entries, all in the caller's transaction. With nothing
// changed, only the right is checked.
void saveTeaching(Context& ctx, Tx& tx, const std::vector<ClassSubject>& subjects,
    const std::vector<SchoolClass>& classes, const std::vector<AuditDescription>& audits)
{
    if (!hasAnyPermission(ctx.actor.role, kAssignRights))
        throw PermissionError();
    for (const auto& classSubject : subjects) {
        auto stored = getRecord<ClassSubject>(tx, classSubject.id);
        checkTeacher(tx, classSubject.teacherId, stored ? stored->teacherId : std::nullopt);
    }
    for (const auto& schoolClass : classes) {
        auto stored = getRecord<SchoolClass>(tx, schoolClass.id);
        checkTeacher(tx, schoolClass.mainTeacherId, stored ? stored->mainTeacherId : std::nullopt);
    }
    if (!subjects.empty())
        saveRecords(ctx, subjects, audits);
    if (!classes.empty())
        saveRecords(ctx, classes, subjects.empty() ? audits : std::vector<AuditDescription> {});
}

}

void checkTeacher(
    Reader& reader, const std::optional<std::string>& teacherId, const std::optional<std::string>& current)
{
    if (!teacherId || teacherId == current)
        return;
    auto user = getRecord<User>(reader, *teacherId);
    if (!user || user->role != Role::Enseignant || !user->active)
        throw UserError("Choisissez un enseignant actif.");
}

std::vector<SchoolClass> assignableClasses(Reader& reader, const std::string& yearId)
{
    auto classes = classesOfYear(reader, yearId);
    std::erase_if(classes, [](const SchoolClass& c) { return c.archived.value_or(false); });
    return classes;
}

std::string setClassSubjectTeacher(
    Context& ctx, const std::string& classSubjectId, const std::optional<std::string>& teacherId)
{
    Tx tx(ctx.store);
    auto classSubject = requireRecord<ClassSubject>(tx, classSubjectId, "Matière de la classe introuvable.");
    auto schoolClass = requireRecord<SchoolClass>(tx, classSubject.classId, "Classe introuvable.");
    auto subject = requireRecord<Subject>(tx, classSubject.subjectId, "Matière introuvable.");
    classSubject.teacherId = teacherId && !teacherId->empty() ? teacherId : std::nullopt;
    std::string summary
        = subject.name + " (" + schoolClass.name + ") : enseignant " + teacherName(tx, classSubject.teacherId);
    saveTeaching(ctx, tx, { classSubject }, {}, { { "class.subject_update", "class", schoolClass.id, summary } });
    tx.commit();
    return summary + ".";
}

// The teacher ends up holding exactly what was ticked among the classes the editor shows; class subjects
// of the early cycles, archived classes and other years are left as they are. All writes join the caller's
// transaction, so the member and his classes are saved together or not at all.
int writeAssignments(Context& ctx, const User& teacher, const std::string& yearId, const AssignmentState& ticked)
{
    Tx tx(ctx.store);
    std::vector<ClassSubject> subjects;
    std::vector<SchoolClass> classes;
    std::set<std::string> held;
    for (auto schoolClass : assignableClasses(tx, yearId)) {
        if (isEarlyCycle(schoolClass.cycle)) {
            bool tick = ticked.titularClassIds.contains(schoolClass.id);
            if (tick)
                held.insert(schoolClass.id);
            if (tick && schoolClass.mainTeacherId != teacher.id) {
                schoolClass.mainTeacherId = teacher.id;
                classes.push_back(std::move(schoolClass));
            } else if (!tick && schoolClass.mainTeacherId == teacher.id) {
                schoolClass.mainTeacherId.reset();
                classes.push_back(std::move(schoolClass));
            }
            continue;
        }
        for (auto& row : classSubjectsOf(tx, schoolClass.id)) {
            auto& classSubject = row.classSubject;
            bool tick = ticked.classSubjectIds.contains(classSubject.id);
            if (tick)
                held.insert(schoolClass.id);
            if (tick && classSubject.teacherId != teacher.id) {
                classSubject.teacherId = teacher.id;
                subjects.push_back(std::move(classSubject));
            } else if (!tick && classSubject.teacherId == teacher.id) {
                classSubject.teacherId.reset();
                subjects.push_back(std::move(classSubject));
            }
        }
    }
    int count = static_cast<int>(held.size());
    saveTeaching(ctx, tx, subjects, classes,
        { { "class_subject.teacher", "user", teacher.id,
            "Classes attribuées à " + fmt::formalName(teacher.civility, teacher.lastName) + " : "
                + fmt::count(count, "classe") } });
    tx.commit();
    return count;
}

}
