/*
 * Loads the embedded catalogue files into one static Catalogue on first use and answers every
 * cycle, level, series, subject and coefficient lookup from it. The files are read in a fixed
 * order (cycles, series, levels, subjects, then coefficients) because each later file is checked
 * against the keys collected from the earlier ones. A missing file, unparsable JSON, a wrong field
 * type, an unknown reference or a coefficient outside 1 to 20 ends in a std::logic_error through
 * damaged. Lookups of keys outside the catalogue fall back to the key itself or to a default
 * instead of failing.
 */
#include "structure/catalogue.h"

#include "core/history.h"
#include "core/json.h"
#include "resources/resources.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace moranda {

namespace {

    // The coefficient tables keep the order in which they are written.
    using OrderedJson = nlohmann::ordered_json;

    // Every damaged-file path ends here, and the message names the file and the detail. Being
    // [[noreturn]] lets readFile, kindOf and groupOf end on this call without a return statement.
    [[noreturn]] void damaged(const std::string& file, const std::string& detail)
    {
        throw std::logic_error("catalogue " + file + " endommagé : " + detail);
    }

    // The resource path is "catalogue/" followed by the file name. A parser exception is turned
    // into the same damaged-file error, carrying the parser's message.
    OrderedJson readFile(const std::string& file)
    {
        auto bytes = resources::find("catalogue/" + file);
        if (!bytes)
            damaged(file, "fichier absent des ressources");
        try {
            return OrderedJson::parse(*bytes);
        } catch (const OrderedJson::exception& e) {
            damaged(file, e.what());
        }
    }

    // A required text field: a missing field, a non-string value and an empty string are all
    // damaged-file errors.
    std::string text(const std::string& file, const OrderedJson& entry, const char* field)
    {
        auto it = entry.find(field);
        if (it == entry.end() || !it->is_string() || it->get<std::string>().empty())
            damaged(file, std::string("champ « ") + field + " » manquant ou vide");
        return it->get<std::string>();
    }

    // An optional list of texts: an absent field gives an empty vector, but a non-array value or
    // any non-string element is damaged.
    std::vector<std::string> texts(const std::string& file, const OrderedJson& entry, const char* field)
    {
        std::vector<std::string> out;
        auto it = entry.find(field);
        if (it == entry.end())
            return out;
        if (!it->is_array())
            damaged(file, std::string("champ « ") + field + " » : liste attendue");
        for (const auto& value : *it) {
            if (!value.is_string())
                damaged(file, std::string("champ « ") + field + " » : textes attendus");
            out.push_back(value.get<std::string>());
        }
        return out;
    }

    // An optional flag that is false when absent; any non-boolean value is damaged.
    bool flag(const std::string& file, const OrderedJson& entry, const char* field)
    {
        auto it = entry.find(field);
        if (it == entry.end())
            return false;
        if (!it->is_boolean())
            damaged(file, std::string("champ « ") + field + " » : booléen attendu");
        return it->get<bool>();
    }

    // The top level of the list files must be a non-empty array whose every entry is an object.
    // The document is taken and returned by value so the parse result moves through.
    OrderedJson list(const std::string& file, OrderedJson doc)
    {
        if (!doc.is_array() || doc.empty())
            damaged(file, "liste non vide attendue");
        for (const auto& entry : doc)
            if (!entry.is_object())
                damaged(file, "chaque entrée doit être un objet");
        return doc;
    }

    using CoefficientTable = std::vector<DefaultCoefficient>;

    // `all` holds the coefficients every class of the cycle gets, and `bySeries` the extra ones
    // per series key. The transparent std::less<> lets defaultCoefficients look up a string_view
    // without building a string.
    struct CycleCoefficients {
        CoefficientTable all;
        std::map<std::string, CoefficientTable, std::less<>> bySeries;
    };

    // The parsed catalogue. The knows* helpers scan the vectors linearly and are used while
    // loading, to check that references point at already loaded keys.
    struct Catalogue {
        std::vector<CycleInfo> cycles;
        std::vector<LevelInfo> levels;
        std::vector<SeriesInfo> series;
        std::vector<CatalogueSubject> subjects;
        std::map<std::string, CycleCoefficients, std::less<>> coefficients;

        bool knowsCycle(std::string_view key) const
        {
            return std::any_of(cycles.begin(), cycles.end(), [&](const CycleInfo& c) { return c.key == key; });
        }
        bool knowsSeries(std::string_view key) const
        {
            return std::any_of(series.begin(), series.end(), [&](const SeriesInfo& s) { return s.key == key; });
        }
        bool knowsSubjectKey(std::string_view key) const
        {
            return std::any_of(
                subjects.begin(), subjects.end(), [&](const CatalogueSubject& s) { return s.key == key; });
        }
    };

    // Only "trimestre" and "semestre" are accepted; any other spelling is a damaged-file error.
    TermKind kindOf(const std::string& file, const std::string& value)
    {
        if (value == "trimestre")
            return TermKind::Trimestre;
        if (value == "semestre")
            return TermKind::Semestre;
        damaged(file, "découpage inconnu « " + value + " »");
    }

    SubjectGroup groupOf(const std::string& file, const std::string& value)
    {
        if (value == "prescolaire")
            return SubjectGroup::PreSchool;
        if (value == "primaire")
            return SubjectGroup::Primary;
        if (value == "general")
            return SubjectGroup::General;
        damaged(file, "groupe de matières inconnu « " + value + " »");
    }

    // An object mapping subject keys to whole coefficients, kept in file order thanks to
    // ordered_json. For example {"maths": 4} gives {"maths", 4}, while 0, 21, 2.5 or an unknown
    // key are damaged.
    CoefficientTable coefficientTable(const std::string& file, const Catalogue& catalogue, const OrderedJson& doc)
    {
        if (!doc.is_object())
            damaged(file, "table de coefficients attendue");
        CoefficientTable out;
        for (const auto& [key, value] : doc.items()) {
            if (!catalogue.knowsSubjectKey(key))
                damaged(file, "matière inconnue « " + key + " »");
            if (!value.is_number_integer() || value.get<int>() < 1 || value.get<int>() > 20)
                damaged(file, "coefficient de « " + key + " » hors de 1 à 20");
            out.push_back({ key, value.get<int>() });
        }
        return out;
    }

    // Subjects must be loaded before coefficients, since coefficientTable checks each key against
    // them. Levels come after cycles and series for the same reason.
    Catalogue load()
    {
        Catalogue c;
        std::string file = "cycles.json";
        for (const auto& entry : list(file, readFile(file)))
            c.cycles.push_back({ text(file, entry, "key"), text(file, entry, "label"), flag(file, entry, "early"),
                kindOf(file, text(file, entry, "defaultKind")) });

        file = "series.json";
        for (const auto& entry : list(file, readFile(file)))
            c.series.push_back({ text(file, entry, "key"), text(file, entry, "label") });

        file = "levels.json";
        for (const auto& entry : list(file, readFile(file))) {
            LevelInfo level { text(file, entry, "name"), text(file, entry, "cycle"), texts(file, entry, "series") };
            if (!c.knowsCycle(level.cycle))
                damaged(file, "cycle inconnu « " + level.cycle + " »");
            for (const auto& key : level.series)
                if (!c.knowsSeries(key))
                    damaged(file, "série inconnue « " + key + " »");
            c.levels.push_back(std::move(level));
        }

        file = "subjects.json";
        for (const auto& entry : list(file, readFile(file))) {
            // The braces fill CatalogueSubject in declaration order: group, name, shortName, key,
            // singleGrade, cycles.
            CatalogueSubject subject { groupOf(file, text(file, entry, "group")), text(file, entry, "name"),
                text(file, entry, "shortName"), text(file, entry, "key"), flag(file, entry, "singleGrade"),
                texts(file, entry, "cycles") };
            for (const auto& cycle : subject.cycles)
                if (!c.knowsCycle(cycle))
                    damaged(file, "cycle inconnu « " + cycle + " »");
            c.subjects.push_back(std::move(subject));
        }

        file = "coefficients.json";
        OrderedJson coefficients = readFile(file);
        if (!coefficients.is_object())
            damaged(file, "objet attendu");
        for (const auto& [cycle, entry] : coefficients.items()) {
            if (!c.knowsCycle(cycle) || !entry.is_object())
                damaged(file, "cycle inconnu « " + cycle + " »");
            CycleCoefficients table;
            // "all" and "series" are both optional; a cycle listed with neither gets empty tables.
            if (entry.contains("all"))
                table.all = coefficientTable(file, c, entry["all"]);
            if (entry.contains("series")) {
                if (!entry["series"].is_object())
                    damaged(file, "séries de « " + cycle + " » : objet attendu");
                for (const auto& [key, seriesTable] : entry["series"].items()) {
                    if (!c.knowsSeries(key))
                        damaged(file, "série inconnue « " + key + " »");
                    table.bySeries[key] = coefficientTable(file, c, seriesTable);
                }
            }
            c.coefficients[cycle] = std::move(table);
        }
        return c;
    }

    const Catalogue& catalogue()
    {
        // A function-local static, so the files are read once, on the first lookup. If load
        // throws, the static stays uninitialised and the next call tries again.
        static const Catalogue instance = load();
        return instance;
    }

    // The pointer refers into the static catalogue and stays valid for the program's life. It is
    // null for an unknown key.
    const CycleInfo* findCycle(std::string_view key)
    {
        for (const auto& cycle : catalogue().cycles)
            if (cycle.key == key)
                return &cycle;
        return nullptr;
    }

}

const std::vector<CycleInfo>& cycles() { return catalogue().cycles; }

std::string cycleLabel(std::string_view cycle)
{
    const CycleInfo* info = findCycle(cycle);
    return info ? info->label : std::string(cycle);
}

namespace {

    // Classes, periods and the school's identity name their cycles by key; people read the cycle's label.
    const bool kCycleLabelsRegistered = [] {
        // The labeller goes through cycleLabel, so an unknown cycle key comes out unchanged.
        auto label = [](const std::string& cycle) { return cycleLabel(cycle); };
        registerFieldCodes("classes", "cycle", label);
        registerFieldCodes("terms", "cycles", label);
        registerFieldCodes("settings", "cycles", label);
        // "trimestre" becomes "Trimestres" and "semestre" becomes "Semestres"; any other value is
        // shown as stored.
        registerFieldCodes("terms", "kind", [](const std::string& kind) {
            return kind == "trimestre" ? std::string("Trimestres") : kind == "semestre" ? std::string("Semestres") : kind;
        });
        return true;
    }();

}

// An unknown cycle counts as not early.
bool isEarlyCycle(std::string_view cycle)
{
    const CycleInfo* info = findCycle(cycle);
    return info && info->early;
}

// An unknown cycle gets trimesters.
TermKind defaultKindOfCycle(std::string_view cycle)
{
    const CycleInfo* info = findCycle(cycle);
    return info ? info->defaultKind : TermKind::Trimestre;
}

// The loop runs over the catalogue, not over the input, so the result follows catalogue order.
// Each cycle appears once even when the input repeats it, and unknown keys are dropped.
std::vector<std::string> inCycleOrder(const std::vector<std::string>& cycleKeys)
{
    std::vector<std::string> out;
    for (const auto& cycle : catalogue().cycles)
        if (std::find(cycleKeys.begin(), cycleKeys.end(), cycle.key) != cycleKeys.end())
            out.push_back(cycle.key);
    return out;
}

const std::vector<LevelInfo>& levels() { return catalogue().levels; }

// When the level is not found, the iterator is end and the rank equals levels().size(). With 12
// catalogue levels, any other level ranks 12 and sorts after all of them.
std::size_t levelRank(std::string_view level)
{
    const auto& all = catalogue().levels;
    auto it = std::find_if(all.begin(), all.end(), [&](const LevelInfo& info) { return info.name == level; });
    return static_cast<std::size_t>(it - all.begin());
}

const std::vector<SeriesInfo>& series() { return catalogue().series; }

std::string seriesLabel(std::string_view key)
{
    for (const auto& info : catalogue().series)
        if (info.key == key)
            return info.label;
    return std::string(key);
}

const std::vector<CatalogueSubject>& catalogueSubjects() { return catalogue().subjects; }

// The match is on the exact subject name.
std::string subjectKey(std::string_view name)
{
    for (const auto& subject : catalogue().subjects)
        if (subject.name == name)
            return subject.key;
    return std::string(name);
}

// The series table comes first, then the cycle's common `all` table is appended. An unknown cycle
// gives nothing; an empty or unknown series gives only the `all` entries. For example, a series
// with {philo 3} and `all` {maths 4} yields philo 3, then maths 4.
std::vector<DefaultCoefficient> defaultCoefficients(std::string_view cycle, std::string_view seriesKey)
{
    const auto& tables = catalogue().coefficients;
    auto it = tables.find(cycle);
    if (it == tables.end())
        return {};
    std::vector<DefaultCoefficient> out;
    if (auto bySeries = it->second.bySeries.find(seriesKey); bySeries != it->second.bySeries.end())
        out = bySeries->second;
    out.insert(out.end(), it->second.all.begin(), it->second.all.end());
    return out;
}

}
