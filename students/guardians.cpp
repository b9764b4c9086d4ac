// Guardians: the key that brings a family's children together, initials, the groups of the guardians' list.

#include "students/students.h"

#include "core/format.h"
#include "core/text.h"
#include "students/student_helpers.h"

namespace moranda {

using namespace students_detail;

// Two children share a guardian when their keys are equal. With nine digits or more, a number
// already starting with 224 is used whole; otherwise only its last nine digits are kept, prefixed
// with 224. Thus "622 12 34 56" and "+224 622 12 34 56" both give "g:tel:+224622123456".
std::optional<std::string> guardianKey(const Student& student)
{
    std::string digits = digitsOf(student.guardianPhone);
    if (digits.size() >= 9)
        return "g:tel:+" + (digits.starts_with("224") ? digits : "224" + digits.substr(digits.size() - 9));
    // Without a usable phone, the key is built from the folded name. Each run of other characters
    // becomes one hyphen, none is added at the start, and trailing hyphens are removed below.
    std::string name;
    for (char c : text::fold(student.guardianName)) {
        if (isLowerAlnum(c))
            name += c;
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    while (!name.empty() && name.back() == '-')
        name.pop_back();
    // No phone and no letters or digits in the name: the student is counted in withoutGuardian by
    // groupByGuardian.
    if (name.empty())
        return std::nullopt;
    return "g:nom:" + name;
}

std::string guardianInitials(std::string_view guardianName)
{
    std::string name = text::trim(guardianName);
    // At most one civility is removed, matched case-insensitively, and only when whitespace and
    // further text follow it. "Mme Camara" drops "Mme" but "Mmecamara" keeps it.
    for (std::string_view civility : { "m.", "mme", "mlle", "mr", "dr", "pr" }) {
        if (name.size() > civility.size() && lowerAscii(name.substr(0, civility.size())) == civility
            && isSpace(name[civility.size()])) {
            name = text::trim(std::string_view(name).substr(civility.size()));
            break;
        }
    }
    std::string words[2];
    std::size_t taken = 0;
    for (const auto& c : collapseSpaces(name)) {
        // collapseSpaces leaves single spaces and none at the ends, so the second space stops the
        // loop before taken could index past words[1]. Only the first two words count.
        if (c == ' ' && ++taken == 2)
            break;
        if (c != ' ')
            words[taken] += c;
    }
    return fmt::initials(words[0], words[1]);
}

GuardianGroups groupByGuardian(const std::vector<Student>& students, const std::map<std::string, std::string>& classNames)
{
    GuardianGroups out;
    std::map<std::string, std::size_t> byKey;
    for (const auto& student : students) {
        auto key = guardianKey(student);
        if (!key) {
            ++out.withoutGuardian;
            continue;
        }
        // byKey maps each key to its index in groups, so groups start in order of first
        // appearance. The group's name, phone and relation come from the first student seen with
        // that key.
        auto [at, added] = byKey.emplace(*key, out.groups.size());
        if (added)
            out.groups.push_back({ *key, text::trim(student.guardianName), student.guardianPhone,
                student.guardianRelation, {} });
        auto className = classNames.find(student.classId);
        // A class id missing from classNames gives an empty class name instead of skipping the
        // child.
        out.groups[at->second].children.push_back({ student.id, student.matricule, student.lastName,
            student.firstName, student.classId, className == classNames.end() ? std::string() : className->second });
    }
    // Sorts by text::sortKey of the given text through an index list, then moves the items into a
    // new vector. The stable sort keeps input order among equal keys.
    auto byFrenchKey = [](auto& items, auto textOf) {
        std::vector<std::pair<std::string, std::size_t>> keys;
        for (std::size_t i = 0; i < items.size(); ++i)
            keys.emplace_back(text::sortKey(textOf(items[i])), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::remove_reference_t<decltype(items)> sorted;
        for (const auto& key : keys)
            sorted.push_back(std::move(items[key.second]));
        items = std::move(sorted);
    };
    for (auto& group : out.groups)
        byFrenchKey(group.children, [](const GuardianChild& c) { return c.lastName + " " + c.firstName; });
    // Groups are sorted after their children, by the guardian name taken from the group's first
    // student.
    byFrenchKey(out.groups, [](const GuardianGroup& g) { return g.name; });
    return out;
}

}
