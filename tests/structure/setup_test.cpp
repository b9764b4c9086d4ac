/*
 * Tests the first-run setup of a school. It covers the suggestions offered while typing, the
 * proposed head title and default year, class name generation, and validation messages in wizard
 * order. It also covers createSchool, which writes every record of a new school and registers it
 * in the session key values. Most tests start from validInput, a setup that passes every check,
 * and change one field. counts keeps only non-empty tables, so an empty map means nothing at all
 * was written.
 */
#include "core/device.h"
#include "core/key_values.h"
#include "core/schema.h"
#include "core/schools.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/typed.h"
#include "structure/setup.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace moranda;
using moranda::support::refusal;
using moranda::support::TestSchool;

namespace {

// Long enough for the ten-character rule, and reused to check the stored password hash.
const std::string kPassword = "Le manguier fleurit en avril";

// Defaults to a lycée-only school, which uses semesters and gets six default classes; every
// founder field is filled so that validation passes.
SetupInput validInput(std::vector<std::string> cycleKeys = { "lycee" })
{
    SetupInput input = defaultSetupInput("2025-08-01");
    input.identity.name = "Lycée Sainte-Marie";
    input.identity.acronym = "lsm";
    input.identity.cycles = std::move(cycleKeys);
    input.founder.firstName = "Mamadou";
    input.founder.lastName = "Diallo";
    input.founder.login = "m.diallo";
    input.founder.password = kPassword;
    input.founder.passwordConfirmation = kPassword;
    input.founder.pin = "2468";
    return input;
}

// Every record of every table, counted.
std::map<std::string, std::int64_t> counts(Store& store)
{
    ReadTx read(store);
    std::map<std::string, std::int64_t> out;
    for (const auto& table : allTables())
        if (auto n = read.count(table.name))
            out[table.name] = n;
    return out;
}

std::vector<std::string> names(const std::vector<Subject>& subjects)
{
    std::vector<std::string> out;
    for (const auto& s : subjects)
        out.push_back(s.name);
    return out;
}

}

TEST(Setup, Suggestions)
{
    struct Acronym {
        const char* name;
        const char* expected;
    };
    // Takes the initials of the significant words, uppercased without accents, up to six. A
    // linking word such as de, et or la adds nothing, each part of a hyphenated or
    // apostrophe-joined word counts, a number adds its first digit, and a blank name gives
    // nothing.
    const Acronym acronyms[] = {
        { "Lycée Sainte-Marie de Kaloum", "LSMK" },
        { "Alpha Bêta Gamma Delta Epsilon Zêta Êta", "ABGDEZ" },
        { "École d'Excellence l’Espoir et la Réussite", "EEER" },
        { "Complexe scolaire 2000", "CS2" },
        { "  ", "" },
    };
    for (const auto& c : acronyms)
        EXPECT_EQ(suggestAcronym(c.name), c.expected) << c.name;

    struct Login {
        const char* first;
        const char* last;
        const char* expected;
    };
    // Builds the first name's initial, a dot, then the last name, all lowercased without accents,
    // apostrophes or hyphens; without a first name, the last name stands alone.
    const Login logins[] = {
        { "Ïbrahima", "Diallo", "i.diallo" },
        { "Aïssatou", "N'Diaye-Baldé", "a.ndiayebalde" },
        { "", "Camara", "camara" },
        { "", "", "" },
    };
    for (const auto& c : logins)
        EXPECT_EQ(suggestLogin(c.first, c.last), c.expected) << c.first << " " << c.last;
}

TEST(Setup, TheHeadTitleFollowsTheHighestChosenCycle)
{
    using Cycles = std::vector<std::string>;
    struct Case {
        Cycles cycles;
        std::optional<std::string> expected;
    };
    // The highest chosen cycle decides: lycée gives Proviseur, college gives Principal, and
    // primaire or maternelle gives Directeur; no cycle gives no title.
    const Case cases[] = {
        { { "lycee" }, "Proviseur" },
        { { "college" }, "Principal" },
        { { "primaire" }, "Directeur" },
        { { "maternelle" }, "Directeur" },
        { { "primaire", "college" }, "Principal" },
        { { "maternelle", "primaire" }, "Directeur" },
        { { "college", "lycee" }, "Proviseur" },
        { { "maternelle", "primaire", "college", "lycee" }, "Proviseur" },
        { {}, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(headTitleForCycles(c.cycles), c.expected) << c.cycles.size() << " " << (c.cycles.empty() ? "" : c.cycles.front());
}

TEST(Setup, ProposedYearStartsInAugust)
{
    // A date from August onward proposes the year starting that autumn, with the default trimester
    // and semester dates shown.
    auto august = defaultYear("2025-08-01");
    EXPECT_EQ(august.label, "2025–2026");
    EXPECT_EQ(august.startDate + " " + august.endDate, "2025-10-01 2026-07-15");
    EXPECT_EQ(august.trimesters,
        (std::vector<DateRange> {
            { "2025-10-01", "2025-12-20" }, { "2026-01-05", "2026-03-31" }, { "2026-04-06", "2026-06-30" } }));
    EXPECT_EQ(
        august.semesters, (std::vector<DateRange> { { "2025-10-01", "2026-02-15" }, { "2026-02-16", "2026-06-30" } }));

    // The day before August still gets the previous year's proposal.
    auto july = defaultYear("2025-07-31");
    EXPECT_EQ(july.label, "2024–2025");
    EXPECT_EQ(july.startDate + " " + july.endDate, "2024-10-01 2025-07-15");
}

TEST(Setup, ClassNames)
{
    // Rows without a series get letters and rows with a series get numbers. A single row with a
    // series keeps the bare name, and a zero count adds nothing.
    EXPECT_EQ(generateClassNames({ { "7e", "", 2 }, { "11e", "SM", 2 }, { "Terminale", "SE", 1 }, { "CP1", "", 0 },
                  { "CE2", "", 12 } }),
        (std::vector<std::string> { "7e A", "7e B", "11e SM 1", "11e SM 2", "Terminale SE", "CE2 A", "CE2 B", "CE2 C",
            "CE2 D", "CE2 E", "CE2 F", "CE2 G", "CE2 H", "CE2 I" }));

    auto input = defaultSetupInput("2025-08-01");
    input.identity.cycles = { "lycee" };
    // The lycée defaults give one class per series, except SM, which starts at zero.
    EXPECT_EQ(generateClassNames(chosenClassCounts(input)),
        (std::vector<std::string> { "11e SE", "11e SS", "12e SE", "12e SS", "Terminale SE", "Terminale SS" }))
        << "the SM series start with no class";
}

TEST(Setup, ProblemsInTheWizardOrderAndPerStep)
{
    SetupInput empty;
    empty.identity.cycles.clear();
    // A blank workstation code and name raise the last step's two problems.
    empty.workstation = { " ", "" };
    const std::vector<std::string> all { "Le nom de l'établissement est obligatoire.",
        "Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres.", "Sélectionnez au moins un cycle.",
        "Le nom et le prénom du directeur sont obligatoires.",
        "L'identifiant doit comporter 3 à 32 caractères (minuscules, chiffres, point, tiret).",
        "Mot de passe trop court : 10 caractères au moins (une petite phrase convient).",
        "La date de fin de l'année doit suivre la date de début.", "Ajoutez au moins une classe.",
        "Le code du poste doit comporter 1 à 4 caractères (ex. P1).", "Le nom du poste est obligatoire." };
    // validateSetup lists problems in wizard order, which the slices below rely on: three for
    // identity, three for the founder, one each for the year and the classes, then two for the
    // workstation.
    EXPECT_EQ(validateSetup(empty), all);
    EXPECT_EQ(stepProblems(empty, SetupStep::Identity), (std::vector<std::string>(all.begin(), all.begin() + 3)));
    EXPECT_EQ(stepProblems(empty, SetupStep::Founder), (std::vector<std::string>(all.begin() + 3, all.begin() + 6)));
    EXPECT_EQ(stepProblems(empty, SetupStep::Year), (std::vector<std::string> { all[6] }));
    EXPECT_EQ(stepProblems(empty, SetupStep::Classes), (std::vector<std::string> { all[7] }));
    // The workstation step, the last one, reports every problem of the wizard instead of only its
    // own.
    EXPECT_EQ(stepProblems(empty, SetupStep::Workstation), all);

    EXPECT_EQ(validateSetup(validInput()), std::vector<std::string> {});
}

TEST(Setup, EachProblemWithItsMessage)
{
    struct Case {
        const char* what;
        std::function<void(SetupInput&)> change;
        std::vector<std::string> expected;
    };
    // Each case starts from validInput and changes one thing, so the expected list holds only the
    // problems that change causes.
    const Case cases[] = {
        { "typed forms are normalised",
            [](SetupInput& in) {
                // Padded or lower-case entries are normalised before checking, so this case
                // expects no problem.
                in.identity.acronym = " lsm2 ";
                in.founder.login = " M.Diallo_2 ";
                in.workstation.code = "p1";
            },
            {} },
        { "one-letter acronym", [](SetupInput& in) { in.identity.acronym = "L"; },
            { "Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres." } },
        { "seven-letter acronym", [](SetupInput& in) { in.identity.acronym = "LSMKABC"; },
            { "Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres." } },
        { "login with a space", [](SetupInput& in) { in.founder.login = "m diallo"; },
            { "L'identifiant doit comporter 3 à 32 caractères (minuscules, chiffres, point, tiret)." } },
        { "password holding the school's name",
            [](SetupInput& in) {
                // Assigning both fields keeps the confirmation matching, so only the school-name
                // rule fires.
                in.founder.password = in.founder.passwordConfirmation = "Lycée Sainte-Marie forever";
            },
            { "Le mot de passe ne doit pas contenir le nom de l’école." } },
        { "confirmation differing", [](SetupInput& in) { in.founder.passwordConfirmation = "Le manguier fleurit"; },
            { "La confirmation ne correspond pas au mot de passe." } },
        { "PIN with a letter", [](SetupInput& in) { in.founder.pin = "12a4"; },
            { "Le code PIN doit comporter 4 chiffres." } },
        { "trimester 2 starting the day trimester 1 ends",
            [](SetupInput& in) {
                // Trimesters are checked only when a chosen cycle uses them, so primaire is
                // selected; a start on the previous period's end date counts as overlapping.
                in.identity.cycles = { "primaire" };
                in.year.trimesters[1].start = in.year.trimesters[0].end;
            },
            { "Trimestre 2 : doit commencer après la fin de la période précédente." } },
        { "trimesters of a school using only semesters are not checked",
            [](SetupInput& in) { in.year.trimesters[1].start = in.year.trimesters[0].end; }, {} },
        { "trimesters first, then semesters",
            [](SetupInput& in) {
                // Both kinds are in use, and the trimester problem is reported before the semester
                // one even though the semester is changed first.
                in.identity.cycles = { "primaire", "college" };
                in.year.semesters[0].end = "2025-09-30";
                in.year.trimesters[2].end = "2026-04-01";
            },
            { "Trimestre 3 : la date de fin doit suivre la date de début.",
                "Semestre 1 : la date de fin doit suivre la date de début." } },
        { "year ending before it starts", [](SetupInput& in) { in.year.endDate = "2025-09-30"; },
            { "La date de fin de l'année doit suivre la date de début." } },
        { "no class in the chosen cycles",
            [](SetupInput& in) {
                // Only 7e rows keep classes, and 7e is not among the lycée levels, so no class
                // remains in the chosen cycle.
                for (auto& row : in.classes)
                    row.count = row.level == "7e" ? 2 : 0;
            },
            { "Ajoutez au moins une classe." } },
        { "the same row twice",
            [](SetupInput& in) {
                // Switching to college and adding a second 7e row of two classes makes both
                // generated names collide, and each duplicate name is reported once.
                in.identity.cycles = { "college" };
                for (auto& row : in.classes)
                    row.count = row.level == "7e" ? 2 : row.count;
                in.classes.push_back({ "7e", "", 2 });
            },
            { "Classe en double : 7e A.", "Classe en double : 7e B." } },
        { "workstation code too long", [](SetupInput& in) { in.workstation.code = "P12345"; },
            { "Le code du poste doit comporter 1 à 4 caractères (ex. P1)." } },
    };
    for (const auto& c : cases) {
        SetupInput input = validInput();
        c.change(input);
        EXPECT_EQ(validateSetup(input), c.expected) << c.what;
    }
}

TEST(Setup, CreateSchoolWritesEverythingStampedByTheFounder)
{
    TestSchool school;
    SessionKeyValues local;
    SetupInput input = validInput();
    // The workstation name is trimmed and its code uppercased on save, as checked below.
    input.workstation = { " Caisse ", "c2" };
    // The returned founder id is what every record's updatedBy is compared with.
    std::string founderId = createSchool(*school.store, local, input);

    ReadTx read(*school.store);
    // Each listed table must have rows, and each row's updatedBy must be the founder's id.
    for (const auto& table :
        { "settings", "years", "terms", "subjects", "classes", "classSubjects", "feeSchedules", "users", "audit" }) {
        auto docs = read.all(table);
        EXPECT_FALSE(docs.empty()) << table;
        for (const auto& doc : docs)
            EXPECT_EQ(doc.value("updatedBy", ""), founderId) << table;
    }

    Device device = getDevice(*school.store);
    EXPECT_EQ(device.posteCode + " " + device.posteName, "C2 Caisse");
    EXPECT_EQ(device.isDemo, false);
    EXPECT_FALSE(device.demoDate);

    Json identity = loadSettings(read)["identity"];
    EXPECT_EQ(identity["name"], "Lycée Sainte-Marie");
    EXPECT_EQ(identity["acronym"], "LSM");
    EXPECT_EQ(identity["cycles"], Json::array({ "lycee" }));
    // No head name was entered, so it is built from the founder's civility, first name and
    // uppercased last name.
    EXPECT_EQ(identity["headName"], "M. Mamadou DIALLO") << "an empty head name becomes the founder's";
    EXPECT_EQ(identity["city"], "Conakry");

    auto founder = getRecord<User>(read, founderId);
    ASSERT_TRUE(founder);
    EXPECT_EQ(founder->login + " " + founder->civility + " " + founder->firstName + " " + founder->lastName + " "
            + founder->role.text(),
        "m.diallo M. Mamadou DIALLO fondateur");
    EXPECT_TRUE(founder->active);
    // Password and PIN are stored only as hash and salt, and verifySecret must accept the typed
    // values against them.
    EXPECT_TRUE(verifySecret(kPassword, founder->passwordHash.value_or(""), founder->passwordSalt.value_or("")));
    EXPECT_TRUE(verifySecret("2468", founder->pinHash.value_or(""), founder->pinSalt.value_or("")));

    auto audits = findRecords<AuditEntry>(read, "action", "school.create");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].entity + " " + audits[0].entityId, "school LSM");
    EXPECT_EQ(audits[0].userName, "M. Diallo");
    EXPECT_EQ(audits[0].poste, "C2");
    // The summary counts the six default lycée classes.
    EXPECT_EQ(audits[0].summary, "Établissement créé : Lycée Sainte-Marie (6 classes)");

    auto years = selectRecords<SchoolYear>(read, Query {});
    ASSERT_EQ(years.size(), 1u);
    EXPECT_EQ(years[0].label, "2025–2026");
    EXPECT_TRUE(years[0].current);
    auto terms = findRecords<Term>(read, "yearId", years[0].id);
    // A lycée-only school gets only the two semesters.
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0].id, years[0].id + ":semestre:1");
    EXPECT_FALSE(terms[0].cycles) << "one kind in use: the periods serve every cycle";

    // The order field numbers the classes from zero in generation order.
    auto classes = selectRecords<SchoolClass>(read, Query {}.order("order"));
    std::vector<std::string> classNames;
    for (const auto& c : classes)
        classNames.push_back(c.name + "/" + c.level + "/" + c.cycle + "/" + std::to_string(c.order));
    EXPECT_EQ(classNames,
        (std::vector<std::string> { "11e SE/11e/lycee/0", "11e SS/11e/lycee/1", "12e SE/12e/lycee/2",
            "12e SS/12e/lycee/3", "Terminale SE/Terminale/lycee/4", "Terminale SS/Terminale/lycee/5" }));

    std::map<std::string, Subject> subjects;
    for (const auto& s : selectRecords<Subject>(read, Query {}))
        subjects[s.id] = s;
    // classes[4] is Terminale SE in that order, and its coefficients are sorted by subject order
    // so they compare as one string.
    auto coefficients = findRecords<ClassSubject>(read, "classId", classes[4].id);
    std::sort(coefficients.begin(), coefficients.end(), [&](const ClassSubject& a, const ClassSubject& b) {
        return subjects[a.subjectId].order < subjects[b.subjectId].order;
    });
    std::string terminaleSE;
    for (const auto& c : coefficients)
        terminaleSE += subjects[c.subjectId].name + " " + std::to_string(c.coefficient) + ", ";
    EXPECT_EQ(terminaleSE,
        "Mathématiques 5, Physique-Chimie 5, SVT 5, Français 3, Anglais 2, Philosophie 3, Histoire-Géo. 2, EPS 1, "
        "Informatique 1, Conduite 1, ");

    // Creation also registers the school in the session key values under the default key.
    auto known = listSchools(local);
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].key + " " + known[0].name + " " + known[0].addedAt,
        "default Lycée Sainte-Marie 2026-03-09T09:41:00.000Z");
}

TEST(Setup, SubjectsFollowTheChosenCycles)
{
    TestSchool school;
    SessionKeyValues local;
    createSchool(*school.store, local, validInput({ "primaire" }));
    ReadTx read(*school.store);
    auto subjects = selectRecords<Subject>(read, Query {}.order("order"));
    EXPECT_EQ(names(subjects),
        (std::vector<std::string> { "Calcul", "Lecture", "Écriture", "Sciences d'observation",
            "Éducation civique et morale", "Français", "Histoire-Géo.", "EPS", "Conduite" }));
    // Order runs from zero, so the ninth subject has order 8; EPS is marked singleGrade while the
    // first subject is not.
    EXPECT_EQ(subjects[7].shortName, "EPS");
    EXPECT_EQ(subjects[7].singleGrade, true);
    EXPECT_FALSE(subjects[0].singleGrade);
    EXPECT_EQ(subjects[8].order, 8);
}

TEST(Setup, FeeInstalmentsFollowTheTrimestersWhateverThePeriods)
{
    TestSchool school;
    SessionKeyValues local;
    createSchool(*school.store, local, validInput({ "college" }));
    ReadTx read(*school.store);
    // A college-only school uses semesters, yet the instalments below still follow trimester
    // dates.
    EXPECT_EQ(read.count("terms"), 2) << "a college-only school has semesters";
    auto schedules = selectRecords<FeeSchedule>(read, Query {});
    // Four fee schedules are created here, each with three zero-amount instalments on fixed due
    // dates.
    ASSERT_EQ(schedules.size(), 4u);
    for (const auto& schedule : schedules) {
        std::string tranches;
        for (const auto& t : schedule.tranches)
            tranches += t.label + " " + std::to_string(t.amount) + " " + t.dueDate + "; ";
        EXPECT_EQ(tranches, "Tranche 1 0 2025-10-15; Tranche 2 0 2026-01-19; Tranche 3 0 2026-04-20; ");
    }
}

TEST(Setup, AFailedCreationLeavesNothingAndASecondOneIsRefused)
{
    // Each fault breaks creation at a different point: the write guard refuses the users table,
    // and the fault hook throws at the audit stage.
    struct Fault {
        const char* what;
        std::function<void(Store&)> arm;
    };
    const Fault faults[] = {
        { "the founder's record refused",
            [](Store& store) {
                // The guard is registered under a name, so it can be cleared below by setting an
                // empty one under the same name.
                store.setWriteGuard("test", [](std::string_view table, const std::vector<std::string>&) {
                    if (table == "users")
                        throw UserError("Écriture refusée.");
                });
            } },
        { "the last audit entry failing",
            [](Store& store) {
                store.faultHook = [](std::string_view stage) {
                    if (stage == "audit")
                        throw std::runtime_error("panne");
                };
            } },
    };
    for (const auto& fault : faults) {
        TestSchool school;
        SessionKeyValues local;
        fault.arm(*school.store);
        EXPECT_ANY_THROW(createSchool(*school.store, local, validInput())) << fault.what;
        // Nothing may remain after the throw: no rows, no school listed in the session and no
        // workstation code, which shows that creation is all-or-nothing.
        EXPECT_EQ(counts(*school.store), (std::map<std::string, std::int64_t> {})) << fault.what;
        EXPECT_TRUE(listSchools(local).empty()) << fault.what;
        EXPECT_EQ(school.store->workstation().posteCode, "") << fault.what;

        // With both faults removed, the same store accepts a full creation: one founder, one year
        // and six classes.
        school.store->setWriteGuard("test", {});
        school.store->faultHook = nullptr;
        createSchool(*school.store, local, validInput());
        auto created = counts(*school.store);
        EXPECT_EQ(created["users"], 1) << fault.what;
        EXPECT_EQ(created["years"], 1) << fault.what;
        EXPECT_EQ(created["classes"], 6) << fault.what;

        // A second school on the same store is refused even with another login and other cycles,
        // and no row count changes.
        SetupInput other = validInput({ "college" });
        other.founder.login = "a.bah";
        EXPECT_EQ(
            refusal([&] { createSchool(*school.store, local, other); }), "Un établissement existe déjà sur ce poste.");
        EXPECT_EQ(counts(*school.store), created) << fault.what;
    }

    TestSchool school;
    SessionKeyValues local;
    SetupInput invalid = validInput();
    // A two-digit PIN fails validation, so createSchool refuses before writing anything.
    invalid.founder.pin = "12";
    EXPECT_EQ(refusal([&] { createSchool(*school.store, local, invalid); }), "Le code PIN doit comporter 4 chiffres.");
    EXPECT_EQ(counts(*school.store), (std::map<std::string, std::int64_t> {}));
}
