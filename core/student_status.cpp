/*
 * Gives each student status its stored key, French label and badge tone from one static table, and
 * derives the label, the tone and whether the student is active from a stored coded status.
 */
#include "core/student_status.h"

#include <array>

namespace moranda {

std::span<const StudentStatusInfo> vocabulary(StudentStatus)
{
    static constexpr std::array<StudentStatusInfo, 5> kStatuses { {
        { StudentStatus::Preinscrit, "preinscrit", "Pré-inscrit (1er versement attendu)", Tone::Warning },
        { StudentStatus::Inscrit, "inscrit", "Inscrit", Tone::Success },
        { StudentStatus::Reinscription, "reinscription", "Réinscription en attente", Tone::Warning },
        { StudentStatus::Transfere, "transfere", "Transféré", Tone::Neutral },
        { StudentStatus::Archive, "archive", "Archivé", Tone::Neutral },
    } };
    return kStatuses;
}

std::string studentStatusLabel(const Coded<StudentStatus>& status)
{
    auto known = status.known();
    // A stored text that matches no known status is shown as it stands rather than hidden or
    // replaced.
    return known ? std::string(termEntry(*known).label) : status.text();
}

Tone studentStatusTone(const Coded<StudentStatus>& status)
{
    auto known = status.known();
    return known ? termEntry(*known).tone : Tone::Neutral;
}

bool isActiveStatus(const Coded<StudentStatus>& status)
{
    // Every other status counts as active, so a pre-enrolled student or one awaiting re-enrolment
    // counts in the school.
    return status != StudentStatus::Archive && status != StudentStatus::Transfere;
}

}
