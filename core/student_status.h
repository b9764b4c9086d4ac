#pragma once

// The statuses of a student record, with the label screens show and the tone of the badge beside it.

#include "core/vocabulary.h"

namespace moranda {

enum class StudentStatus { Preinscrit, Inscrit, Reinscription, Transfere, Archive };

struct StudentStatusInfo {
    StudentStatus value;
    std::string_view key;
    std::string_view label;
    Tone tone;
};
// In the order screens offer them.
std::span<const StudentStatusInfo> vocabulary(StudentStatus);

// The label of a stored status, or the stored text itself when unknown.
std::string studentStatusLabel(const Coded<StudentStatus>& status);
// Success once enrolled, warning while a payment or a re-enrolment is awaited, neutral otherwise (unknown
// texts included).
Tone studentStatusTone(const Coded<StudentStatus>& status);
// Neither archived nor transferred: the student counts in the school.
bool isActiveStatus(const Coded<StudentStatus>& status);

}
