#pragma once

// The set-up wizard of a new school: what its five steps collect and their starting values, the suggestions
// it makes while the user types, the checks of each step, and the creation of the whole starting state
// (identity, first year and its periods, subjects, classes with their coefficients, empty fee schedules,
// the founder's account and the workstation's name) in one transaction.

#include "structure/periods.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class KeyValues;
class Store;

struct SetupIdentity {
    std::string name;
    std::string acronym;
    // "public" or "prive".
    std::string status = "prive";
    std::vector<std::string> cycles { "lycee" };
    std::string city = "Conakry";
    std::string commune;
    // "Proviseur", "Principal" or "Directeur".
    std::string headTitle = "Proviseur";
    // Empty: the founder's civility, first name and last name.
    std::string headName;
};

struct SetupFounder {
    // "M.", "Mme" or "Mlle".
    std::string civility = "M.";
    std::string firstName;
    std::string lastName;
    std::string login;
    std::string password;
    std::string passwordConfirmation;
    // Optional: empty, or four digits.
    std::string pin;
};

struct SetupYear {
    std::string label;
    std::string startDate;
    std::string endDate;
    // Three ranges. The fee instalments follow them whatever the periods of the school's cycles.
    std::vector<DateRange> trimesters;
    // Two ranges.
    std::vector<DateRange> semesters;
};

// The number of classes wanted for one level (and series, for the lycée levels).
struct ClassCount {
    std::string level;
    // Empty for a level without series.
    std::string series;
    // Clamped to 0–9.
    int count = 0;
};

struct SetupWorkstation {
    std::string name = "Secrétariat 1";
    std::string code = "P1";
};

struct SetupInput {
    SetupIdentity identity;
    SetupFounder founder;
    SetupYear year;
    // Rows of every catalogue level; only those of the chosen cycles make classes.
    std::vector<ClassCount> classes;
    SetupWorkstation workstation;
};

// The year proposed on a date: the one starting in the autumn of the current calendar year from August on,
// of the previous one before.
SetupYear defaultYear(const std::string& today);
// The wizard's starting values: the proposed year and one class per catalogue row, none for the SM series.
SetupInput defaultSetupInput(const std::string& today);

// Initials of the significant words of the school's name, at most 6, in capitals.
std::string suggestAcronym(std::string_view name);
// "a.diallo": first letter of the first name, a dot, the last name; letters only, without accents.
std::string suggestLogin(std::string_view firstName, std::string_view lastName);

// The head title that goes with the chosen cycles: "Proviseur" with the lycée, else "Principal" with the
// college, else "Directeur" — the title of the highest cycle, so of the only one when one is chosen. None
// without a cycle.
std::optional<std::string> headTitleForCycles(const std::vector<std::string>& cycles);

// A class the wizard will create.
struct PlannedClass {
    std::string name;
    std::string level;
    std::string cycle;
    std::string series;
};
// Per row, in row order: "<level> <series>" for one class of a series, "<level> <series> <k>" for several,
// "<level> A", "<level> B" … without series.
std::vector<PlannedClass> planClasses(const std::vector<ClassCount>& rows);
std::vector<std::string> generateClassNames(const std::vector<ClassCount>& rows);
// The rows of the chosen cycles, in catalogue order.
std::vector<ClassCount> chosenClassCounts(const SetupInput& input);

enum class SetupStep { Identity = 1, Founder, Year, Classes, Workstation };
// Every problem of the input, in the order the wizard lists them.
std::vector<std::string> validateSetup(const SetupInput& input);
// The problems "Suivant" shows on a step; the last step shows them all.
std::vector<std::string> stepProblems(const SetupInput& input, SetupStep step);

// Writes the whole school in one transaction, every record stamped by the new founder, then records the
// school in the workstation's list under the active key. Refuses invalid input with its first problem and a
// workstation that already holds a school (any staff record) with a StateError; a failure leaves nothing
// written, so the user can simply try again. Returns the founder's id.
std::string createSchool(Store& store, KeyValues& localEntries, const SetupInput& input);

}
