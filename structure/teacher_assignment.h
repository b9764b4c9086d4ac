#pragma once

// Who teaches what: a class subject's teacher and a class's titular. Every change of either goes through this
// file, from the class card and from the users section alike: the actor needs `pedagogy.edit` or
// `users.manage`, and a teacher newly given a class subject or a class must be an active member whose role
// is "enseignant" ("Choisissez un enseignant actif."). One already holding it keeps it, active or not, so a
// save that changes something else never fails on him.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moranda {

class Reader;
struct Context;
struct SchoolClass;
struct User;

// The year's classes a teacher can be given: all but the archived ones, in display order.
std::vector<SchoolClass> assignableClasses(Reader& reader, const std::string& yearId);

// Raises UserError "Choisissez un enseignant actif." when `teacherId` names someone other than `current` who
// is not an active teacher; none, or the current holder, always passes.
void checkTeacher(
    Reader& reader, const std::optional<std::string>& teacherId, const std::optional<std::string>& current);

// Gives the class subject its teacher (none removes him). Returns "Maths (7e A) : enseignant Mme Bah.".
std::string setClassSubjectTeacher(
    Context& ctx, const std::string& classSubjectId, const std::optional<std::string>& teacherId);

// A teacher's classes in one year: the ticked class subjects (collège and lycée) and the classes held as
// titular (maternelle and primaire).
struct AssignmentState {
    std::set<std::string> classSubjectIds;
    std::set<std::string> titularClassIds;
};

// Gives the teacher exactly the ticked class subjects of the year's collège and lycée classes and the ticked
// maternelle and primaire classes as titular, taking them from whoever held them. Returns the number of
// distinct classes he then has.
int writeAssignments(Context& ctx, const User& teacher, const std::string& yearId, const AssignmentState& ticked);

}
