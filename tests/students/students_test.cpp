/*
 * Tests student handling at two levels. First the pure helpers, with no store: name normalisation
 * and display, matricule prefixes and numbering, search words, keys and matching, guardian keys
 * and initials, labels and the form checks. Then, on the Students fixture, the operations that
 * read or write the store: saveStudent, archiveStudent, reinstateStudent, classRoster,
 * classesOffered, sameNameStudent and nextMatricule. Refused calls are read through refusal(),
 * which gives the refusal message or "aucun refus". Most refusal tests then count records or audit
 * entries to check that nothing was written.
 */
#include "core/store.h"
#include "core/typed.h"
#include "students/students.h"
#include "tests/students/students_school.h"

#include <gtest/gtest.h>

#include <functional>

using namespace moranda;
using moranda::support::namesOf;
using moranda::support::refusal;

namespace {

// Joins gtest with the fixture, so TEST_F bodies call addStudent, save, get and audits directly.
class Students : public ::testing::Test, public support::StudentsSchool { };

// The id is "LAST-First", so two students with the same names get the same id.
Student named(const std::string& lastName, const std::string& firstName)
{
    Student student;
    student.id = lastName + "-" + firstName;
    student.lastName = lastName;
    student.firstName = firstName;
    return student;
}

// A student with only the guardian's name and phone set, for the guardian key cases.
Student withGuardian(const std::string& name, const std::string& phone)
{
    Student student;
    student.guardianName = name;
    student.guardianPhone = phone;
    return student;
}

// A form that passes checkStudent, with no status chosen. The guardian phone is typed with spaces
// and no country prefix, so saving shows how phones are normalised.
StudentInput form(const std::string& lastName, const std::string& firstName, const std::string& classId)
{
    StudentInput input;
    input.lastName = lastName;
    input.firstName = firstName;
    input.sex = "M";
    input.classId = classId;
    input.guardianName = "M. Alpha Diallo";
    input.guardianRelation = "Père";
    input.guardianPhone = "622 45 18 90";
    return input;
}

// Audit before/after are optional JSON text. An absent one becomes a null Json, on which
// contains() is false.
Json parsed(const std::optional<std::string>& text) { return text ? Json::parse(*text) : Json(); }

}

// Last names are upper-cased, accented letters included. First names get a capital at the start of
// each word and after a hyphen or apostrophe, and the other letters are lowered ("aÏSSATOU"
// becomes "Aïssatou"). Spaces and tabs are trimmed and collapsed, and a blank input gives an empty
// name.
TEST(StudentNames, AreNormalisedAsTheRegisterWritesThem)
{
    struct Case {
        const char* typed;
        const char* lastName;
        const char* firstName;
    };
    const Case cases[] = {
        { "  diallo  ", "DIALLO", "Diallo" },
        { "keïta", "KEÏTA", "Keïta" },
        { "de \t  souza", "DE SOUZA", "De Souza" },
        { "jean-marc", "JEAN-MARC", "Jean-Marc" },
        { "n'faly", "N'FALY", "N'Faly" },
        { "  MAMADOU   alpha ", "MAMADOU ALPHA", "Mamadou Alpha" },
        { "élodie", "ÉLODIE", "Élodie" },
        { "aÏSSATOU", "AÏSSATOU", "Aïssatou" },
        { "   ", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normaliseLastName(c.typed), c.lastName) << c.typed;
        EXPECT_EQ(normaliseFirstName(c.typed), c.firstName) << c.typed;
    }
    // collapseSpaces only trims and merges whitespace; it keeps the case as typed.
    EXPECT_EQ(collapseSpaces("  M.   alpha \t DIALLO "), "M. alpha DIALLO");
}

// displayName trims the first name and upper-cases the last name. identityLine shows only the sex
// while there is no birth date. ageOn counts whole years: the day before the birthday gives 11,
// the birthday itself gives 12. A sex other than F, here "X", reads as "Garçon".
TEST(StudentNames, DisplayNameInitialsAndAge)
{
    Student student = named("Sow", " Awa ");
    student.sex = "F";
    EXPECT_EQ(displayName(student), "SOW Awa");
    EXPECT_EQ(initials(student), "SA");
    EXPECT_EQ(identityLine(student, "2026-03-09"), "Fille");
    student.birthDate = "2014-03-10";
    EXPECT_EQ(ageOn(student, "2026-03-09"), 11);
    EXPECT_EQ(ageOn(student, "2026-03-10"), 12);
    EXPECT_EQ(identityLine(student, "2026-03-10"), "Fille · 12 ans");
    student.sex = "X";
    EXPECT_EQ(identityLine(student, "2026-03-10"), "Garçon · 12 ans");
}

// The comparison ignores accents and case, so EAU comes before ÉCOUTE and "aminata" before "Awa".
// The first name breaks ties on the last name. The display keeps the first name's case as stored
// ("SOW aminata").
TEST(StudentNames, ListsSortInFrenchIgnoringCaseAndAccents)
{
    std::vector<Student> students { named("FANTA", "Awa"), named("écoute", "Awa"), named("EAU", "Awa"),
        named("SOW", "Awa"), named("SOW", "aminata"), named("ÉCOUTE", "Aïcha") };
    sortByDisplayName(students);
    EXPECT_EQ(namesOf(students),
        (std::vector<std::string> { "EAU Awa", "ÉCOUTE Aïcha", "ÉCOUTE Awa", "FANTA Awa", "SOW aminata", "SOW Awa" }));
}

// The acronym keeps only its ASCII letters and digits, upper-cased: "g.s.e" gives GSE and "Lé2"
// gives L2. When nothing is left, as with "éè-", "ELV" is used. The two year digits come from the
// year start, or, when there is none, from the today argument (26).
TEST(Matricules, PrefixFromTheAcronymAndTheYear)
{
    struct Case {
        const char* acronym;
        std::optional<std::string> yearStart;
        const char* expected;
    };
    const Case cases[] = {
        { "lsm", "2025-10-01", "LSM-25-" },
        { "", "2025-10-01", "ELV-25-" },
        { "éè-", "2025-10-01", "ELV-25-" },
        { "g.s.e", "2025-10-01", "GSE-25-" },
        { "Lé2", "2025-10-01", "L2-25-" },
        { "LSM", std::nullopt, "LSM-26-" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(matriculePrefix(c.acronym, c.yearStart, "2026-03-09"), c.expected) << c.acronym;
}

// The next number follows the largest numeric suffix under this exact prefix, written on four
// digits and longer past 9999. Gaps are not reused. Other prefixes and suffixes that are empty or
// not all digits are ignored, while "00012" counts as 12. count asks for that many consecutive
// numbers.
TEST(Matricules, NextNumbersFollowTheLargestOfThePrefix)
{
    struct Case {
        const char* what;
        std::set<std::string> taken;
        std::size_t count;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "none yet", {}, 1, { "LSM-25-0001" } },
        { "gaps are not filled", { "LSM-25-0009", "LSM-25-0012" }, 1, { "LSM-25-0013" } },
        { "past 9999", { "LSM-25-9999" }, 2, { "LSM-25-10000", "LSM-25-10001" } },
        { "another year's prefix", { "LSM-24-0400" }, 1, { "LSM-25-0001" } },
        { "leading zeros and non-numbers", { "LSM-25-00012", "LSM-25-A99", "LSM-25-", "LSM-25-12B" }, 1,
            { "LSM-25-0013" } },
        { "several at once", { "LSM-25-0002" }, 3, { "LSM-25-0003", "LSM-25-0004", "LSM-25-0005" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextMatricules("LSM-25-", c.taken, c.count), c.expected) << c.what;
}

// With no student yet, the store gives the prefix from the acronym and year y25, and the number
// 0001.
TEST_F(Students, TheNextNumberComesFromTheStore)
{
    {
        ReadTx read(*school.store);
        EXPECT_EQ(schoolMatriculePrefix(read, "2026-03-09"), "LSM-25-");
        EXPECT_EQ(nextMatricule(read, "2026-03-09"), "LSM-25-0001");
    }
    // The largest suffix under LSM-25- is 0041, so the next is 0042. The archived 0007 is smaller,
    // and the record moved to LSM-24- is outside the prefix.
    addStudent("0041", "BAH", "Awa", "c7a");
    addStudent("0007", "SOW", "Awa", "c7a", "archive");
    Student older = addStudent("x", "CAMARA", "Ali", "c6a");
    older.matricule = "LSM-24-0900";
    save(older);
    ReadTx read(*school.store);
    EXPECT_EQ(nextMatricule(read, "2026-03-09"), "LSM-25-0042");
}

// The rows show the folding: lower case, accents dropped, and spelling variants written alike, for
// example k/qu to c, ou to u, y to i, ph to f, doubled letters to one. An apostrophe or hyphen
// inside a word joins it ("jeanmarc"), while one standing between spaces splits ("jean marc"). In
// "LSM-25-0001" the hyphens split the parts and "0001" becomes "01". The last row folds to
// nothing.
TEST(Search, WordsWriteSpellingVariantsAlike)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        { "Kouyaté", "cuiate" },
        { "Couiate", "cuiate" },
        { "Diallo", "dialo" },
        { "Mamadou", "mamadu" },
        { "Philippe", "filipe" },
        { "Djénabou", "dienabu" },
        { "Thierno Saïdou", "thierno saidu" },
        { "Sheikh", "sheic" },
        { "N'Faly  QUENUM", "nfali cuenum" },
        { "N'DIAYE", "ndiaie" },
        { "N\u2019Diaye", "ndiaie" },
        { "Jean-Marc", "jeanmarc" },
        { "Jean - Marc", "jean marc" },
        { "D'Almeida Kaba-Touré", "dalmeida cabature" },
        { "LSM-25-0001", "lsm 25 01" },
        { "'Awa-", "awa" },
        { " h -- ", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(searchWords(c.text), c.expected) << c.text;
}

// The key joins its parts with " | ": folded names, folded guardian name, lower-cased matricule
// with its zeros kept, and the guardian phone's digits without "+". Empty guardian parts are left
// out instead of leaving empty slots.
TEST(Search, TheKeyHoldsNamesGuardianMatriculeAndNumber)
{
    Student student = named("DIALLO", "Mamadou");
    student.matricule = "LSM-25-0001";
    student.guardianName = "M. Alpha Diallo";
    student.guardianPhone = "+224622451890";
    EXPECT_EQ(buildSearchKey(student), "dialo mamadu | m alfa dialo | lsm-25-0001 | 224622451890");
    student.guardianName.clear();
    student.guardianPhone.clear();
    EXPECT_EQ(buildSearchKey(student), "dialo mamadu | lsm-25-0001");
}

// Empty and blank queries match everything. Word order does not matter and a partial word matches
// ("dial"), but every query word must match: "Diallo Fatou" finds no one. Digits match inside the
// phone digits: "6224" sits within "224622451890". Matricule queries match by their start:
// "lsm-25-01" finds 0101 only, and "lsm-25" finds both.
TEST(Search, QueriesMatchNamesNumbersAndMatricules)
{
    Student diallo = named("DIALLO", "Mamadou");
    diallo.matricule = "LSM-25-0101";
    diallo.guardianName = "M. Alpha Diallo";
    diallo.guardianPhone = "+224622451890";
    Student sow = named("SOW", "Awa");
    sow.matricule = "LSM-25-0222";
    std::string dialloKey = buildSearchKey(diallo), sowKey = buildSearchKey(sow);
    struct Case {
        const char* query;
        bool diallo;
        bool sow;
    };
    const Case cases[] = {
        { "", true, true },
        { "   ", true, true },
        { "mamadu dialo", true, false },
        { "DIALLO Mamadou", true, false },
        { "dial", true, false },
        { "Diallo Fatou", false, false },
        { "awa", false, true },
        { "6224", true, false },
        { "+224 622 45", true, false },
        { "7777", false, false },
        { "lsm-25-01", true, false },
        { "LSM-25-02", false, true },
        { "lsm-25", true, true },
        { "0222", false, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesSearch(dialloKey, c.query), c.diallo) << c.query;
        EXPECT_EQ(matchesSearch(sowKey, c.query), c.sow) << c.query;
    }
}

// An apostrophe or a hyphen inside a name is not typed the same way by everyone: N'DIAYE is found as
// ndiaye, n'diaye or N’Diaye, and Jean-Marc as jean marc or jeanmarc.
TEST(Search, ApostrophesAndHyphensInNamesAreIgnored)
{
    Student ndiaye = named("N'DIAYE", "Jean-Marc");
    ndiaye.matricule = "LSM-25-0007";
    Student diaye = named("DIAYE", "Awa");
    std::string ndiayeKey = buildSearchKey(ndiaye), diayeKey = buildSearchKey(diaye);
    EXPECT_EQ(ndiayeKey, "ndiaie jeanmarc | lsm-25-0007");
    struct Case {
        const char* query;
        bool ndiaye;
        bool diaye;
    };
    const Case cases[] = {
        { "ndiaye", true, false },
        { "ndiay", true, false },
        { "NDIAYE jean", true, false },
        { "n'diaye", true, false },
        { "N\u2019Diaye", true, false },
        { "n-diaye", true, false },
        { "diaye", true, true },
        { "jean marc", true, false },
        { "jeanmarc", true, false },
        { "jean-marc ndiaye", true, false },
        { "marc-jean", false, false },
        { "25-0007", true, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesSearch(ndiayeKey, c.query), c.ndiaye) << c.query;
        EXPECT_EQ(matchesSearch(diayeKey, c.query), c.diaye) << c.query;
    }
}

// Suggestions come nearest first and are cut to the maximum. "bary" is closest to BARRY, and BAH
// is still near enough to come second. The list holds BARRY Aïssatou twice, yet each expected
// result names it once. A query with no close name, or none that folds to a word, gives an empty
// list.
TEST(Search, SimilarNamesAreSuggestedNearestFirst)
{
    std::vector<Student> students { named("BAH", "Alpha"), named("BARRY", "Aïssatou"), named("DIALLO", "Mamadou"),
        named("CAMARA", "Sékou"), named("BARRY", "Aïssatou"), named("DIALLO", "Mariama") };
    struct Case {
        const char* query;
        std::size_t maximum;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "bary", 2, { "BARRY Aïssatou", "BAH Alpha" } },
        { "bary", 1, { "BARRY Aïssatou" } },
        { "barri aisatou", 5, { "BARRY Aïssatou" } },
        { "diallou", 2, { "DIALLO Mamadou", "DIALLO Mariama" } },
        { "dialo mamadu", 2, { "DIALLO Mamadou" } },
        { "konaté", 2, {} },
        { " - ", 2, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesOf(suggestSimilarNames(students, c.query, c.maximum)), c.expected) << c.query;
}

// A valid phone wins over the name and is written in one form, +224 and nine digits, whether typed
// with +224, 00224 or no prefix. A phone too short to be valid ("62245") falls back to the name
// key. The name key is lower-cased, without accents, with each run of non-letters turned into one
// hyphen. A name with no letters and no usable phone gives no key.
TEST(Guardians, KeysJoinTheSameNumberHoweverWritten)
{
    struct Case {
        Student student;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { withGuardian("", "+224611000001"), "g:tel:+224611000001" },
        { withGuardian("Bah", "611000001"), "g:tel:+224611000001" },
        { withGuardian("", "00224 611 00 00 01"), "g:tel:+224611000001" },
        { withGuardian("M. Alpha Diallo", ""), "g:nom:m-alpha-diallo" },
        { withGuardian("  Élise  N'Diaye ", ""), "g:nom:elise-n-diaye" },
        { withGuardian("Bah", "62245"), "g:nom:bah" },
        { withGuardian(" -- ", ""), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(guardianKey(c.student), c.expected) << c.student.guardianName << " " << c.student.guardianPhone;
}

// A leading civility (M., Mme, Mlle, DR, in any case) is skipped and the next two words give the
// initials. A name that is only a civility keeps its own initial.
TEST(Guardians, InitialsSkipTheCivility)
{
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        { "M. Alpha Diallo", "AD" },
        { "mme fatoumata camara", "FC" },
        { "Mlle  Aïssatou Barry Sow", "AB" },
        { "DR sékou", "S" },
        { "Mamadou", "M" },
        { "Mme", "M" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(guardianInitials(c.name), c.expected) << c.name;
}

// s1 and s3 write the same phone differently, so they share the phone key. The group name is the
// guardian name with the spaces trimmed. s4 has no guardian data, so it is only counted in
// withoutGuardian. Class names come from the id-to-name map passed in.
TEST(Guardians, SiblingsAreGroupedUnderOneGuardian)
{
    auto child = [](const std::string& id, const std::string& lastName, const std::string& firstName,
                     const std::string& guardian, const std::string& phone) {
        Student student = named(lastName, firstName);
        student.id = id;
        student.classId = id == "s3" ? "c7b" : "c7a";
        student.guardianName = guardian;
        student.guardianPhone = phone;
        return student;
    };
    std::vector<Student> students { child("s1", "SOW", "Binta", " Mme Sow ", "+224611000001"),
        child("s2", "BAH", "Awa", "Mme Bah", ""), child("s3", "SOW", "Alpha", "Mme Sow", "611000001"),
        child("s4", "CAMARA", "Ali", "", "") };
    auto grouped = groupByGuardian(students, { { "c7a", "7e A" }, { "c7b", "7e B" } });
    EXPECT_EQ(grouped.withoutGuardian, 1);
    ASSERT_EQ(grouped.groups.size(), 2u);
    EXPECT_EQ(grouped.groups[0].key, "g:nom:mme-bah");
    const auto& sow = grouped.groups[1];
    EXPECT_EQ(sow.key, "g:tel:+224611000001");
    EXPECT_EQ(sow.name, "Mme Sow");
    ASSERT_EQ(sow.children.size(), 2u);
    // The sibling order is Alpha (s3) before Binta (s1), not the input order.
    EXPECT_EQ(sow.children[0].firstName, "Alpha");
    EXPECT_EQ(sow.children[0].className, "7e B");
    EXPECT_EQ(sow.children[1].studentId, "s1");
}

// Discount labels use U+2212 minus and a no-break space before "%". An empty sex reads as
// "Garçon", as in identityLine.
TEST(Labels, StatusesReasonsAndDiscounts)
{
    EXPECT_EQ(archiveReasonLabel("erreur_saisie"), "Fiche créée par erreur");
    EXPECT_EQ(sexLabel("F"), "Fille");
    EXPECT_EQ(sexLabel(""), "Garçon");
    EXPECT_EQ(discountLabel("bourse", 50), "Bourse \u221250\u00A0%");
    EXPECT_EQ(discountLabel("fratrie", 10), "Remise fratrie \u221210\u00A0%");
    EXPECT_EQ(discountLabel("autre", 100), "Réduction \u2212100\u00A0%");
}

// The comparison ignores case, surrounding spaces, accents and hyphens in first names. It does not
// use the spelling folding: "DIALO" does not match DIALLO. The first name must match whole, so
// "Mamadou" alone is not "Mamadou Aliou". The third argument excludes that id, so a record is not
// flagged as its own duplicate.
TEST_F(Students, SameNameIgnoresAccentsCaseAndPunctuationOfFirstNames)
{
    addStudent("s1", "DIALLO", "Mamadou Aliou", "c7a");
    addStudent("s2", "DIALLO", "Fatoumata", "c7a");
    ReadTx read(*school.store);
    struct Case {
        const char* lastName;
        const char* firstName;
        const char* except;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { " diallo ", "mamadou aliou", "", "s1" },
        { "DIALLO", "Mamadou-Alïou", "", "s1" },
        { "DIALLO", "Mamadou Aliou", "s1", std::nullopt },
        { "DIALO", "Mamadou Aliou", "", std::nullopt },
        { "DIALLO", "Mamadou", "", std::nullopt },
    };
    for (const auto& c : cases) {
        auto found = sameNameStudent(read, c.lastName, c.firstName, c.except);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected) << c.lastName << " " << c.firstName;
    }
}

// s1, promoted from c6a, is listed both in its current class and in the past class. Transferred
// and archived students only appear when includeInactive is set. Once archived, s1 leaves the
// active roster of c7a but stays in that of c6a.
TEST_F(Students, ARosterKeepsPromotedStudentsForTheirPastClass)
{
    Student promoted = addStudent("s1", "BAH", "Awa", "c7a");
    promoted.pastClassIds = std::vector<std::string> { "c6a" };
    save(promoted);
    addStudent("s2", "SOW", "Binta", "c7a");
    addStudent("s3", "CAMARA", "Ali", "c7a", "transfere");
    addStudent("s4", "BARRY", "Kadiatou", "c6a", "archive");
    auto roster = [&](const std::string& classId, bool includeInactive = false) {
        ReadTx read(*school.store);
        return namesOf(classRoster(read, classId, includeInactive));
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(roster("c7a"), (Names { "BAH Awa", "SOW Binta" }));
    EXPECT_EQ(roster("c6a"), (Names { "BAH Awa" }));
    EXPECT_EQ(roster("c6a", true), (Names { "BAH Awa", "BARRY Kadiatou" }));

    archiveStudent(ctx, "s1", "abandon", "", "");
    EXPECT_EQ(roster("c7a"), (Names { "SOW Binta" }));
    EXPECT_EQ(roster("c6a"), (Names { "BAH Awa" }));
    EXPECT_EQ(roster("c7a", true), (Names { "BAH Awa", "CAMARA Ali", "SOW Binta" }));

    auto student = *get("s1");
    ReadTx read(*school.store);
    // For a year, the student's class is the current one if it belongs to that year, otherwise the
    // past class of that year. A year with neither gives nullopt.
    EXPECT_EQ(classOfStudentInYear(read, student, "y25"), "c7a");
    EXPECT_EQ(classOfStudentInYear(read, student, "y24"), "c6a");
    EXPECT_EQ(classOfStudentInYear(read, student, "y23"), std::nullopt);
}

// The archived class c8x is never offered. The teacher actor is offered only the classes it leads,
// so nothing in y24.
TEST_F(Students, ClassesOfferedAreTheYearsOpenClassesAndATeachersOwn)
{
    auto offered = [&](const Actor& actor, const std::string& yearId) {
        ReadTx read(*school.store);
        std::vector<std::string> names;
        for (const auto& schoolClass : classesOffered(read, actor, yearId))
            names.push_back(schoolClass.name);
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(offered(ctx.actor, "y25"), (Names { "7e A", "7e B" }));
    EXPECT_EQ(offered(ctx.actor, "y24"), (Names { "6e A" }));
    EXPECT_EQ(offered(Actor { "u-prof", "M. Keïta", "enseignant" }, "y25"), (Names { "7e B" }));
    EXPECT_EQ(offered(Actor { "u-prof", "M. Keïta", "enseignant" }, "y24"), (Names {}));
}

TEST(StudentForm, FieldChecks)
{
    // Each case starts from a fresh valid form, changes one thing, and compares the
    // "field:message" list in the order checkStudent returns it.
    auto valid = [] {
        StudentInput input = form("Diallo", "Mamadou", "c7a");
        input.birthDate = "2014-05-14";
        return input;
    };
    struct Case {
        const char* what;
        std::function<void(StudentInput&)> change;
        std::vector<std::string> expected;
    };
    // Builds a change that overwrites one contact row with an empty relation. The messages still
    // name the row (Père, Mère, Tuteur for rows 0, 1, 2), so the row's label does not come from
    // the relation given here.
    auto contact = [](std::size_t row, std::string phone, std::string email, std::vector<std::string> channels) {
        return [=](StudentInput& input) {
            input.contacts[row] = { "", "Awa", phone, email, channels };
        };
    };
    // The birth date must be a real calendar date, no earlier than 1950 and no later than today;
    // today itself passes. Only the first failing contact row is reported. A contact row that is
    // blank apart from a ticked channel is not checked. A percentage between 1 and 100 is required
    // only when a reduction kind is chosen.
    const std::vector<Case> cases {
        { "valid", [](StudentInput&) {}, {} },
        { "names and sex missing",
            [](StudentInput& i) {
                i.lastName = "  ";
                i.firstName = "";
                i.sex = "";
                i.classId = "";
            },
            { "lastName:Le nom est obligatoire.", "firstName:Le prénom est obligatoire.", "sex:Indiquez le sexe.",
                "classId:Choisissez la classe." } },
        { "birth after today", [](StudentInput& i) { i.birthDate = "2026-03-10"; },
            { "birthDate:Date de naissance invalide." } },
        { "birth before 1950", [](StudentInput& i) { i.birthDate = "1949-12-31"; },
            { "birthDate:Date de naissance invalide." } },
        { "impossible birth date", [](StudentInput& i) { i.birthDate = "2008-02-31"; },
            { "birthDate:Date de naissance invalide." } },
        { "birth today", [](StudentInput& i) { i.birthDate = "2026-03-09"; }, {} },
        { "phones", [](StudentInput& i) {
             i.guardianPhone = "511000001";
             i.phone = "62245189";
         },
            { "guardianPhone:Numéro guinéen invalide", "phone:Numéro guinéen invalide" } },
        { "phone with country prefix", [](StudentInput& i) { i.phone = "00224 611 00 00 01"; }, {} },
        { "first failing contact row", [contact](StudentInput& i) {
             contact(1, "12", "", { "sms" })(i);
             contact(2, "", "awa@", { "sms" })(i);
         },
            { "contacts:Mère : numéro guinéen invalide." } },
        { "contact address", contact(2, "", "awa@ecole", { "email" }),
            { "contacts:Tuteur : adresse électronique invalide." } },
        { "e-mail ticked without address", contact(0, "", "", { "sms", "email" }),
            { "contacts:Père : indiquez un numéro ou une adresse." } },
        { "empty rows are not checked", [](StudentInput& i) { i.contacts[0] = { "pere", " ", " ", "", { "email" } }; },
            {} },
        { "percentage", [](StudentInput& i) {
             i.discountKind = "bourse";
             i.discountPercent = "101";
         },
            { "discountPercent:Pourcentage entre 1 et 100." } },
        { "percentage missing", [](StudentInput& i) { i.discountKind = "fratrie"; },
            { "discountPercent:Pourcentage entre 1 et 100." } },
        { "no reduction, no percentage", [](StudentInput& i) { i.discountPercent = "abc"; }, {} },
        { "enrolment after today", [](StudentInput& i) { i.enrolledAt = "2026-03-10"; },
            { "enrolledAt:Date d'inscription invalide." } },
    };
    for (const auto& c : cases) {
        StudentInput input = valid();
        c.change(input);
        std::vector<std::string> problems;
        for (const auto& problem : checkStudent(input, "2026-03-09"))
            problems.push_back(problem.field + ":" + problem.message);
        EXPECT_EQ(problems, c.expected) << c.what;
    }
}

// c7a has a fee schedule, so a new student there is pre-registered; c7b has none, so the student
// is registered at once. The matricules follow each other in saving order. A full scholarship
// leaves nothing to pay and gives "inscrit", while 99 % still leaves fees due.
TEST_F(Students, CreatingAStudentPreRegistersWhenFeesAreDue)
{
    auto owed = saveStudent(ctx, std::nullopt, form(" diallo ", "mamadou", "c7a"), "y25");
    EXPECT_EQ(owed.student.status.text(), "preinscrit");
    EXPECT_EQ(owed.student.matricule, "LSM-25-0001");
    EXPECT_EQ(owed.notice,
        "DIALLO Mamadou est pré-inscrit(e) — matricule LSM-25-0001. L'inscription sera validée à l'encaissement du "
        "premier versement.");

    auto free = saveStudent(ctx, std::nullopt, form("Sow", "awa", "c7b"), "y25");
    EXPECT_EQ(free.student.status.text(), "inscrit");
    EXPECT_EQ(free.notice, "SOW Awa a été inscrit(e) — matricule LSM-25-0002.");

    auto scholarship = form("Bah", "Binta", "c7a");
    scholarship.discountKind = "bourse";
    scholarship.discountPercent = "100";
    EXPECT_EQ(saveStudent(ctx, std::nullopt, scholarship, "y25").student.status.text(), "inscrit");
    scholarship.discountPercent = "99";
    EXPECT_EQ(saveStudent(ctx, std::nullopt, scholarship, "y25").student.status.text(), "preinscrit");
}

// The form announces the status the save will give: the class's fees after the reduction decide, and an
// enrolment is written for the child's sex.
TEST_F(Students, TheFormAnnouncesTheStatusTheSaveWillGive)
{
    struct Case {
        const char* what;
        const char* classId;
        const char* sex;
        const char* discountKind;
        const char* discountPercent;
        const char* status;
        const char* label;
    };
    const Case cases[] = {
        { "fees due, boy", "c7a", "M", "", "", "preinscrit", "Pré-inscrit (1er versement attendu)" },
        { "fees due, girl", "c7a", "F", "", "", "preinscrit", "Pré-inscrit (1er versement attendu)" },
        { "fees due, partial scholarship", "c7a", "F", "bourse", "99", "preinscrit", "Pré-inscrit (1er versement attendu)" },
        { "fees due, full scholarship, girl", "c7a", "F", "bourse", "100", "inscrit", "Inscrite" },
        { "class without fees, girl", "c7b", "F", "", "", "inscrit", "Inscrite" },
        { "class without fees, boy", "c7b", "M", "", "", "inscrit", "Inscrit" },
        { "class without fees, sex not chosen", "c7b", "", "", "", "inscrit", "Inscrit(e)" },
    };
    for (const auto& c : cases) {
        StudentInput input = form("Diallo", "Awa", c.classId);
        input.sex = c.sex;
        input.discountKind = c.discountKind;
        input.discountPercent = c.discountPercent;
        // The read transaction is scoped so it ends before saveStudent writes.
        StudentStatus status;
        {
            ReadTx read(*school.store);
            status = newStudentStatus(read, input);
        }
        EXPECT_EQ(storedText(status), c.status) << c.what;
        EXPECT_EQ(newStudentStatusLabel(status, c.sex), c.label) << c.what;
        // Only saved when a sex is chosen, since the form checks refuse an empty sex. The save
        // must give the same status that the form announced.
        if (!input.sex.empty()) {
            EXPECT_EQ(saveStudent(ctx, std::nullopt, input, "y25").student.status.text(), c.status) << c.what;
        }
    }
}

// Names are capitalised, and text fields are trimmed with inner spaces collapsed. Blank optional
// fields are stored as nullopt. The enrolment date defaults to today. Phones get the +224 form,
// and a contact row's channels are stored sorted. The blank middle contact row is dropped, while
// the row with only an e-mail is kept with an empty name. The discount stores its kind, its
// percent and the label built from them.
TEST_F(Students, TheCreatedRecordAndItsAudit)
{
    StudentInput input = form(" diallo ", "mamadou  alpha", "c7b");
    input.birthPlace = "  conakry ";
    input.bloodGroup = "O+";
    input.allergies = " arachide ";
    input.guardianName = "  M.  Alpha   Diallo ";
    input.phone = "";
    input.address = " Almamya ";
    input.contacts[0] = { "pere", "  Alpha   Diallo ", "611 00 00 01", "", { "whatsapp", "sms" } };
    input.contacts[2] = { "tuteur", "", "", " awa@ecole.gn ", { "email" } };
    input.discountKind = "fratrie";
    input.discountPercent = "10";
    input.notes = "  ";
    auto saved = saveStudent(ctx, std::nullopt, input, "y25");

    Student stored = *get(saved.student.id);
    EXPECT_EQ(stored.lastName, "DIALLO");
    EXPECT_EQ(stored.firstName, "Mamadou Alpha");
    EXPECT_EQ(stored.birthDate, std::nullopt);
    EXPECT_EQ(stored.birthPlace, "Conakry");
    EXPECT_EQ(stored.bloodGroup, "O+");
    EXPECT_EQ(stored.allergies, "arachide");
    EXPECT_EQ(stored.enrolledAt, "2026-03-09");
    EXPECT_EQ(stored.guardianName, "M. Alpha Diallo");
    EXPECT_EQ(stored.guardianRelation, "Père");
    EXPECT_EQ(stored.guardianPhone, "+224622451890");
    EXPECT_EQ(stored.phone, std::nullopt);
    EXPECT_EQ(stored.address, "Almamya");
    EXPECT_EQ(stored.notes, std::nullopt);
    EXPECT_FALSE(stored.repeating);
    ASSERT_TRUE(stored.contacts);
    ASSERT_EQ(stored.contacts->size(), 2u);
    EXPECT_EQ(Json((*stored.contacts)[0]),
        (Json { { "relation", "pere" }, { "name", "Alpha Diallo" }, { "phone", "+224611000001" },
            { "channels", { "sms", "whatsapp" } } }));
    EXPECT_EQ(Json((*stored.contacts)[1]),
        (Json { { "relation", "tuteur" }, { "name", "" }, { "email", "awa@ecole.gn" }, { "channels", { "email" } } }));
    ASSERT_TRUE(stored.discount);
    EXPECT_EQ(Json(*stored.discount),
        (Json { { "kind", "fratrie" }, { "percent", 10 }, { "label", "Remise fratrie \u221210\u00A0%" } }));
    EXPECT_EQ(stored.searchKey, "dialo mamadu alfa | m alfa dialo | lsm-25-0001 | 224622451890");

    // The create audit has no "before", and its "after" omits the search key while keeping the
    // matricule and status.
    auto audits = this->audits("student.create");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].entity, "student");
    EXPECT_EQ(audits[0].entityId, stored.id);
    EXPECT_EQ(audits[0].summary, "Inscription de DIALLO Mamadou Alpha (LSM-25-0001)");
    EXPECT_EQ(audits[0].before, std::nullopt);
    Json after = parsed(audits[0].after);
    EXPECT_FALSE(after.contains("searchKey"));
    EXPECT_EQ(after["matricule"], "LSM-25-0001");
    EXPECT_EQ(after["status"], "inscrit");
}

// Through the form, a pre-registered student cannot be moved to inscrit, an empty choice keeps the
// stored status, and an archived student stays archived. Any other change is applied. Fields the
// form does not carry (matricule, past classes, photo) survive each save.
TEST_F(Students, EditingKeepsTheNumberAndTheStatusRules)
{
    Student student = addStudent("s1", "BAH", "Awa", "c7a", "inscrit");
    student.pastClassIds = std::vector<std::string> { "c6a" };
    student.photoId = "p1";
    save(student);
    struct Case {
        const char* stored;
        const char* chosen;
        const char* expected;
    };
    const Case cases[] = {
        { "inscrit", "transfere", "transfere" },
        { "transfere", "reinscription", "reinscription" },
        { "reinscription", "inscrit", "inscrit" },
        { "preinscrit", "inscrit", "preinscrit" },
        { "preinscrit", "", "preinscrit" },
        { "archive", "inscrit", "archive" },
    };
    // The stored status is forced with save() before each saveStudent, so every case starts from
    // its own status.
    for (const auto& c : cases) {
        student = *get("s1");
        student.status = Coded<StudentStatus>::fromText(c.stored);
        save(student);
        auto input = form("bah", "awa", "c7a");
        input.status = parseTerm<StudentStatus>(c.chosen);
        auto saved = saveStudent(ctx, std::string("s1"), input, "y25");
        EXPECT_EQ(saved.student.status.text(), c.expected) << c.stored << " → " << c.chosen;
        EXPECT_EQ(saved.notice, "Fiche enregistrée.");
    }
    Student edited = *get("s1");
    EXPECT_EQ(edited.matricule, "LSM-25-s1");
    EXPECT_EQ(edited.pastClassIds, (std::vector<std::string> { "c6a" }));
    EXPECT_EQ(edited.photoId, "p1");

    auto audits = this->audits("student.update");
    ASSERT_EQ(audits.size(), std::size(cases));
    // Each update writes one audit. Its "before" is the stored record with its search key, and its
    // "after" leaves the key out.
    for (const auto& audit : audits) {
        EXPECT_EQ(audit.summary, "Modification de la fiche de BAH Awa");
        EXPECT_EQ(audit.entityId, "s1");
        EXPECT_TRUE(parsed(audit.before).contains("searchKey"));
        EXPECT_FALSE(parsed(audit.after).contains("searchKey"));
        EXPECT_EQ(parsed(audit.after)["matricule"], "LSM-25-s1");
    }

    edited.status = StudentStatus::Inscrit;
    save(edited);
    auto input = form("Bah", "Awa", "c7a");
    // Choosing Archive through the form is refused, and the stored status stays as it was.
    input.status = StudentStatus::Archive;
    EXPECT_EQ(refusal([&] { saveStudent(ctx, std::string("s1"), input, "y25"); }), "Choisissez un statut.");
    EXPECT_EQ(get("s1")->status.text(), "inscrit");
}

// A class must be open and belong to the year passed to saveStudent. A student already in an old
// class may stay there, or move into a class of the year, but may not move to another class
// outside it. Only "the year on screen" creates a record, so with "old" the store ends with two
// students.
TEST_F(Students, AStudentGoesOnlyIntoAClassOfferedForTheYear)
{
    addStudent("old", "CAMARA", "Ali", "c6a");
    struct Case {
        const char* what;
        std::optional<std::string> studentId;
        const char* classId;
        const char* yearId;
        const char* expected;
    };
    const Case cases[] = {
        { "another year's class", std::nullopt, "c6a", "y25", "Cette classe ne peut pas être choisie." },
        { "an archived class", std::nullopt, "c8x", "y25", "Cette classe ne peut pas être choisie." },
        { "an unknown class", std::nullopt, "nowhere", "y25", "Cette classe ne peut pas être choisie." },
        { "moving an old student to another old class", std::string("old"), "c8x", "y25",
            "Cette classe ne peut pas être choisie." },
        { "an old student kept in his class", std::string("old"), "c6a", "y25", "aucun refus" },
        { "an old student moved into the year", std::string("old"), "c7b", "y25", "aucun refus" },
        { "the year on screen", std::nullopt, "c6a", "y24", "aucun refus" },
    };
    for (const auto& c : cases) {
        auto input = form("Sow", "Awa", c.classId);
        input.status = StudentStatus::Inscrit;
        EXPECT_EQ(refusal([&] { saveStudent(ctx, c.studentId, input, c.yearId); }), c.expected) << c.what;
    }
    ReadTx read(*school.store);
    EXPECT_EQ(read.count(Query { .table = "students" }), 2);
}

TEST_F(Students, SavingIsRefusedOnRightsFieldsAndMissingRecords)
{
    // Contexts for three roles. Only the secretary may create, and a teacher is refused even for
    // the class it leads.
    Context secretary = school.context("u-sec", "Mme Sylla", "secretaire");
    Context accountant = school.context("u-cpt", "Mme Camara", "comptable");
    Context teacher = school.context("u-prof", "M. Keïta", "enseignant");
    EXPECT_EQ(refusal([&] { saveStudent(secretary, std::nullopt, form("Sow", "Awa", "c7a"), "y25"); }), "aucun refus");
    EXPECT_EQ(refusal([&] { saveStudent(accountant, std::nullopt, form("Sow", "Awa", "c7a"), "y25"); }),
        "Vous n'avez pas les droits pour cette action.");
    EXPECT_EQ(refusal([&] { saveStudent(teacher, std::nullopt, form("Sow", "Awa", "c7b"), "y25"); }),
        "Vous n'avez pas les droits pour cette action.");
    // An unknown student id throws NotFoundError, not a refusal message.
    EXPECT_THROW(saveStudent(ctx, std::string("missing"), form("Sow", "Awa", "c7a"), "y25"), NotFoundError);

    auto input = form("", "Awa", "c7a");
    input.guardianPhone = "12";
    try {
        saveStudent(ctx, std::nullopt, input, "y25");
        ADD_FAILURE() << "InvalidFields attendu";
    } catch (const InvalidFields& refused) {
        EXPECT_STREQ(refused.what(), "Le nom est obligatoire.");
        ASSERT_EQ(refused.problems().size(), 2u);
        EXPECT_EQ(refused.problems()[1].field, "guardianPhone");
    }
    ReadTx read(*school.store);
    // Only the secretary's save wrote a record and an audit entry; every refused or failed call
    // wrote nothing.
    EXPECT_EQ(read.count(Query { .table = "students" }), 1);
    EXPECT_EQ(this->audits("student.create").size(), 1u);
}

TEST_F(Students, ArchivingNeedsAReasonAndADateNotAfterToday)
{
    addStudent("s1", "DIALLO", "Mamadou", "c7a");
    Context accountant = school.context("u-cpt", "Mme Camara", "comptable");
    struct Case {
        const char* what;
        std::function<std::string()> call;
        const char* expected;
    };
    // The reason must be a known code, and the exit date a real date no later than today.
    // Reinstating needs an archived student. Both operations return their refusal as a message
    // through refusal().
    const Case cases[] = {
        { "no reason", [&] { return archiveStudent(ctx, "s1", "", "2026-03-01", ""); }, "Choisissez un motif." },
        { "unknown reason", [&] { return archiveStudent(ctx, "s1", "vacances", "2026-03-01", ""); },
            "Choisissez un motif." },
        { "after today", [&] { return archiveStudent(ctx, "s1", "abandon", "2026-03-10", ""); },
            "La date de sortie ne peut pas être après aujourd'hui." },
        { "unreadable date", [&] { return archiveStudent(ctx, "s1", "abandon", "2026-02-30", ""); },
            "Date de sortie invalide." },
        { "no right", [&] { return archiveStudent(accountant, "s1", "abandon", "2026-03-01", ""); },
            "Vous n'avez pas les droits pour cette action." },
        { "vanished", [&] { return archiveStudent(ctx, "gone", "abandon", "2026-03-01", ""); }, "Élève introuvable." },
        { "reinstating an enrolled student", [&] { return reinstateStudent(ctx, "s1"); },
            "Seul un élève archivé peut être réintégré." },
        { "reinstating without the right", [&] { return reinstateStudent(accountant, "s1"); },
            "Vous n'avez pas les droits pour cette action." },
        { "reinstating a vanished student", [&] { return reinstateStudent(ctx, "gone"); }, "Élève introuvable." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.call), c.expected) << c.what;
    // Called directly with an unknown id and no date, archiving throws NotFoundError.
    EXPECT_THROW(archiveStudent(ctx, "gone", "abandon", "", ""), NotFoundError);
    EXPECT_EQ(get("s1")->status.text(), "inscrit");
    EXPECT_TRUE(audits("student.archive").empty());
}

TEST_F(Students, ArchivingAndReinstatingRoundTrip)
{
    addStudent("s1", "DIALLO", "Mamadou", "c7a");
    // The note is trimmed before it is stored.
    EXPECT_EQ(archiveStudent(ctx, "s1", "transfert", "2026-03-01", "  Lycée de Kaloum "),
        "DIALLO Mamadou a été archivé(e).");
    Student archived = *get("s1");
    EXPECT_EQ(archived.status.text(), "archive");
    EXPECT_EQ(archived.archivedAt, "2026-03-01");
    EXPECT_EQ(archived.archiveReason, "transfert");
    EXPECT_EQ(archived.archiveNote, "Lycée de Kaloum");
    auto archiving = audits("student.archive");
    ASSERT_EQ(archiving.size(), 1u);
    EXPECT_EQ(archiving[0].entity, "student");
    EXPECT_EQ(archiving[0].entityId, "s1");
    EXPECT_EQ(archiving[0].summary,
        "Archivage de DIALLO Mamadou (Transfert vers un autre établissement, sortie le 01/03/2026)");
    // Archive and reinstate audits hold only the fields they change, not the whole record. The
    // archiving "before" holds only the status.
    EXPECT_EQ(parsed(archiving[0].before), (Json { { "status", "inscrit" } }));
    EXPECT_EQ(parsed(archiving[0].after),
        (Json { { "status", "archive" }, { "archiveReason", "transfert" }, { "archivedAt", "2026-03-01" } }));
    // A second archive is refused while the student is already archived.
    EXPECT_EQ(refusal([&] { archiveStudent(ctx, "s1", "abandon", "", ""); }), "Cet élève est déjà archivé.");

    // Reinstating sets the status back to inscrit and clears the date, reason and note of the
    // archive.
    EXPECT_EQ(reinstateStudent(ctx, "s1"), "DIALLO Mamadou est de nouveau inscrit(e).");
    Student back = *get("s1");
    EXPECT_EQ(back.status.text(), "inscrit");
    EXPECT_EQ(back.archivedAt, std::nullopt);
    EXPECT_EQ(back.archiveReason, std::nullopt);
    EXPECT_EQ(back.archiveNote, std::nullopt);
    auto reinstating = audits("student.reinstate");
    ASSERT_EQ(reinstating.size(), 1u);
    EXPECT_EQ(reinstating[0].summary, "Réintégration de DIALLO Mamadou");
    EXPECT_EQ(parsed(reinstating[0].before), (Json { { "status", "archive" }, { "archiveReason", "transfert" } }));
    EXPECT_EQ(parsed(reinstating[0].after), (Json { { "status", "inscrit" } }));

    // Without a date the exit is today, and an empty precision is not stored.
    archiveStudent(ctx, "s1", "erreur_saisie", "", "  ");
    archived = *get("s1");
    EXPECT_EQ(archived.archivedAt, "2026-03-09");
    EXPECT_EQ(archived.archiveNote, std::nullopt);
}

TEST_F(Students, AStudentIsNeverDeleted)
{
    addStudent("s1", "DIALLO", "Mamadou", "c7a");
    // Deleting a student record through the generic deleteRecord is refused, and the message
    // points to archiving instead.
    EXPECT_EQ(refusal([&] { deleteRecord(ctx, "students", "s1"); }),
        "Un élève ne se supprime pas : archivez sa fiche (motif « Fiche créée par erreur » si besoin).");
}
