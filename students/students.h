#pragma once

// The student record's rules: names, registration numbers, search keys, guardians, the class membership rule
// every class list uses, and the operations of the student form (save, archive, reinstate). A student is
// never deleted. Each write checks its permission, runs in one transaction through the write path and returns
// the notice the screen shows; a refusal is a UserError carrying the sentence to show, and a form refused on
// its fields is an InvalidFields naming each field.

#include "core/identity.h"
#include "core/records.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Reader;
struct Actor;
struct Context;
struct StudentInput;

// A stored value and its French label, in the order screens offer them.
struct Labelled {
    const char* value;
    const char* label;
};

// transfert, abandon, exclusion, fin_scolarite, erreur_saisie, autre.
extern const std::array<Labelled, 6> kArchiveReasons;
// pere "Père", mere "Mère", tuteur "Tuteur": the three rows of "Parents à prévenir".
extern const std::array<Labelled, 3> kContactRelations;
// sms "SMS", whatsapp "WhatsApp", email "E-mail".
extern const std::array<Labelled, 3> kContactChannels;
// bourse "Bourse", fratrie "Remise fratrie", autre "Autre réduction".
extern const std::array<Labelled, 3> kDiscountKinds;
// "A+" … "O-".
extern const std::array<const char*, 8> kBloodGroups;
// "Père", "Mère", "Oncle", "Tante", "Grand-parent", "Frère / sœur", "Tuteur légal", "Autre" (stored as the label).
extern const std::array<const char*, 8> kGuardianRelations;

// The status a new student takes on saving, from the class and reduction of the form: "preinscrit" while the
// class's fees of the current year come to more than nothing after the reduction, "inscrit" otherwise (no
// current year, no schedule, or nothing left to pay).
StudentStatus newStudentStatus(Reader& reader, const StudentInput& input);
// What the form announces for that status: "Inscrite" for a girl, "Inscrit" for a boy, "Inscrit(e)" before
// the sex is chosen; any other status by its label.
std::string newStudentStatusLabel(StudentStatus status, std::string_view sex);
std::string archiveReasonLabel(std::string_view reason);
// "Fille" for F, "Garçon" for anything else.
std::string sexLabel(std::string_view sex);

// Trimmed, white space collapsed, in capitals (accents kept).
std::string normaliseLastName(std::string_view text);
// Trimmed, white space collapsed, lower case, then a capital at the start and after a space, "'" or "-":
// "jean-marc" gives "Jean-Marc", "n'faly" gives "N'Faly". Birth places follow the same rule.
std::string normaliseFirstName(std::string_view text);
// Trimmed, inner white space collapsed, no change of case (guardian names).
std::string collapseSpaces(std::string_view text);

// "SOW Awa".
std::string displayName(const Student& student);
// "SA".
std::string initials(const Student& student);
// Whole years on the date (YYYY-MM-DD); none without a birth date.
std::optional<std::int64_t> ageOn(const Student& student, std::string_view date);
// "Fille · 12 ans", or the sex label alone without a birth date.
std::string identityLine(const Student& student, std::string_view today);
// Neither archived nor transferred.
bool isActive(const Student& student);
// Students by display name in French order, ignoring case and accents.
void sortByDisplayName(std::vector<Student>& students);

// The first other student with the same name: equal normalised last names and first names equal once
// accents, case and every character but a–z and 0–9 are dropped.
std::optional<Student> sameNameStudent(
    Reader& reader, std::string_view lastName, std::string_view firstName, const std::string& exceptId);

// "LSM-25-": the acronym in capitals keeping A–Z and 0–9 ("ELV" when nothing remains), then the two digits
// of the start year of the current school year, or of today's year without one.
std::string matriculePrefix(std::string_view acronym, const std::optional<std::string>& yearStart, std::string_view today);
// The next `count` numbers after the largest taken under the prefix, at least four digits, skipping taken ones.
std::vector<std::string> nextMatricules(std::string_view prefix, const std::set<std::string>& taken, std::size_t count);
// The prefix of this school today (its acronym, its current year; today's year without one).
std::string schoolMatriculePrefix(Reader& reader, std::string_view today);
// The number the next saved student takes, from the store as it stands.
std::string nextMatricule(Reader& reader, std::string_view today);

// Lower case, accents dropped, an apostrophe or a hyphen between two letters dropped (N'Diaye is ndiaie),
// every other character but a–z, 0–9 and space a space, then in each word ph→f, dj→di, k→c, q→c, y→i, ou→u,
// runs of one character reduced, one final h dropped.
std::string searchWords(std::string_view text);
// "{name words} | {guardian words} | {matricule in lower case} | {guardian phone digits}", empty parts left out.
std::string buildSearchKey(const Student& student);
// The key a list matches against. Keys stored before apostrophes and hyphens joined the letters around them
// differ from today's only for names holding one of them: those are made again, the others read as stored.
std::string currentSearchKey(const Student& student);
bool matchesSearch(std::string_view key, std::string_view query);
// Students whose normalised name is within an edit distance of 2 of the query, nearest first.
std::vector<Student> suggestSimilarNames(const std::vector<Student>& students, std::string_view query, std::size_t maximum = 2);

// "g:tel:+224…" from the guardian's telephone, else "g:nom:…" from the guardian's name, else none.
std::optional<std::string> guardianKey(const Student& student);
std::string guardianInitials(std::string_view guardianName);

struct GuardianChild {
    std::string studentId;
    std::string matricule;
    std::string lastName;
    std::string firstName;
    std::string classId;
    std::string className;
};
struct GuardianGroup {
    std::string key;
    std::string name;
    std::string phone;
    std::optional<std::string> relation;
    std::vector<GuardianChild> children;
};
struct GuardianGroups {
    std::vector<GuardianGroup> groups;
    std::int64_t withoutGuardian = 0;
};
GuardianGroups groupByGuardian(const std::vector<Student>& students, const std::map<std::string, std::string>& classNames);

// The students of a class: those whose current class it is and who are active (or all of them when asked),
// with those who were in it in an earlier year whatever their status; by display name.
std::vector<Student> classRoster(Reader& reader, const std::string& classId, bool includeInactive = false);
// The class of that year the student was or is in.
std::optional<std::string> classOfStudentInYear(Reader& reader, const Student& student, const std::string& yearId);
// The classes student screens offer the user: the year's non-archived classes by order then name, only the
// teacher's own for a teacher.
std::vector<SchoolClass> classesOffered(Reader& reader, const Actor& actor, const std::string& yearId);

// "Bourse −50 %" (U+2212, no-break space before %).
std::string discountLabel(std::string_view kind, std::int64_t percent);

// One row of "Parents à prévenir" as typed.
struct ContactInput {
    std::string relation;
    std::string name;
    std::string phone;
    std::string email;
    std::vector<std::string> channels;
};

// What the student form collects, as typed.
struct StudentInput {
    std::string lastName;
    std::string firstName;
    std::string sex;
    std::string birthDate;
    std::string birthPlace;
    std::string bloodGroup;
    std::string allergies;
    std::string guardianName;
    // Empty: "—".
    std::string guardianRelation;
    std::string guardianPhone;
    std::string phone;
    std::string address;
    // Père, Mère, Tuteur.
    std::array<ContactInput, 3> contacts;
    std::string classId;
    // The chosen status; ignored for a new, pre-registered or archived student.
    std::optional<StudentStatus> status;
    std::string enrolledAt;
    bool repeating = false;
    // Empty: "Aucune".
    std::string discountKind;
    std::string discountPercent;
    std::string notes;
};

// The field checks of the form, every problem at once. Fields: lastName, firstName, sex, classId, birthDate,
// guardianPhone, phone, contacts, discountPercent, enrolledAt.
std::vector<FieldProblem> checkStudent(const StudentInput& input, std::string_view today);

struct SavedStudent {
    Student student;
    std::string notice;
};

// Creates (no id) or updates a student from the form (`students.edit`). The class must be one the actor is
// offered in the context year, or the student's own class when editing.
SavedStudent saveStudent(Context& ctx, const std::optional<std::string>& studentId, const StudentInput& input,
    const std::string& contextYearId);

// Archives with a reason and an exit date not after today (`students.archive`); returns the notice.
std::string archiveStudent(Context& ctx, const std::string& studentId, const std::string& reason,
    const std::string& exitDate, const std::string& note);
// Back to "inscrit", exit fields removed (`students.archive`); returns the notice.
std::string reinstateStudent(Context& ctx, const std::string& studentId);

}
