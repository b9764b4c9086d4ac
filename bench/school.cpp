// `moranda-bench school`: writes a seeded school into a data folder, so that `moranda serve --data-dir`
// opens it ready to use. Everything goes through the write path, stamped, audited and queued like real data.
// It sets the school up as the wizard does, then adds one member of staff per role; students, grades,
// payments and attendance join it as their operations land.

#include "bench/bench.h"

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/format.h"
#include "core/identity.h"
#include "core/ids.h"
#include "core/key_values.h"
#include "core/permissions.h"
#include "core/random.h"
#include "core/secrets.h"
#include "core/store.h"
#include "core/text.h"
#include "core/write_path.h"
#include "core/typed.h"
#include "structure/classes.h"
#include "structure/setup.h"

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

void writeSchool(const std::filesystem::path& folder, std::uint32_t seed, const std::string& password)
{
    std::filesystem::create_directories(folder);
    LocalKeyValues entries(localEntriesPath(folder));
    SystemClock realClock;
    AppClock clock(realClock);
    SecureRandom random;
    registerIdentityDefaults();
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
    auto founderId = createSchool(store, entries, input);
    std::cout << "fondateur " << loginFor(founder) << "\n";

    // The rest of the staff, one member per role, created by the founder.
    Context byFounder { store, Actor { founderId, fmt::formalName(founder.civility, text::upper(founder.lastName)), "fondateur" } };
    Tx tx(store);
    std::string teacherId;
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
    std::cout << "École écrite dans " << folder.string() << " · mot de passe de chaque compte : " << password << "\n";
}

}

void addSchoolGenerator(CLI::App& app)
{
    auto* command = app.add_subcommand("school", "Écrit une école de démonstration dans un dossier de données");
    auto folder = std::make_shared<std::string>();
    auto seed = std::make_shared<std::uint32_t>(1);
    auto password = std::make_shared<std::string>("Etoile-du-matin-2026");
    command->add_option("--data-dir", *folder, "Dossier des données (vide)")->required();
    command->add_option("--seed", *seed, "Graine du tirage");
    command->add_option("--password", *password, "Mot de passe de tous les comptes");
    command->callback([folder, seed, password] {
        try {
            writeSchool(*folder, *seed, *password);
        } catch (const std::exception& error) {
            std::cerr << "L'école n'a pas pu être écrite : " << error.what() << "\n";
            std::exit(1);
        }
    });
}

}
