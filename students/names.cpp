// Names and search keys of the student record.

#include "students/students.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "students/student_helpers.h"

#include <numeric>

namespace moranda {

using namespace students_detail;

namespace {

    void replaceAll(std::string& word, std::string_view from, std::string_view to)
    {
        // The search resumes after the inserted text, so a replacement is never scanned again.
        // "ou" becomes "u" once, however often it appears.
        for (std::size_t at = word.find(from); at != std::string::npos; at = word.find(from, at + to.size()))
            word.replace(at, from.size(), to);
    }

    // Each word of the search form: spelling variants of Guinean names written the same way.
    std::string searchWord(std::string word)
    {
        // The order matters: "dj" becomes "di" before "y" becomes "i", and repeated letters are
        // collapsed only after all replacements. "kouyate" goes through "couyate" and "couiate" to
        // "cuiate", and so does "kuyate". "diallo" becomes "dialo".
        replaceAll(word, "ph", "f");
        replaceAll(word, "dj", "di");
        replaceAll(word, "k", "c");
        replaceAll(word, "q", "c");
        replaceAll(word, "y", "i");
        replaceAll(word, "ou", "u");
        word.erase(std::unique(word.begin(), word.end()), word.end());
        if (!word.empty() && word.back() == 'h')
            word.pop_back();
        return word;
    }

    bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

    // An apostrophe or a hyphen between two letters joins them: N'Diaye is searched as ndiaye and Jean-Marc as
    // jeanmarc, whichever way it is typed. Between digits a hyphen still separates (25-0001).
    constexpr std::string_view kJoiners[] = { "'", "-", "\u2019", "\u2018", "\u02BC", "\u2010", "\u2011" };

    // Expects folded text, since only a to z count as letters. A joiner is skipped only between
    // two letters: "n'diaye" gives "ndiaye", while "25-0001" keeps its hyphen, which searchWords
    // then turns into a space.
    std::string joinElidedWords(const std::string& folded)
    {
        std::string out;
        out.reserve(folded.size());
        for (std::size_t i = 0; i < folded.size();) {
            std::size_t width = 0;
            for (auto joiner : kJoiners)
                if (std::string_view(folded).substr(i).starts_with(joiner))
                    width = joiner.size();
            bool betweenLetters = width > 0 && !out.empty() && isLowerLetter(out.back()) && i + width < folded.size()
                && isLowerLetter(folded[i + width]);
            if (betweenLetters) {
                i += width;
                continue;
            }
            // A multi-byte joiner that is not skipped is copied one byte per pass; searchWords
            // later replaces each such byte with a space.
            out += folded[i++];
        }
        return out;
    }

    // Accents and case dropped, then everything but a–z and 0–9: the form in which two first names are equal.
    std::string comparisonForm(std::string_view text)
    {
        std::string out;
        for (char c : text::fold(text))
            if (isLowerAlnum(c))
                out += c;
        return out;
    }

    // Levenshtein distance with unit costs, bounded: anything above 3 is 4.
    int boundedDistance(std::string_view a, std::string_view b)
    {
        constexpr int kBound = 3;
        std::size_t la = a.size(), lb = b.size();
        // A length difference alone above 3 already exceeds the bound, so the table is never built
        // for such pairs.
        if ((la > lb ? la - lb : lb - la) > kBound)
            return kBound + 1;
        std::vector<int> previous(lb + 1), current(lb + 1);
        std::iota(previous.begin(), previous.end(), 0);
        for (std::size_t i = 1; i <= la; ++i) {
            current[0] = static_cast<int>(i);
            int rowMinimum = current[0];
            for (std::size_t j = 1; j <= lb; ++j) {
                int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
                current[j] = std::min({ previous[j] + 1, current[j - 1] + 1, substitution });
                rowMinimum = std::min(rowMinimum, current[j]);
            }
            // Row minima never decrease from one row to the next, so once every cell of a row is
            // above 3 the final distance is too. Only two rows are kept, swapped after each one.
            if (rowMinimum > kBound)
                return kBound + 1;
            std::swap(previous, current);
        }
        return std::min(previous[lb], kBound + 1);
    }

}

std::string collapseSpaces(std::string_view text)
{
    std::string out;
    bool pendingSpace = false;
    for (char c : text) {
        if (isSpace(c)) {
            // A space is owed only after some text has been written and is emitted only before the
            // next character. Leading and trailing whitespace vanish and inner runs become one
            // space: "  a \t b " gives "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace)
            out += ' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

std::string normaliseLastName(std::string_view text) { return text::upper(collapseSpaces(text)); }

std::string normaliseFirstName(std::string_view text)
{
    // The text is lowered, then the first letter after each space, apostrophe or hyphen is
    // capitalised: "JEAN-marc o'neil" gives "Jean-Marc O'Neil".
    std::string lowered = text::lower(collapseSpaces(text));
    std::string out, piece;
    for (char c : lowered) {
        if (c == ' ' || c == '\'' || c == '-') {
            out += text::capitalizeFirst(piece) + c;
            piece.clear();
        } else {
            piece += c;
        }
    }
    return out + text::capitalizeFirst(piece);
}

std::string displayName(const Student& student) { return fmt::displayName(student.lastName, student.firstName); }

std::string initials(const Student& student) { return fmt::initials(student.lastName, student.firstName); }

std::optional<std::int64_t> ageOn(const Student& student, std::string_view date)
{
    // No age without a birth date, or when either date fails isValidDate.
    if (!student.birthDate || !isValidDate(*student.birthDate) || !isValidDate(std::string(date)))
        return std::nullopt;
    return fmt::ageInYears(*student.birthDate, std::string(date));
}

std::string identityLine(const Student& student, std::string_view today)
{
    auto age = ageOn(student, today);
    return sexLabel(student.sex) + (age ? " · " + std::to_string(*age) + " ans" : "");
}

// Any value other than "F", blank included, is shown as "Garçon".
std::string sexLabel(std::string_view sex) { return sex == "F" ? "Fille" : "Garçon"; }

void sortByDisplayName(std::vector<Student>& students)
{
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(students.size());
    // Sorted on text::sortKey of the display name through an index list. The stable sort keeps the
    // input order among equal keys.
    for (std::size_t i = 0; i < students.size(); ++i)
        keys.emplace_back(text::sortKey(displayName(students[i])), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Student> sorted;
    sorted.reserve(students.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(students[key.second]));
    students = std::move(sorted);
}

std::optional<Student> sameNameStudent(
    Reader& reader, std::string_view lastName, std::string_view firstName, const std::string& exceptId)
{
    // The last name must equal the stored one exactly after normalisation, while first names are
    // compared in comparisonForm, so "Marie-Anne" matches "marie anne". Either part being empty
    // gives no match.
    std::string last = normaliseLastName(lastName);
    std::string first = comparisonForm(firstName);
    if (last.empty() || first.empty())
        return std::nullopt;
    for (auto& student : findRecords<Student>(reader, "lastName", last))
        if (student.id != exceptId && comparisonForm(student.firstName) == first)
            return std::move(student);
    return std::nullopt;
}

// Words that searchWord empties, such as "h", are dropped. "N'Diaye Kouyaté" gives "ndiaie
// cuiate", assuming text::fold drops the accent and case.
std::string searchWords(std::string_view text)
{
    std::string folded = joinElidedWords(text::fold(text));
    for (char& c : folded)
        if (!isLowerAlnum(c))
            c = ' ';
    std::string out, word;
    auto endWord = [&] {
        if (!word.empty()) {
            std::string normalised = searchWord(std::move(word));
            if (!normalised.empty())
                out += (out.empty() ? "" : " ") + normalised;
        }
        word.clear();
    };
    for (char c : folded) {
        if (c == ' ')
            endWord();
        else
            word += c;
    }
    endWord();
    return out;
}

std::string buildSearchKey(const Student& student)
{
    std::string key;
    // Up to four parts, joined by " | " with empty ones skipped: name words, guardian words,
    // lowercased matricule with its hyphens, and guardian phone digits. A query word holds no
    // space, so a match never spans two parts.
    for (const auto& part : { searchWords(student.lastName + " " + student.firstName), searchWords(student.guardianName),
             text::lower(student.matricule), digitsOf(student.guardianPhone) })
        if (!part.empty())
            key += (key.empty() ? "" : " | ") + part;
    return key;
}

std::string currentSearchKey(const Student& student)
{
    auto mayJoin = [](const std::string& text) {
        return std::any_of(std::begin(kJoiners), std::end(kJoiners),
            [&](std::string_view joiner) { return text.find(joiner) != std::string::npos; });
    };
    // The key is rebuilt when none is stored or when a last name, first name or guardian name
    // contains a joiner; otherwise the stored key is returned as is.
    if (student.searchKey.empty() || mayJoin(student.lastName) || mayJoin(student.firstName) || mayJoin(student.guardianName))
        return buildSearchKey(student);
    return student.searchKey;
}

bool matchesSearch(std::string_view key, std::string_view query)
{
    std::string typed = text::trim(query);
    if (typed.empty())
        return true;
    // A telephone number, or part of one.
    bool phoneShaped = std::all_of(typed.begin(), typed.end(), [](char c) { return isDigit(c) || c == ' ' || c == '+'; });
    std::string digits = digitsOf(typed);
    if (phoneShaped && digits.size() >= 4)
        return key.find(digits) != std::string_view::npos;
    // A registration number: two letters or more, a hyphen, two digits.
    std::string lowered = lowerAscii(typed);
    std::size_t letters = 0;
    while (letters < lowered.size() && lowered[letters] >= 'a' && lowered[letters] <= 'z')
        ++letters;
    // Two letters or more, a hyphen and two digits, such as "abc-25": the lowercased query is
    // looked for whole, the form the key keeps for matricules. When it is not found, the word
    // match still runs.
    bool matriculeShaped = letters >= 2 && lowered.size() >= letters + 3 && lowered[letters] == '-'
        && isDigit(lowered[letters + 1]) && isDigit(lowered[letters + 2]);
    if (matriculeShaped && key.find(lowered) != std::string_view::npos)
        return true;
    std::string words = searchWords(typed);
    std::size_t start = 0;
    // Every search word of the query must occur somewhere in the key as a substring. One absent
    // word is enough to refuse the student.
    while (start < words.size()) {
        std::size_t end = words.find(' ', start);
        if (end == std::string::npos)
            end = words.size();
        if (key.find(std::string_view(words).substr(start, end - start)) == std::string_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

std::vector<Student> suggestSimilarNames(const std::vector<Student>& students, std::string_view query, std::size_t maximum)
{
    std::string typed = searchWords(query);
    if (typed.empty())
        return {};
    std::vector<std::pair<int, const Student*>> near;
    for (const auto& student : students) {
        // The query is compared with the last name alone and with last name plus first name,
        // keeping the nearer one. Only students at distance 2 or less are proposed.
        int distance = std::min(boundedDistance(typed, searchWords(student.lastName)),
            boundedDistance(typed, searchWords(student.lastName + " " + student.firstName)));
        if (distance <= 2)
            near.emplace_back(distance, &student);
    }
    // The stable sort keeps the input order among equal distances. Students with an identical last
    // and first name are proposed once, and at most maximum are returned.
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Student> out;
    for (const auto& [distance, student] : near) {
        if (out.size() >= maximum)
            break;
        bool repeated = std::any_of(out.begin(), out.end(), [&](const Student& s) {
            return s.lastName == student->lastName && s.firstName == student->firstName;
        });
        if (!repeated)
            out.push_back(*student);
    }
    return out;
}

}
