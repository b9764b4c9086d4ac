/*
 * Holds the student record's code lists and operations. At static initialisation it registers
 * labellers that show the record's codes in the form's words. It works out a new student's status
 * from the class's fee schedules of the current year, builds class rosters that include past
 * members, and lists the classes offered to a user. The three writes (save, archive, reinstate)
 * follow the same order: check the permission, validate what can be checked without the store,
 * open a Tx, read and check the stored student, write with an audit of before and after, commit,
 * then return the notice.
 */
#include "students/students.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/history.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "students/student_helpers.h"

namespace moranda {

using namespace students_detail;

const std::array<Labelled, 6> kArchiveReasons { {
    { "transfert", "Transfert vers un autre établissement" },
    { "abandon", "Abandon" },
    { "exclusion", "Exclusion" },
    { "fin_scolarite", "Fin de scolarité" },
    { "erreur_saisie", "Fiche créée par erreur" },
    { "autre", "Autre" },
} };

const std::array<Labelled, 3> kContactRelations { {
    { "pere", "Père" },
    { "mere", "Mère" },
    { "tuteur", "Tuteur" },
} };

const std::array<Labelled, 3> kContactChannels { {
    { "sms", "SMS" },
    { "whatsapp", "WhatsApp" },
    { "email", "E-mail" },
} };

const std::array<Labelled, 3> kDiscountKinds { {
    { "bourse", "Bourse" },
    { "fratrie", "Remise fratrie" },
    { "autre", "Autre réduction" },
} };

const std::array<const char*, 8> kBloodGroups { "A+", "A-", "B+", "B-", "AB+", "AB-", "O+", "O-" };

const std::array<const char*, 8> kGuardianRelations { "Père", "Mère", "Oncle", "Tante", "Grand-parent",
    "Frère / sœur", "Tuteur légal", "Autre" };

namespace {

    // The labeller keeps a reference to the list, so it needs a list that lives as long as the
    // registry, as these namespace-scope arrays do. A code not in the list comes back unchanged.
    template <std::size_t N> CodeLabeller labelsOf(const std::array<Labelled, N>& list)
    {
        return [&list](const std::string& code) {
            for (const auto& item : list)
                if (code == item.value)
                    return std::string(item.label);
            return code;
        };
    }

    // The history, the journal and the conflict cards show the codes of a student record in the form's words.
    const bool kCodesRegistered = [] {
        registerFieldCodes(Student::kTable, "status",
            [](const std::string& code) { return studentStatusLabel(Coded<StudentStatus>::fromText(code)); });
        registerFieldCodes(Student::kTable, "archiveReason", labelsOf(kArchiveReasons));
        registerFieldCodes(Student::kTable, "relation", labelsOf(kContactRelations));
        registerFieldCodes(Student::kTable, "channels", labelsOf(kContactChannels));
        registerFieldCodes(Student::kTable, "kind", labelsOf(kDiscountKinds));
        // Decision codes other than the three listed are shown as stored.
        registerFieldCodes(Student::kTable, "decision", [](const std::string& code) {
            return code == "admis" ? std::string("Admis")
                : code == "redouble" ? std::string("Redoublant")
                : code == "sortant"  ? std::string("Sortant")
                                     : code;
        });
        // Any sex code but "F", empty included, is shown as "Garçon".
        registerFieldCodes(Student::kTable, "sex", [](const std::string& code) {
            return std::string(code == "F" ? "Fille" : "Garçon");
        });
        return true;
    }();

}

namespace students_detail {

    std::optional<SchoolYear> currentYear(Reader& reader)
    {
        // When several years are marked current, the first returned by findRecords is used.
        auto years = findRecords<SchoolYear>(reader, "current", true);
        if (years.empty())
            return std::nullopt;
        return years.front();
    }

}

namespace {

    // The amount a student of the class owes for the year once the reduction is taken off: the rounding is
    // half up, on whole francs.
    std::int64_t netAmount(const FeeSchedule& schedule, const std::optional<StudentDiscount>& discount)
    {
        std::int64_t gross = 0;
        for (const auto& tranche : schedule.tranches)
            gross += tranche.amount;
        // No reduction means a rate of 0, and the rate is held between 0 and 100.
        std::int64_t rate = discount ? std::clamp<std::int64_t>(discount->percent, 0, 100) : 0;
        // Adding 50 before dividing by 100 rounds halves up: gross 1005 at 50 % gives (1005 × 50 +
        // 50) / 100 = 50300 / 100 = 503, where 502.5 is the exact value.
        return (gross * (100 - rate) + 50) / 100;
    }

    // A new student owes something before the first payment unless the class's schedule of the current year
    // comes to nothing after the student's reduction (no current year, no schedule: nothing owed).
    StudentStatus statusOfNewStudent(Reader& reader, const Student& student)
    {
        auto year = currentYear(reader);
        if (!year)
            return StudentStatus::Inscrit;
        // One schedule of the year and class with anything left to pay is enough for Preinscrit; a
        // 100 % reduction brings every net amount to 0 and gives Inscrit.
        for (const auto& doc :
            reader.whereTuple(FeeSchedule::kTable, { "yearId", "classId" }, { year->id, student.classId }))
            if (netAmount(doc.get<FeeSchedule>(), student.discount) > 0)
                return StudentStatus::Preinscrit;
        return StudentStatus::Inscrit;
    }

    Student requireStudent(Reader& reader, const std::string& studentId)
    {
        return requireRecord<Student>(reader, studentId, "Élève introuvable.");
    }

    // Only the status choice of the edit form; pre-registration and archiving have their own ways.
    bool isEditableStatus(std::optional<StudentStatus> status)
    {
        // An unset status compares unequal to all three and is refused.
        return status == StudentStatus::Inscrit || status == StudentStatus::Reinscription
            || status == StudentStatus::Transfere;
    }

}

StudentStatus newStudentStatus(Reader& reader, const StudentInput& input)
{
    // Only the class and the reduction are filled, which is all statusOfNewStudent reads, so the
    // form can show the status saving would give.
    Student student;
    student.classId = input.classId;
    student.discount = discountFromInput(input);
    return statusOfNewStudent(reader, student);
}

std::string newStudentStatusLabel(StudentStatus status, std::string_view sex)
{
    // Any status other than Inscrit takes its term label, whatever the sex.
    if (status != StudentStatus::Inscrit)
        return std::string(termEntry(status).label);
    if (sex == "F")
        return "Inscrite";
    return sex == "M" ? "Inscrit" : "Inscrit(e)";
}

std::string archiveReasonLabel(std::string_view reason)
{
    const auto* found = findLabelled(kArchiveReasons, reason);
    // A reason missing from the list is shown as the code itself.
    return found ? found->label : std::string(reason);
}

bool isActive(const Student& student) { return isActiveStatus(student.status); }

std::vector<Student> classRoster(Reader& reader, const std::string& classId, bool includeInactive)
{
    auto wasIn = [&](const Student& student) {
        return student.pastClassIds
            && std::find(student.pastClassIds->begin(), student.pastClassIds->end(), classId)
            != student.pastClassIds->end();
    };
    std::vector<Student> out;
    std::set<std::string> onRoster;
    // Current members are kept when inactive ones are asked for, when active, or when the class is
    // also in their past classes.
    for (auto& student : findRecords<Student>(reader, "classId", classId))
        if (includeInactive || isActive(student) || wasIn(student)) {
            onRoster.insert(student.id);
            out.push_back(std::move(student));
        }
    // Students promoted out of the class stay on its list for the periods they spent in it.
    for (auto& student : findRecords<Student>(reader, "pastClassIds", classId))
        if (onRoster.insert(student.id).second)
            out.push_back(std::move(student));
    sortByDisplayName(out);
    return out;
}

std::optional<std::string> classOfStudentInYear(Reader& reader, const Student& student, const std::string& yearId)
{
    auto inYear = [&](const std::string& classId) {
        auto schoolClass = getRecord<SchoolClass>(reader, classId);
        return schoolClass && schoolClass->yearId == yearId;
    };
    // The current class is tried first, then the past classes in stored order; a class whose
    // record is missing counts as outside the year.
    if (!student.classId.empty() && inYear(student.classId))
        return student.classId;
    if (student.pastClassIds)
        for (const auto& classId : *student.pastClassIds)
            if (inYear(classId))
                return classId;
    return std::nullopt;
}

std::vector<SchoolClass> classesOffered(Reader& reader, const Actor& actor, const std::string& yearId)
{
    auto scope = classScope(reader, actor.id, actor.role);
    std::vector<SchoolClass> out;
    for (auto& schoolClass : classesOfYear(reader, yearId))
        if (!schoolClass.archived.value_or(false) && inScope(scope, schoolClass.id))
            out.push_back(std::move(schoolClass));
    return out;
}

SavedStudent saveStudent(Context& ctx, const std::optional<std::string>& studentId, const StudentInput& input,
    const std::string& contextYearId)
{
    requirePermission(ctx.actor.role, "students.edit");
    std::string today = ctx.store.clock().today();
    // The typed form is checked before any transaction opens, and every problem is reported at
    // once.
    if (auto problems = checkStudent(input, today); !problems.empty())
        throw InvalidFields(std::move(problems));

    Tx tx(ctx.store);
    std::optional<Student> stored;
    if (studentId)
        stored = requireStudent(tx, *studentId);
    // Only a class the user is offered in the year on screen, or the class the student already has: a
    // request naming any other class is refused.
    auto offered = classesOffered(tx, ctx.actor, contextYearId);
    bool offeredClass = std::any_of(
        offered.begin(), offered.end(), [&](const SchoolClass& c) { return c.id == input.classId; });
    // The student's existing class is accepted even when the user is no longer offered it, so an
    // edit can keep it.
    if (!offeredClass && !(stored && stored->classId == input.classId))
        throw UserError("Cette classe ne peut pas être choisie.");

    Student student;
    if (stored) {
        student = studentFromInput(*stored, input, today);
        // Pre-registration ends with the first payment and an archived student comes back by reinstatement,
        // never through the form.
        if (stored->status != StudentStatus::Preinscrit && stored->status != StudentStatus::Archive) {
            if (!isEditableStatus(input.status))
                throw UserError("Choisissez un statut.");
            student.status = *input.status;
        }
    } else {
        // Id and matricule are set before the form is overlaid, and the matricule is read inside
        // the same transaction as the save; the status comes last because it needs the class and
        // reduction the form supplies.
        student.id = newUuid(ctx.store.random());
        student.matricule = nextMatricule(tx, today);
        student = studentFromInput(std::move(student), input, today);
        student.status = statusOfNewStudent(tx, student);
    }

    std::string name = displayName(student);
    AuditDescription audit { stored ? "student.update" : "student.create", "student", student.id,
        stored ? "Modification de la fiche de " + name : "Inscription de " + name + " (" + student.matricule + ")" };
    if (stored)
        audit.before = Json(*stored);
    Json after = student;
    // The audit's after state leaves out searchKey.
    after.erase("searchKey");
    audit.after = after;
    Student saved = saveRecord(ctx, student, { audit });
    tx.commit();

    std::string notice;
    if (stored)
        notice = "Fiche enregistrée.";
    else if (saved.status == StudentStatus::Preinscrit)
        notice = name + " est pré-inscrit(e) — matricule " + saved.matricule
            + ". L'inscription sera validée à l'encaissement du premier versement.";
    else
        notice = name + " a été inscrit(e) — matricule " + saved.matricule + ".";
    return { std::move(saved), std::move(notice) };
}

std::string archiveStudent(Context& ctx, const std::string& studentId, const std::string& reason,
    const std::string& exitDate, const std::string& note)
{
    requirePermission(ctx.actor.role, "students.archive");
    const auto* reasonInfo = findLabelled(kArchiveReasons, reason);
    if (!reasonInfo)
        throw UserError("Choisissez un motif.");
    std::string today = ctx.store.clock().today();
    // A cleared date stands for today.
    std::string date = text::trim(exitDate).empty() ? today : text::trim(exitDate);
    if (!isValidDate(date))
        throw UserError("Date de sortie invalide.");
    // This compares the date strings as text, which matches date order when both are in the same
    // fixed-width year-month-day form.
    if (date > today)
        throw UserError("La date de sortie ne peut pas être après aujourd'hui.");

    Tx tx(ctx.store);
    Student student = requireStudent(tx, studentId);
    if (student.status == StudentStatus::Archive)
        throw StateError("Cet élève est déjà archivé.");
    std::string name = displayName(student);
    std::string trimmedNote = text::trim(note);
    // A note that is empty after trimming is stored as null; the audit records status, reason and
    // date but not the note.
    Json patch { { "status", Coded(StudentStatus::Archive) }, { "archivedAt", date }, { "archiveReason", reason },
        { "archiveNote", trimmedNote.empty() ? Json() : Json(trimmedNote) } };
    AuditDescription audit { "student.archive", "student", studentId,
        "Archivage de " + name + " (" + reasonInfo->label + ", sortie le " + fmt::date(date) + ")" };
    audit.before = Json { { "status", student.status } };
    audit.after = Json { { "status", Coded(StudentStatus::Archive) }, { "archiveReason", reason }, { "archivedAt", date } };
    updateRecord(ctx, Student::kTable, studentId, patch, { audit });
    tx.commit();
    return name + " a été archivé(e).";
}

std::string reinstateStudent(Context& ctx, const std::string& studentId)
{
    requirePermission(ctx.actor.role, "students.archive");
    Tx tx(ctx.store);
    Student student = requireStudent(tx, studentId);
    if (student.status != StudentStatus::Archive)
        throw StateError("Seul un élève archivé peut être réintégré.");
    std::string name = displayName(student);
    // A reinstated student always goes back to Inscrit, whatever status they had before archiving,
    // and the exit fields are set to null.
    Json patch { { "status", Coded(StudentStatus::Inscrit) }, { "archivedAt", nullptr }, { "archiveReason", nullptr },
        { "archiveNote", nullptr } };
    AuditDescription audit { "student.reinstate", "student", studentId, "Réintégration de " + name };
    // The audit keeps the archive reason that the patch clears.
    audit.before = Json { { "status", student.status },
        { "archiveReason", student.archiveReason ? Json(*student.archiveReason) : Json() } };
    audit.after = Json { { "status", Coded(StudentStatus::Inscrit) } };
    updateRecord(ctx, Student::kTable, studentId, patch, { audit });
    tx.commit();
    return name + " est de nouveau inscrit(e).";
}

}
