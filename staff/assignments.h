#pragma once

// The users section's editor of a teacher's classes: the year it shows, what the teacher holds there, and
// the classes and subjects offered with their current holders. Saving goes through writeAssignments
// (structure/teacher_assignment.h), with the staff form's save.

#include "core/records.h"
#include "structure/teacher_assignment.h"

#include <optional>
#include <string>
#include <vector>

namespace moranda {

class Reader;

// The year whose classes the assignment editor shows: the year marked current, else the given one.
std::optional<SchoolYear> assignmentYear(Reader& reader, const std::string& fallbackYearId);

// The teacher's classes as the assignment editor shows them.
struct AssignmentChip {
    std::string classSubjectId;
    std::string subjectId;
    // The subject's short name, or its name when the editor is filtered on it.
    std::string label;
    bool ticked = false;
    // Last name of another teacher holding it, and "Actuellement : {short name} (sera remplacé)".
    std::string heldBy;
    std::string tooltip;
    // Shown under the current filter.
    bool visible = true;
};
struct AssignmentClass {
    std::string classId;
    std::string name;
    std::vector<AssignmentChip> chips;
    bool visible = true;
};
struct AssignmentCycle {
    // "Collège" or "Lycée".
    std::string label;
    std::vector<AssignmentClass> classes;
};
struct TitularBox {
    std::string classId;
    // "CP1 A · Salle 3"
    std::string label;
    bool ticked = false;
    // "Actuellement : {short name} (sera remplacé)" or "Toutes les matières de la classe".
    std::string description;
};
struct FilterSubject {
    std::string id;
    std::string name;
};
struct AssignmentEditor {
    std::string yearId;
    std::string yearLabel;
    bool hasClasses = false;
    // The subjects of the collège and lycée classes, in subject order; the chosen one, empty for all.
    std::vector<FilterSubject> subjects;
    std::string filter;
    std::vector<AssignmentCycle> secondary;
    // "Maternelle & primaire · classe tenue (titulaire)" or "Primaire · classe tenue (titulaire)".
    std::string earlyTitle;
    std::vector<TitularBox> early;
    // Distinct classes with a ticked subject or held as titular.
    int count = 0;
};

// What the editor starts from: the member's holdings in that year, or what the form last posted.
AssignmentState heldAssignments(Reader& reader, const std::string& teacherId, const std::string& yearId);
// `filter`: a subject id, "" for all, or none to start from the subject label (then the first held subject).
AssignmentEditor assignmentEditor(Reader& reader, const std::string& teacherId, const std::string& subjectLabel,
    const std::string& yearId, const AssignmentState& state, const std::optional<std::string>& filter);

}
