/*
 * Checks the setup wizard's input and writes a new school from it. problemsOf gathers every
 * problem, each tagged with the wizard step it belongs to, and validateSetup and stepProblems hand
 * them out as messages. createSchool refuses input with any problem, then in one transaction
 * refuses a store that already has users, lets writeSchool write the device, settings, year,
 * periods, subjects, classes, fee schedules, founder account and audit entry, and commits. The
 * same normalised acronym, login and workstation code feed both the checks and the records, and
 * the public helpers supply defaults and suggestions for the wizard's fields.
 */
#include "structure/setup.h"

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/device.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/identity.h"
#include "core/ids.h"
#include "core/password_rule.h"
#include "core/schools.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace moranda {

namespace {

    // The step lets stepProblems show each problem on the wizard page it belongs to.
    struct Problem {
        SetupStep step;
        std::string message;
    };

    // ASCII only; accented letters fail.
    bool isUpperAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

    bool allOf(const std::string& s, std::size_t min, std::size_t max, bool (*allowed)(char))
    {
        // Both length bounds are inclusive, and every character must pass allowed.
        return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), allowed);
    }

    bool isLoginChar(char c)
    {
        // Only lower case is accepted because the login is lowered before this check.
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    }

    bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Lower case, accents removed, only the letters a–z kept.
    std::string plainLetters(std::string_view s)
    {
        std::string out;
        for (char c : text::fold(s))
            if (c >= 'a' && c <= 'z')
                out += c;
        return out;
    }

    // The checks and writeSchool share these normalisations, so the stored values are exactly the
    // ones that passed.
    std::string normalisedAcronym(const SetupInput& input) { return text::upper(text::trim(input.identity.acronym)); }
    std::string normalisedLogin(const SetupInput& input) { return text::lower(text::trim(input.founder.login)); }
    std::string normalisedCode(const SetupInput& input) { return text::upper(text::trim(input.workstation.code)); }

    // Null when no level has this name; callers then drop the row or leave its cycle empty.
    const LevelInfo* findLevel(std::string_view name)
    {
        for (const auto& level : levels())
            if (level.name == name)
                return &level;
        return nullptr;
    }

    // The period dates the wizard collected, as many as each kind has periods.
    KindDates setupDates(const SetupYear& year)
    {
        KindDates dates;
        // Both kinds always get an entry, even an empty one, which lets checkPeriods use dates.at
        // without a missing key.
        for (auto [kind, ranges] : { std::pair { TermKind::Trimestre, &year.trimesters },
                 std::pair { TermKind::Semestre, &year.semesters } }) {
            // Ranges beyond the kind's period count are dropped; fewer are kept as they are.
            auto count = std::min(ranges->size(), static_cast<std::size_t>(periodCount(kind)));
            dates[kind].assign(ranges->begin(), ranges->begin() + static_cast<std::ptrdiff_t>(count));
        }
        return dates;
    }

    void checkPeriods(std::vector<Problem>& problems, const SetupInput& input)
    {
        auto chosen = inCycleOrder(input.identity.cycles);
        if (chosen.empty())
            return;
        // With no kinds given each chosen cycle uses its default kind, so only the kinds those
        // cycles need are checked.
        auto uses = kindsInUse(chosen, {});
        // Sorting by kind keeps the messages in one order whatever cycle comes first.
        std::sort(uses.begin(), uses.end(), [](const KindUse& a, const KindUse& b) { return a.kind < b.kind; });
        const auto dates = setupDates(input.year);
        for (const auto& use : uses) {
            const auto& ranges = dates.at(use.kind);
            for (int k = 1; k <= periodCount(use.kind); ++k) {
                auto i = static_cast<std::size_t>(k) - 1;
                // A period missing from the wizard's dates is checked as an empty range.
                DateRange range = i < ranges.size() ? ranges[i] : DateRange {};
                std::string label = termLabel(use.kind, k);
                if (!isValidDate(range.start) || !isValidDate(range.end) || range.start > range.end)
                    problems.push_back({ SetupStep::Year, label + " : la date de fin doit suivre la date de début." });
                // Periods must not overlap: each starts strictly after the previous one ends,
                // compared as YYYY-MM-DD strings. The check is skipped when this period is
                // missing.
                if (k > 1 && i < ranges.size() && range.start <= ranges[i - 1].end)
                    problems.push_back(
                        { SetupStep::Year, label + " : doit commencer après la fin de la période précédente." });
            }
        }
    }

    std::vector<Problem> problemsOf(const SetupInput& input)
    {
        std::vector<Problem> problems;
        // Every problem is collected rather than stopping at the first, so each step can list all
        // of its own.
        auto add = [&](SetupStep step, std::string message) { problems.push_back({ step, std::move(message) }); };
        const auto& identity = input.identity;
        const auto& founder = input.founder;

        if (text::trim(identity.name).empty())
            add(SetupStep::Identity, "Le nom de l'établissement est obligatoire.");
        if (!allOf(normalisedAcronym(input), 2, 6, isUpperAlnum))
            add(SetupStep::Identity, "Le sigle doit comporter 2 à 6 lettres majuscules ou chiffres.");
        if (inCycleOrder(identity.cycles).empty())
            add(SetupStep::Identity, "Sélectionnez au moins un cycle.");

        if (text::trim(founder.firstName).empty() || text::trim(founder.lastName).empty())
            add(SetupStep::Founder, "Le nom et le prénom du directeur sont obligatoires.");
        if (!allOf(normalisedLogin(input), 3, 32, isLoginChar))
            add(SetupStep::Founder,
                "L'identifiant doit comporter 3 à 32 caractères (minuscules, chiffres, point, tiret).");
        // The trimmed school name goes to the password rule along with the password.
        if (auto problem = passwordProblem(founder.password, { std::nullopt, text::trim(identity.name) }))
            add(SetupStep::Founder, *problem);
        if (founder.password != founder.passwordConfirmation)
            add(SetupStep::Founder, "La confirmation ne correspond pas au mot de passe.");
        // The PIN is optional; when given it must be exactly four digits.
        if (!founder.pin.empty() && !allOf(founder.pin, 4, 4, isDigit))
            add(SetupStep::Founder, "Le code PIN doit comporter 4 chiffres.");

        const auto& year = input.year;
        // The year must end strictly after it starts; the periods inside it are checked
        // separately.
        if (!isValidDate(year.startDate) || !isValidDate(year.endDate) || year.startDate >= year.endDate)
            add(SetupStep::Year, "La date de fin de l'année doit suivre la date de début.");
        checkPeriods(problems, input);

        auto names = generateClassNames(chosenClassCounts(input));
        if (names.empty())
            add(SetupStep::Classes, "Ajoutez au moins une classe.");
        std::map<std::string, int> seen;
        // A name is reported only when its count reaches two, so a name repeated three times gives
        // one message.
        for (const auto& name : names)
            if (++seen[name] == 2)
                add(SetupStep::Classes, "Classe en double : " + name + ".");

        if (!allOf(normalisedCode(input), 1, 4, isUpperAlnum))
            add(SetupStep::Workstation, "Le code du poste doit comporter 1 à 4 caractères (ex. P1).");
        if (text::trim(input.workstation.name).empty())
            add(SetupStep::Workstation, "Le nom du poste est obligatoire.");
        return problems;
    }

    std::string trancheDueDate(const SetupYear& year, std::size_t k)
    {
        // Payment tranches follow the trimester dates whatever kind the chosen cycles use; a
        // missing or undated k-th trimester throws instead of giving a due date.
        if (year.trimesters.size() <= k || !isValidDate(year.trimesters[k].start))
            throw std::invalid_argument("assistant : les trois trimestres donnent les échéances de paiement");
        // Each tranche falls due 14 days after its trimester starts.
        return addDays(year.trimesters[k].start, 14);
    }

    // Everything the school starts with, written through the write path under the founder's name.
    void writeSchool(Context& ctx, Tx& tx, const SetupInput& input)
    {
        const auto& identity = input.identity;
        const auto& founder = input.founder;
        auto schoolCycles = inCycleOrder(identity.cycles);
        std::string name = text::trim(identity.name);
        std::string acronym = normalisedAcronym(input);
        std::string lastName = text::upper(text::trim(founder.lastName));

        // The device record comes first and the store's workstation follows it; createSchool puts
        // the previous workstation back if the transaction fails.
        Device device = updateDevice(ctx.store,
            Json { { "posteCode", normalisedCode(input) }, { "posteName", text::trim(input.workstation.name) },
                { "isDemo", false }, { "demoDate", nullptr } });
        ctx.store.setWorkstation({ device.deviceId, device.posteCode });

        IdentitySettings identityValue;
        identityValue.name = name;
        identityValue.acronym = acronym;
        identityValue.status = identity.status;
        identityValue.cycles = schoolCycles;
        identityValue.city = identity.city;
        identityValue.commune = text::trim(identity.commune);
        identityValue.headTitle = identity.headTitle;
        std::string headName = text::trim(identity.headName);
        // With no head name typed, the founder's civility, first name and upper-cased last name
        // stand in.
        identityValue.headName
            = headName.empty() ? founder.civility + " " + text::trim(founder.firstName) + " " + lastName : headName;
        std::vector<Json> sections { Json { { "id", IdentitySettings::kSection }, { "value", identityValue } } };
        // Sections whose built-in values are registered start from them; the others stay unstored and keep
        // following their defaults.
        Json builtIn = loadSettings(tx);
        for (const char* section : { "documents", "grading", "sms" })
            if (!builtIn[section].empty())
                sections.push_back(Json { { "id", section }, { "value", builtIn[section] } });
        saveRecords(ctx, "settings", sections);

        SchoolYear year;
        year.id = newUuid(ctx.store.random());
        year.label = text::trim(input.year.label);
        year.startDate = input.year.startDate;
        year.endDate = input.year.endDate;
        // The new year is marked as the current one.
        year.current = true;
        saveRecord(ctx, year);
        // Periods take each cycle's default kind; only when the chosen cycles' defaults differ do
        // periods carry cycle lists.
        saveRecords(ctx, buildTerms(year.id, schoolCycles, {}, setupDates(input.year)));

        std::vector<Subject> subjects;
        std::map<std::string, std::string> subjectIds;
        for (const auto& entry : catalogueSubjects()) {
            // A catalogue subject with no cycle is taught everywhere; otherwise it needs a cycle
            // in common with the school.
            bool taught
                = entry.cycles.empty() || std::any_of(entry.cycles.begin(), entry.cycles.end(), [&](const auto& c) {
                      return std::find(schoolCycles.begin(), schoolCycles.end(), c) != schoolCycles.end();
                  });
            if (!taught)
                continue;
            Subject subject;
            subject.id = newUuid(ctx.store.random());
            subject.name = entry.name;
            subject.shortName = entry.shortName;
            // order is the subject's position among the kept subjects, counting from 0.
            subject.order = static_cast<std::int64_t>(subjects.size());
            if (entry.singleGrade)
                subject.singleGrade = true;
            // subjectIds maps catalogue keys to the new ids so the class coefficients below can
            // find them.
            subjectIds[entry.key] = subject.id;
            subjects.push_back(std::move(subject));
        }
        saveRecords(ctx, subjects);

        auto planned = planClasses(chosenClassCounts(input));
        // Classes are ordered by level rank, then by name in French order, and that order becomes
        // their order field.
        std::stable_sort(planned.begin(), planned.end(), [](const PlannedClass& a, const PlannedClass& b) {
            auto ra = levelRank(a.level), rb = levelRank(b.level);
            return ra != rb ? ra < rb : text::lessFrench(a.name, b.name);
        });
        std::vector<SchoolClass> classes;
        std::vector<ClassSubject> classSubjects;
        std::vector<FeeSchedule> schedules;
        for (const auto& plan : planned) {
            SchoolClass schoolClass;
            schoolClass.id = newUuid(ctx.store.random());
            schoolClass.yearId = year.id;
            schoolClass.name = plan.name;
            schoolClass.level = plan.level;
            schoolClass.cycle = plan.cycle;
            schoolClass.order = static_cast<std::int64_t>(classes.size());
            for (const auto& coefficient : defaultCoefficients(plan.cycle, plan.series)) {
                auto subject = subjectIds.find(coefficient.subjectKey);
                // Coefficients of subjects the school does not teach are skipped.
                if (subject == subjectIds.end())
                    continue;
                ClassSubject classSubject;
                classSubject.id = newUuid(ctx.store.random());
                classSubject.classId = schoolClass.id;
                classSubject.subjectId = subject->second;
                classSubject.coefficient = coefficient.coefficient;
                classSubjects.push_back(std::move(classSubject));
            }
            FeeSchedule schedule;
            schedule.id = newUuid(ctx.store.random());
            schedule.yearId = year.id;
            schedule.classId = schoolClass.id;
            // Each class gets three tranches with amount 0, due from the first three trimesters.
            for (std::size_t k = 0; k < 3; ++k)
                schedule.tranches.push_back(
                    { std::nullopt, "Tranche " + std::to_string(k + 1), 0, trancheDueDate(input.year, k), Json() });
            schedules.push_back(std::move(schedule));
            classes.push_back(std::move(schoolClass));
        }
        saveRecords(ctx, classes);
        // The class-subject write is skipped when no coefficient matched a kept subject.
        if (!classSubjects.empty())
            saveRecords(ctx, classSubjects);
        saveRecords(ctx, schedules);

        User user;
        // The founder's id is the actor id created in createSchool, so the actor the school is
        // written under and the founder's account share one id.
        user.id = ctx.actor.id;
        user.login = normalisedLogin(input);
        auto password = hashSecret(founder.password);
        user.passwordHash = password.hash;
        user.passwordSalt = password.salt;
        // Without a PIN the pin hash and salt stay unset.
        if (!founder.pin.empty()) {
            auto pin = hashSecret(founder.pin);
            user.pinHash = pin.hash;
            user.pinSalt = pin.salt;
        }
        user.active = true;
        user.role = Role::Fondateur;
        user.civility = founder.civility;
        user.firstName = text::trim(founder.firstName);
        user.lastName = lastName;
        saveRecord(ctx, user);

        writeAudit(ctx,
            { "school.create", "school", acronym,
                "Établissement créé : " + name + " (" + std::to_string(classes.size()) + " classes)" });
    }

}

SetupYear defaultYear(const std::string& today)
{
    int startYear = std::stoi(today.substr(0, 4));
    // Months before August belong to the year that started the previous autumn: a date in March of
    // N+1 gives startYear N, one in September of N gives N.
    if (std::stoi(today.substr(5, 2)) < 8)
        --startYear;
    auto dates = defaultYearDates(startYear);
    // The label joins the two years with an en dash, as "N–N+1".
    return { std::to_string(startYear) + "\u2013" + std::to_string(startYear + 1), dates.start, dates.end,
        defaultPeriodDates(TermKind::Trimestre, startYear), defaultPeriodDates(TermKind::Semestre, startYear) };
}

SetupInput defaultSetupInput(const std::string& today)
{
    SetupInput input;
    input.year = defaultYear(today);
    for (const auto& level : levels()) {
        // A level with no series gets one row of one class; a level with series gets one row per
        // series, each with one class except SM, which starts at zero.
        if (level.series.empty())
            input.classes.push_back({ level.name, "", 1 });
        for (const auto& key : level.series)
            input.classes.push_back({ level.name, key, key == "SM" ? 0 : 1 });
    }
    return input;
}

std::string suggestAcronym(std::string_view name)
{
    static const std::set<std::string> fillers { "de", "du", "des", "la", "le", "les", "et", "d", "l" };
    std::string folded = text::fold(name);
    std::string out, word;
    auto endWord = [&] {
        // Fillers and empty pieces add nothing; any other word adds its first character
        // upper-cased, kept only when it is A–Z or 0–9 and fewer than six initials are taken.
        if (!word.empty() && !fillers.contains(word)) {
            char initial = word.front() >= 'a' && word.front() <= 'z' ? static_cast<char>(word.front() - 'a' + 'A')
                                                                      : word.front();
            if (isUpperAlnum(initial) && out.size() < 6)
                out += initial;
        }
        word.clear();
    };
    for (std::size_t i = 0; i < folded.size(); ++i) {
        char c = folded[i];
        // The typographic apostrophe is three bytes in UTF-8, so the index skips two more and the
        // loop's increment covers the third.
        if (folded.compare(i, 3, "\u2019") == 0) {
            endWord();
            i += 2;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '-') {
            endWord();
        } else {
            word += c;
        }
    }
    endWord();
    return out;
}

std::string suggestLogin(std::string_view firstName, std::string_view lastName)
{
    std::string first = plainLetters(firstName), last = plainLetters(lastName);
    if (first.empty())
        return last;
    // The suggestion is the first letter of the plain first name, a dot and the plain last name;
    // with no usable first name the last name alone comes back.
    return first.substr(0, 1) + "." + last;
}

std::optional<std::string> headTitleForCycles(const std::vector<std::string>& cycles)
{
    auto chosen = [&](std::string_view cycle) { return std::find(cycles.begin(), cycles.end(), cycle) != cycles.end(); };
    // No cycle gives no suggestion; lycée wins over collège, which wins over any other cycle.
    if (cycles.empty())
        return std::nullopt;
    if (chosen("lycee"))
        return "Proviseur";
    if (chosen("college"))
        return "Principal";
    return "Directeur";
}

std::vector<PlannedClass> planClasses(const std::vector<ClassCount>& rows)
{
    std::vector<PlannedClass> out;
    for (const auto& row : rows) {
        const LevelInfo* level = findLevel(row.level);
        // An unknown level gives the class an empty cycle.
        std::string cycle = level ? level->cycle : std::string();
        // Counts are held to 0–9, so a negative count plans nothing and at most nine classes come
        // from one row.
        int n = std::clamp(row.count, 0, 9);
        for (int k = 1; k <= n; ++k) {
            std::string name = row.level + " ";
            // Without a series classes are lettered A, B, C and so on; with one, the series is
            // numbered only when there are several, giving "D 1" and "D 2" but just "D" alone.
            if (row.series.empty())
                name += static_cast<char>('A' + k - 1);
            else
                name += row.series + (n == 1 ? "" : " " + std::to_string(k));
            out.push_back({ std::move(name), row.level, cycle, row.series });
        }
    }
    return out;
}

std::vector<std::string> generateClassNames(const std::vector<ClassCount>& rows)
{
    std::vector<std::string> out;
    for (auto& planned : planClasses(rows))
        out.push_back(std::move(planned.name));
    return out;
}

std::vector<ClassCount> chosenClassCounts(const SetupInput& input)
{
    std::vector<ClassCount> out;
    for (const auto& row : input.classes) {
        const LevelInfo* level = findLevel(row.level);
        const auto& chosen = input.identity.cycles;
        // Rows whose level is unknown or whose cycle was not chosen are dropped.
        if (level && std::find(chosen.begin(), chosen.end(), level->cycle) != chosen.end())
            out.push_back(row);
    }
    // The stable sort orders by level rank and keeps the input order within a level.
    std::stable_sort(out.begin(), out.end(),
        [](const ClassCount& a, const ClassCount& b) { return levelRank(a.level) < levelRank(b.level); });
    return out;
}

std::vector<std::string> validateSetup(const SetupInput& input)
{
    std::vector<std::string> out;
    for (auto& problem : problemsOf(input))
        out.push_back(std::move(problem.message));
    return out;
}

std::vector<std::string> stepProblems(const SetupInput& input, SetupStep step)
{
    std::vector<std::string> out;
    for (auto& problem : problemsOf(input))
        if (step == SetupStep::Workstation || problem.step == step)
            out.push_back(std::move(problem.message));
    return out;
}

std::string createSchool(Store& store, KeyValues& localEntries, const SetupInput& input)
{
    auto problems = validateSetup(input);
    if (!problems.empty())
        throw UserError(problems.front());

    const auto& founder = input.founder;
    // The actor's id is fresh and becomes the founder's user id in writeSchool.
    Context ctx { store,
        Actor { newUuid(store.random()), fmt::formalName(founder.civility, founder.lastName), "fondateur" } };
    // The workstation's identity follows the device record written below; it goes back if nothing is written.
    Workstation previous = store.workstation();
    try {
        Tx tx(store);
        // Counting users inside the transaction refuses a second school on a store that already
        // has one.
        if (tx.count(User::kTable) > 0)
            throw StateError("Un établissement existe déjà sur ce poste.");
        writeSchool(ctx, tx, input);
        tx.commit();
    } catch (...) {
        // Any failure puts back the workstation identity changed while writing, then rethrows.
        store.setWorkstation(previous);
        throw;
    }
    // The school is recorded in the local entries only once the commit has succeeded.
    recordSchool(
        localEntries, activeSchoolKey(localEntries), text::trim(input.identity.name), store.clock().realNowMs());
    return ctx.actor.id;
}

}
