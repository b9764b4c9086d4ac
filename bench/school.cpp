// `moranda-bench school`: writes a seeded school into a data folder, so that `moranda serve --data-dir`
// opens it ready to use. Everything goes through the write path, stamped, audited and queued like real data.
// It sets the school up as the wizard does, adds one member of staff per role, then the students, entered
// by the secretary through the student form's own save, then the current period's evaluations and marks,
// entered and validated through the grade operations, and the last weeks of roll calls taken by the general
// supervisor, and the fees of every class set by the accountant; payments join it as their operations land.

#include "bench/bench.h"
#include "bench/school_messages.h"

#include "assessment/evaluations.h"
#include "assessment/grading.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/format.h"
#include "core/ids.h"
#include "core/key_values.h"
#include "core/permissions.h"
#include "core/random.h"
#include "core/secrets.h"
#include "core/store.h"
#include "core/text.h"
#include "core/write_path.h"
#include "core/typed.h"
#include "structure/catalogue.h"
#include "structure/classes.h"
#include "structure/context.h"
#include "structure/setup.h"
#include "schoollife/attendance.h"
#include "structure/teacher_assignment.h"
#include "students/students.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>

namespace moranda::bench {

namespace {

struct Person {
    const char* civility;
    const char* firstName;
    const char* lastName;
};

// Guinean first and last names, drawn with the seed.
const std::vector<Person>& people()
{
    static const std::vector<Person> list {
        { "M.", "Mamadou", "Diallo" }, { "Mme", "Fatoumata", "Camara" }, { "M.", "Ibrahima", "Sow" },
        { "Mme", "Aïssatou", "Barry" }, { "M.", "Alpha", "Bah" }, { "Mme", "Mariama", "Condé" },
        { "M.", "Sékou", "Touré" }, { "Mme", "Kadiatou", "Sylla" }, { "M.", "Ousmane", "Keïta" },
        { "Mme", "Hawa", "Soumah" }, { "M.", "Lansana", "Kouyaté" }, { "Mme", "Djénabou", "Baldé" },
    };
    return list;
}

std::string loginFor(const Person& person)
{
    return text::fold(std::string(1, person.firstName[0]) + "." + person.lastName);
}

const std::vector<std::string> kFamilyNames { "Diallo", "Bah", "Barry", "Sow", "Camara", "Condé", "Keïta", "Touré",
    "Soumah", "Sylla", "Kouyaté", "Baldé", "Fofana", "Cissé", "Konaté", "Kaba", "Bangoura", "Doumbouya", "Traoré",
    "Kourouma", "Haïdara", "Magassouba", "Kanté", "Sidibé", "Diakité", "Fadiga", "Dramé", "Conté", "Yansané",
    "Béavogui", "Guilavogui", "Kamano", "Millimono", "Onivogui", "Tounkara", "Chérif" };
const std::vector<std::string> kGirlNames { "Fatoumata", "Mariama", "Aïssatou", "Kadiatou", "Hawa", "Djénabou",
    "Aminata", "Fanta", "Binta", "Oumou", "Néné", "Kankou", "Saran", "M'Balou", "Asmaou", "Ramatoulaye", "Maïmouna",
    "Safiatou", "Salématou", "Hadiatou", "Nana", "Mabinty", "Assiatou", "Mariame", "Sira", "Djeneba" };
const std::vector<std::string> kBoyNames { "Mamadou", "Ibrahima", "Alpha", "Ousmane", "Thierno", "Sékou", "N'Faly",
    "Abdoulaye", "Amadou", "Souleymane", "Lansana", "Mohamed", "Boubacar", "Aboubacar", "Ismaël", "Moussa", "Fodé",
    "Karamo", "Mory", "Saïdou", "Oumar", "Daouda", "Cellou", "Lamine", "Alseny", "Aliou", "Sidiki", "Mamady" };
const std::vector<std::string> kTowns { "Conakry", "Kindia", "Labé", "Kankan", "Nzérékoré", "Boké", "Mamou",
    "Faranah", "Kissidougou", "Siguiri", "Dalaba", "Pita", "Coyah", "Dubréka", "Fria", "Guéckédou", "Macenta" };
const std::vector<std::string> kQuarters { "Kaloum", "Dixinn", "Matam", "Ratoma", "Matoto", "Hamdallaye", "Kipé",
    "Lambanyi", "Cosa", "Bambeto", "Almamya", "Sandervalia", "Koloma", "Taouyah", "Nongo", "Sonfonia" };

// A class of 30 to 60 students, as near 45 as the number allows; fewer than 30 students fill one class.
std::size_t classesFor(std::size_t students)
{
    if (students == 0)
        return 0;
    auto wanted = static_cast<std::size_t>(std::lround(static_cast<double>(students) / 45));
    std::size_t fewest = (students + 59) / 60, most = std::max<std::size_t>(1, students / 30);
    return std::clamp(wanted, fewest, most);
}

// Gives the levels of the chosen cycles more sections, one level after the other, until the school has the
// classes its students need (at most 9 per row, the wizard's limit: past about 8 600 students classes grow).
void addSections(SetupInput& input, std::size_t wanted)
{
    const auto& chosen = input.identity.cycles;
    std::vector<ClassCount*> rows;
    std::size_t total = 0;
    for (auto& row : input.classes) {
        auto level = std::find_if(levels().begin(), levels().end(), [&](const LevelInfo& l) { return l.name == row.level; });
        bool taught = level != levels().end()
            && std::find(chosen.begin(), chosen.end(), level->cycle) != chosen.end();
        if (taught && row.count > 0) {
            rows.push_back(&row);
            total += static_cast<std::size_t>(row.count);
        }
    }
    for (bool added = true; total < wanted && added;) {
        added = false;
        for (auto* row : rows)
            if (total < wanted && row->count < 9) {
                ++row->count;
                ++total;
                added = true;
            }
    }
}

class Draw {
public:
    explicit Draw(std::mt19937& engine)
        : m_engine(engine)
    {
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    const std::string& pick(const std::vector<std::string>& list)
    {
        return list[static_cast<std::size_t>(between(0, static_cast<int>(list.size()) - 1))];
    }
    // A mobile number as people type it: "622 45 18 90".
    std::string phone()
    {
        static const char* operators[] = { "62", "66", "61", "65" };
        std::string digits = operators[between(0, 3)];
        for (int i = 0; i < 7; ++i)
            digits += static_cast<char>('0' + between(0, 9));
        return digits.substr(0, 3) + " " + digits.substr(3, 2) + " " + digits.substr(5, 2) + " " + digits.substr(7, 2);
    }

private:
    std::mt19937& m_engine;
};

// The guardian and family name that brothers and sisters share.
struct Family {
    std::string lastName;
    std::string guardianName;
    std::string relation;
    std::string phone;
    std::string fatherName;
    std::string fatherPhone;
    std::string motherName;
    std::string motherPhone;
};

Family newFamily(Draw& draw)
{
    Family family;
    family.lastName = draw.pick(kFamilyNames);
    family.fatherName = draw.pick(kBoyNames) + " " + family.lastName;
    family.fatherPhone = draw.phone();
    family.motherName = draw.pick(kGirlNames) + " " + draw.pick(kFamilyNames);
    family.motherPhone = draw.phone();
    int who = draw.between(1, 100);
    if (who <= 65) {
        family.guardianName = "M. " + family.fatherName;
        family.relation = "Père";
        family.phone = family.fatherPhone;
    } else if (who <= 90) {
        family.guardianName = "Mme " + family.motherName;
        family.relation = "Mère";
        family.phone = family.motherPhone;
    } else if (who <= 95) {
        family.guardianName = "M. " + draw.pick(kBoyNames) + " " + family.lastName;
        family.relation = "Oncle";
        family.phone = draw.phone();
    } else {
        family.guardianName = "Mme " + draw.pick(kGirlNames) + " " + draw.pick(kFamilyNames);
        family.relation = draw.chance(50) ? "Tante" : "Tuteur légal";
        family.phone = draw.phone();
    }
    // Some guardians leave no number.
    if (draw.chance(7))
        family.phone.clear();
    return family;
}

// An address made of the name's letters only: "fatoumata.camara@gmail.com".
std::string emailOf(const std::string& name)
{
    std::string address;
    for (char c : text::fold(name))
        if (c >= 'a' && c <= 'z')
            address += c;
        else if (c == ' ' && !address.empty() && address.back() != '.')
            address += '.';
    return address + "@gmail.com";
}

StudentInput newStudent(Draw& draw, std::vector<Family>& families, const SchoolClass& schoolClass,
    const std::string& yearStart, const std::string& today)
{
    bool sibling = !families.empty() && draw.chance(25);
    if (!sibling)
        families.push_back(newFamily(draw));
    const Family& family = sibling ? families[static_cast<std::size_t>(draw.between(0, static_cast<int>(families.size()) - 1))]
                                   : families.back();
    StudentInput input;
    input.sex = draw.chance(50) ? "F" : "M";
    const auto& names = input.sex == "F" ? kGirlNames : kBoyNames;
    input.lastName = family.lastName;
    input.firstName = draw.pick(names);
    if (draw.chance(20)) {
        const auto& second = draw.pick(names);
        if (second != input.firstName)
            input.firstName += " " + second;
    }
    // The usual age of the level on the first day of the year, a year more for some late starters and
    // those repeating.
    input.repeating = draw.chance(7);
    int age = 3 + static_cast<int>(levelRank(schoolClass.level)) + (input.repeating ? 1 : 0) + (draw.chance(10) ? 1 : 0);
    int startYear = std::stoi(yearStart.substr(0, 4));
    input.birthDate = addDays(std::to_string(startYear - age - 1) + "-10-01", draw.between(1, 364));
    if (draw.chance(85))
        input.birthPlace = draw.pick(kTowns);
    if (draw.chance(30))
        input.bloodGroup = kBloodGroups[static_cast<std::size_t>(draw.between(0, 7))];
    if (draw.chance(3))
        input.allergies = draw.chance(50) ? "arachide" : "pénicilline";
    input.guardianName = family.guardianName;
    input.guardianRelation = family.relation;
    input.guardianPhone = family.phone;
    if (draw.chance(70))
        input.address = draw.pick(kQuarters);
    if (draw.chance(30)) {
        input.contacts[0] = { "pere", family.fatherName, family.fatherPhone, "", { "sms", "whatsapp" } };
        if (draw.chance(50))
            input.contacts[1] = { "mere", family.motherName, family.motherPhone,
                draw.chance(30) ? emailOf(family.motherName) : "", { "sms", "whatsapp" } };
    }
    input.classId = schoolClass.id;
    std::string enrolledAt = addDays(yearStart, -draw.between(0, 30));
    input.enrolledAt = std::min(enrolledAt, today);
    if (sibling && draw.chance(30)) {
        input.discountKind = "fratrie";
        input.discountPercent = "10";
    } else if (draw.chance(3)) {
        input.discountKind = draw.chance(70) ? "bourse" : "autre";
        input.discountPercent = input.discountKind == "bourse" ? "50" : "25";
    }
    return input;
}

// The students of the year, entered by the secretary one by one in one transaction: the classes they need,
// spread over the levels, hold the same number give or take one.
void addStudents(Context& bySecretary, Draw& draw, std::size_t count)
{
    Store& store = bySecretary.store;
    Tx tx(store);
    auto year = findRecords<SchoolYear>(tx, "current", true).front();
    auto classes = classesOfYear(tx, year.id);
    std::size_t used = std::min(classesFor(count), classes.size());
    std::string today = store.clock().today();
    std::vector<Family> families;
    for (std::size_t k = 0; k < used; ++k) {
        const auto& schoolClass = classes[k * classes.size() / used];
        std::size_t size = count / used + (k < count % used ? 1 : 0);
        for (std::size_t i = 0; i < size; ++i)
            saveStudent(bySecretary, std::nullopt, newStudent(draw, families, schoolClass, year.startDate, today), year.id);
    }
    tx.commit();
}

// The roll calls of the last three weeks before today, morning and afternoon of each school day, for every
// class, through the roll call's own save: about one student in twenty-five absent at a half-day, one in fifty
// late, a third of the absences justified.
void addRollCalls(Context& bySupervisor, Draw& draw)
{
    Store& store = bySupervisor.store;
    std::string today = store.clock().today();
    Tx tx(store);
    auto year = findRecords<SchoolYear>(tx, "current", true).front();
    for (const auto& schoolClass : classesOfYear(tx, year.id)) {
        auto roster = classRoster(tx, schoolClass.id);
        if (roster.empty())
            continue;
        for (std::string day = addDays(mondayOf(today), -21); day < today; day = addDays(day, 1)) {
            if (isWeekend(day) || day < year.startDate)
                continue;
            for (const char* half : { "matin", "apres_midi" }) {
                std::vector<RollEntry> entries;
                for (const auto& student : roster) {
                    int roll = draw.between(1, 100);
                    if (roll <= 4)
                        entries.push_back({ student.id, Mark::Absence, draw.chance(33), {} });
                    else if (roll <= 6)
                        entries.push_back({ student.id, Mark::Late, false, {} });
                }
                saveRollCall(bySupervisor, year.id, schoolClass.id, day, half, entries);
            }
        }
    }
    tx.commit();
}

// The marks of the period under way: in every class subject two or three tests and the composition (only the
// composition in a single-grade subject), marked around 11 on 20 in quarter points, with a few justified and
// unjustified absences and exemptions, each evaluation validated as a finished term's would be.
void addTermGrades(Context& byFounder, KeyValues& entries, Draw& draw)
{
    Store& store = byFounder.store;
    std::string today = store.clock().today();
    // One transaction for the whole period: every operation below joins it.
    Tx tx(store);
    std::vector<std::pair<SchoolClass, Term>> classes;
    {
        ReadTx reader(store);
        auto context = periodContext(reader, entries, today);
        if (!context.year) {
            tx.commit();
            return;
        }
        for (const auto& schoolClass : classesOfYear(reader, context.year->id))
            if (auto term = termFor(context, schoolClass.cycle))
                classes.emplace_back(schoolClass, *term);
    }
    for (const auto& [schoolClass, term] : classes) {
        std::vector<std::string> roster;
        std::vector<ClassSubjectRow> subjects;
        {
            ReadTx reader(store);
            for (const auto& student : classRoster(reader, schoolClass.id))
                roster.push_back(student.id);
            subjects = classSubjectsOf(reader, schoolClass.id);
        }
        if (roster.empty())
            continue;
        std::string last = std::min(today, term.endDate);
        for (const auto& row : subjects) {
            bool single = row.subject.singleGrade.value_or(false);
            int tests = single ? 0 : draw.between(2, 3);
            for (int n = 0; n <= tests; ++n) {
                bool composition = n == tests;
                // Tests a week apart from the start of the period, the composition on its last day so far.
                std::string date = composition ? last : std::min(last, addDays(term.startDate, 7 * (n + 1)));
                auto evaluation = createEvaluation(byFounder,
                    { schoolClass.id, row.subject.id, term.id, composition ? "composition" : "devoir", date, "20" });
                std::vector<GradeChange> marks;
                for (const auto& studentId : roster) {
                    GradeValue grade;
                    int roll = draw.between(1, 1000);
                    if (roll <= 20)
                        grade.code = "A";
                    else if (roll <= 30)
                        grade.code = "N";
                    else if (roll <= 35)
                        grade.code = "D";
                    else
                        grade.value = std::clamp(draw.between(3, 19) * 100 + draw.between(0, 3) * 25 - draw.between(0, 2) * 100, 0, 2000);
                    marks.push_back({ studentId, grade });
                }
                writeGrades(byFounder, evaluation.id, marks);
                validateEvaluation(byFounder, evaluation.id);
            }
        }
    }
    tx.commit();
}

void writeSchool(const std::filesystem::path& folder, std::uint32_t seed, const std::string& password, std::size_t students,
    bool reportCards)
{
    auto started = std::chrono::steady_clock::now();
    std::filesystem::create_directories(folder);
    LocalKeyValues entries(localEntriesPath(folder));
    SystemClock realClock;
    AppClock clock(realClock);
    SecureRandom random;
    registerGradingDefaults();
    Store store(schoolDatabasePath(folder, activeSchoolKey(entries)).string(), clock, random);
    followDevice(store);

    std::mt19937 engine(seed);
    auto people = moranda::bench::people();
    std::shuffle(people.begin(), people.end(), engine);

    // The school as the set-up wizard writes it: identity, year and periods, subjects, classes, founder.
    const auto& founder = people.front();
    auto input = defaultSetupInput(clock.today());
    input.identity.name = "Groupe Scolaire Les Étoiles";
    input.identity.acronym = "GSE";
    input.identity.cycles = { "primaire", "college", "lycee" };
    input.identity.commune = "Ratoma";
    input.identity.headName = "Mamadou Diallo";
    input.founder = { founder.civility, founder.firstName, founder.lastName, loginFor(founder), password, password, {} };
    input.workstation = { "Secrétariat", "P1" };
    addSections(input, classesFor(students));
    auto founderId = createSchool(store, entries, input);
    std::cout << "fondateur " << loginFor(founder) << "\n";

    // The rest of the staff, one member per role, created by the founder.
    Context byFounder { store, Actor { founderId, fmt::formalName(founder.civility, text::upper(founder.lastName)), "fondateur" } };
    Tx tx(store);
    std::string teacherId;
    std::optional<Context> bySecretary;
    std::optional<Context> bySupervisor;
    std::size_t next = 1;
    for (const auto& role : roles()) {
        if (role.key == "fondateur")
            continue;
        const auto& person = people[next++ % people.size()];
        Json user = { { "id", newUuid(random) }, { "login", loginFor(person) }, { "role", std::string(role.key) },
            { "civility", person.civility }, { "firstName", person.firstName }, { "lastName", text::upper(person.lastName) },
            { "active", true }, { "mustChangePassword", false } };
        user.update(passwordFields(password));
        if (role.key == "enseignant") {
            user["subjectLabel"] = "Mathématiques";
            teacherId = user["id"];
        }
        if (role.key == "surveillant")
            bySupervisor.emplace(Context { store,
                Actor { user["id"].get<std::string>(), fmt::formalName(person.civility, text::upper(person.lastName)), "surveillant" } });
        if (role.key == "secretaire")
            bySecretary.emplace(Context { store,
                Actor { user["id"].get<std::string>(), fmt::formalName(person.civility, text::upper(person.lastName)), "secretaire" } });
        auto summary = "Compte créé : " + std::string(person.civility) + " " + person.firstName + " "
            + text::upper(person.lastName) + " (" + std::string(role.label) + ")";
        saveRecord(byFounder, "users", user, { { "user.create", "user", user["id"].get<std::string>(), summary } });
        std::cout << role.key << " " << loginFor(person) << "\n";
    }
    // The teacher holds CP1 A and teaches mathematics in 7e A.
    for (const auto& schoolClass : selectRecords<SchoolClass>(tx, Query { .table = "classes" })) {
        if (schoolClass.name == "CP1 A")
            setMainTeacher(byFounder, schoolClass.id, teacherId);
        if (schoolClass.name != "7e A")
            continue;
        for (const auto& row : classSubjectsOf(tx, schoolClass.id)) {
            if (row.subject.name == "Mathématiques")
                setClassSubjectTeacher(byFounder, row.classSubject.id, teacherId);
        }
    }
    tx.commit();
    Draw draw(engine);
    addStudents(*bySecretary, draw, students);
    addFees(store);
    addTermGrades(byFounder, entries, draw);
    addRollCalls(*bySupervisor, draw);
    addQueuedMessages(byFounder);
    if (reportCards)
        archiveTermReportCards(byFounder);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "École écrite dans " << folder.string() << " · " << fmt::count(static_cast<std::int64_t>(students), "élève")
              << " · " << std::fixed << std::setprecision(1) << seconds << " s · mot de passe de chaque compte : "
              << password << "\n";
}

}

void addSchoolGenerator(CLI::App& app)
{
    auto* command = app.add_subcommand("school", "Écrit une école de démonstration dans un dossier de données");
    auto folder = std::make_shared<std::string>();
    auto seed = std::make_shared<std::uint32_t>(1);
    auto password = std::make_shared<std::string>("Etoile-du-matin-2026");
    auto students = std::make_shared<std::size_t>(1500);
    auto reportCards = std::make_shared<bool>(false);
    command->add_option("--data-dir", *folder, "Dossier des données (vide)")->required();
    command->add_option("--seed", *seed, "Graine du tirage");
    command->add_option("--password", *password, "Mot de passe de tous les comptes");
    command->add_option("--students", *students, "Nombre d'élèves (1500 par défaut)");
    command->add_flag("--report-cards", *reportCards, "Génère et archive les bulletins de la période en cours");
    command->callback([folder, seed, password, students, reportCards] {
        try {
            writeSchool(*folder, *seed, *password, *students, *reportCards);
        } catch (const std::exception& error) {
            std::cerr << "L'école n'a pas pu être écrite : " << error.what() << "\n";
            std::exit(1);
        }
    });
}

}
