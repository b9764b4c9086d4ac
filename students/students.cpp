#include "students/students.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/history.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/typed.h"
#include "structure/classes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <numeric>

namespace moranda {

const std::array<Labelled, 6> kArchiveReasons { {
    { "transfert", "Transfert vers un autre établissement" },
    { "abandon", "Abandon" },
    { "exclusion", "Exclusion" },
    { "fin_scolarite", "Fin de scolarité" },
    { "erreur_saisie", "Fiche créée par erreur" },
    { "autre", "Autre" },
} };

const std::array<Labelled, 3> kContactRelations { {
    { "pere", "Père" },
    { "mere", "Mère" },
    { "tuteur", "Tuteur" },
} };

const std::array<Labelled, 3> kContactChannels { {
    { "sms", "SMS" },
    { "whatsapp", "WhatsApp" },
    { "email", "E-mail" },
} };

const std::array<Labelled, 3> kDiscountKinds { {
    { "bourse", "Bourse" },
    { "fratrie", "Remise fratrie" },
    { "autre", "Autre réduction" },
} };

const std::array<const char*, 8> kBloodGroups { "A+", "A-", "B+", "B-", "AB+", "AB-", "O+", "O-" };

const std::array<const char*, 8> kGuardianRelations { "Père", "Mère", "Oncle", "Tante", "Grand-parent",
    "Frère / sœur", "Tuteur légal", "Autre" };

namespace {

    template <std::size_t N> CodeLabeller labelsOf(const std::array<Labelled, N>& list)
    {
        return [&list](const std::string& code) {
            for (const auto& item : list)
                if (code == item.value)
                    return std::string(item.label);
            return code;
        };
    }

    // The history, the journal and the conflict cards show the codes of a student record in the form's words.
    const bool kCodesRegistered = [] {
        registerFieldCodes(Student::kTable, "status",
            [](const std::string& code) { return studentStatusLabel(Coded<StudentStatus>::fromText(code)); });
        registerFieldCodes(Student::kTable, "archiveReason", labelsOf(kArchiveReasons));
        registerFieldCodes(Student::kTable, "relation", labelsOf(kContactRelations));
        registerFieldCodes(Student::kTable, "channels", labelsOf(kContactChannels));
        registerFieldCodes(Student::kTable, "kind", labelsOf(kDiscountKinds));
        registerFieldCodes(Student::kTable, "decision", [](const std::string& code) {
            return code == "admis" ? std::string("Admis")
                : code == "redouble" ? std::string("Redoublant")
                : code == "sortant"  ? std::string("Sortant")
                                     : code;
        });
        registerFieldCodes(Student::kTable, "sex", [](const std::string& code) {
            return std::string(code == "F" ? "Fille" : "Garçon");
        });
        return true;
    }();

}

namespace {

    bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
    bool isDigit(char c) { return c >= '0' && c <= '9'; }
    bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || isDigit(c); }

    template <std::size_t N> const Labelled* findLabelled(const std::array<Labelled, N>& list, std::string_view value)
    {
        auto it = std::find_if(list.begin(), list.end(), [&](const Labelled& l) { return value == l.value; });
        return it == list.end() ? nullptr : &*it;
    }

    template <std::size_t N> bool listed(const std::array<const char*, N>& list, std::string_view value)
    {
        return std::any_of(list.begin(), list.end(), [&](const char* item) { return value == item; });
    }

    std::optional<std::string> nonEmpty(std::string value)
    {
        return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
    }

    std::string digitsOf(std::string_view text)
    {
        std::string out;
        for (char c : text)
            if (isDigit(c))
                out += c;
        return out;
    }

    std::string lowerAscii(std::string_view text)
    {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }

    void replaceAll(std::string& word, std::string_view from, std::string_view to)
    {
        for (std::size_t at = word.find(from); at != std::string::npos; at = word.find(from, at + to.size()))
            word.replace(at, from.size(), to);
    }

    // Each word of the search form: spelling variants of Guinean names written the same way.
    std::string searchWord(std::string word)
    {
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
            if (rowMinimum > kBound)
                return kBound + 1;
            std::swap(previous, current);
        }
        return std::min(previous[lb], kBound + 1);
    }

    // The amount a student of the class owes for the year once the reduction is taken off: the rounding is
    // half up, on whole francs.
    std::int64_t netAmount(const FeeSchedule& schedule, const std::optional<StudentDiscount>& discount)
    {
        std::int64_t gross = 0;
        for (const auto& tranche : schedule.tranches)
            gross += tranche.amount;
        std::int64_t rate = discount ? std::clamp<std::int64_t>(discount->percent, 0, 100) : 0;
        return (gross * (100 - rate) + 50) / 100;
    }

    std::optional<SchoolYear> currentYear(Reader& reader)
    {
        auto years = findRecords<SchoolYear>(reader, "current", true);
        if (years.empty())
            return std::nullopt;
        return years.front();
    }

    // A new student owes something before the first payment unless the class's schedule of the current year
    // comes to nothing after the student's reduction (no current year, no schedule: nothing owed).
    StudentStatus statusOfNewStudent(Reader& reader, const Student& student)
    {
        auto year = currentYear(reader);
        if (!year)
            return StudentStatus::Inscrit;
        for (const auto& doc :
            reader.whereTuple(FeeSchedule::kTable, { "yearId", "classId" }, { year->id, student.classId }))
            if (netAmount(doc.get<FeeSchedule>(), student.discount) > 0)
                return StudentStatus::Preinscrit;
        return StudentStatus::Inscrit;
    }

    std::optional<std::int64_t> wholePercent(std::string_view typed)
    {
        std::string value = text::trim(typed);
        if (value.empty() || value.size() > 3 || !std::all_of(value.begin(), value.end(), isDigit))
            return std::nullopt;
        std::int64_t percent = std::stoi(value);
        if (percent < 1 || percent > 100)
            return std::nullopt;
        return percent;
    }

    bool filled(const ContactInput& contact)
    {
        return !text::trim(contact.name).empty() || !text::trim(contact.phone).empty()
            || !text::trim(contact.email).empty();
    }

    bool ticked(const ContactInput& contact, std::string_view channel)
    {
        return std::find(contact.channels.begin(), contact.channels.end(), channel) != contact.channels.end();
    }

    // The message of the first refused row of "Parents à prévenir", rows holding nothing being skipped.
    std::optional<std::string> contactProblem(const std::array<ContactInput, 3>& contacts)
    {
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            const auto& contact = contacts[i];
            if (!filled(contact))
                continue;
            std::string relation = kContactRelations[i].label;
            std::string phone = text::trim(contact.phone);
            std::string email = text::trim(contact.email);
            if (!phone.empty() && !normalisePhone(phone))
                return relation + " : numéro guinéen invalide.";
            if (!email.empty() && !isValidEmail(email))
                return relation + " : adresse électronique invalide.";
            if (ticked(contact, "email") && email.empty() && phone.empty())
                return relation + " : indiquez un numéro ou une adresse.";
        }
        return std::nullopt;
    }

    std::optional<std::vector<StudentContact>> contactsFromInput(const std::array<ContactInput, 3>& contacts)
    {
        std::vector<StudentContact> out;
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            const auto& typed = contacts[i];
            if (!filled(typed))
                continue;
            StudentContact contact;
            contact.relation = kContactRelations[i].value;
            contact.name = collapseSpaces(typed.name);
            contact.phone = normalisePhone(typed.phone);
            contact.email = nonEmpty(text::trim(typed.email));
            for (const auto& channel : kContactChannels)
                if (ticked(typed, channel.value))
                    contact.channels.push_back(channel.value);
            out.push_back(std::move(contact));
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }

    std::optional<StudentDiscount> discountFromInput(const StudentInput& input)
    {
        if (!findLabelled(kDiscountKinds, input.discountKind))
            return std::nullopt;
        StudentDiscount discount;
        discount.kind = input.discountKind;
        discount.percent = wholePercent(input.discountPercent).value_or(0);
        discount.label = discountLabel(discount.kind, discount.percent);
        return discount;
    }

    // The stored record (its other fields kept) overlaid with what the form holds.
    Student studentFromInput(Student student, const StudentInput& input, const std::string& today)
    {
        student.lastName = normaliseLastName(input.lastName);
        student.firstName = normaliseFirstName(input.firstName);
        student.sex = input.sex;
        student.birthDate = nonEmpty(text::trim(input.birthDate));
        student.birthPlace = nonEmpty(normaliseFirstName(input.birthPlace));
        student.bloodGroup = listed(kBloodGroups, input.bloodGroup) ? std::optional(input.bloodGroup) : std::nullopt;
        student.allergies = nonEmpty(text::trim(input.allergies));
        student.classId = input.classId;
        student.repeating = input.repeating;
        std::string enrolledAt = text::trim(input.enrolledAt);
        student.enrolledAt = enrolledAt.empty() ? today : enrolledAt;
        student.guardianName = collapseSpaces(input.guardianName);
        student.guardianRelation
            = listed(kGuardianRelations, input.guardianRelation) ? std::optional(input.guardianRelation) : std::nullopt;
        student.guardianPhone = normalisePhone(input.guardianPhone).value_or("");
        student.phone = normalisePhone(input.phone);
        student.contacts = contactsFromInput(input.contacts);
        student.address = nonEmpty(text::trim(input.address));
        student.discount = discountFromInput(input);
        student.notes = nonEmpty(text::trim(input.notes));
        student.searchKey = buildSearchKey(student);
        return student;
    }

    Student requireStudent(Reader& reader, const std::string& studentId)
    {
        return requireRecord<Student>(reader, studentId, "Élève introuvable.");
    }

    // Only the status choice of the edit form; pre-registration and archiving have their own ways.
    bool isEditableStatus(std::optional<StudentStatus> status)
    {
        return status == StudentStatus::Inscrit || status == StudentStatus::Reinscription
            || status == StudentStatus::Transfere;
    }

}

StudentStatus newStudentStatus(Reader& reader, const StudentInput& input)
{
    Student student;
    student.classId = input.classId;
    student.discount = discountFromInput(input);
    return statusOfNewStudent(reader, student);
}

std::string newStudentStatusLabel(StudentStatus status, std::string_view sex)
{
    if (status != StudentStatus::Inscrit)
        return std::string(termEntry(status).label);
    if (sex == "F")
        return "Inscrite";
    return sex == "M" ? "Inscrit" : "Inscrit(e)";
}

std::string archiveReasonLabel(std::string_view reason)
{
    const auto* found = findLabelled(kArchiveReasons, reason);
    return found ? found->label : std::string(reason);
}

std::string sexLabel(std::string_view sex) { return sex == "F" ? "Fille" : "Garçon"; }

std::string collapseSpaces(std::string_view text)
{
    std::string out;
    bool pendingSpace = false;
    for (char c : text) {
        if (isSpace(c)) {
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
    if (!student.birthDate || !isValidDate(*student.birthDate) || !isValidDate(std::string(date)))
        return std::nullopt;
    return fmt::ageInYears(*student.birthDate, std::string(date));
}

std::string identityLine(const Student& student, std::string_view today)
{
    auto age = ageOn(student, today);
    return sexLabel(student.sex) + (age ? " · " + std::to_string(*age) + " ans" : "");
}

bool isActive(const Student& student) { return isActiveStatus(student.status); }

void sortByDisplayName(std::vector<Student>& students)
{
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(students.size());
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
    std::string last = normaliseLastName(lastName);
    std::string first = comparisonForm(firstName);
    if (last.empty() || first.empty())
        return std::nullopt;
    for (auto& student : findRecords<Student>(reader, "lastName", last))
        if (student.id != exceptId && comparisonForm(student.firstName) == first)
            return std::move(student);
    return std::nullopt;
}

std::string matriculePrefix(std::string_view acronym, const std::optional<std::string>& yearStart, std::string_view today)
{
    std::string letters;
    for (char c : text::upper(acronym))
        if ((c >= 'A' && c <= 'Z') || isDigit(c))
            letters += c;
    if (letters.empty())
        letters = "ELV";
    std::string_view date = yearStart ? std::string_view(*yearStart) : today;
    return letters + "-" + std::string(date.substr(std::min<std::size_t>(2, date.size()), 2)) + "-";
}

std::vector<std::string> nextMatricules(std::string_view prefix, const std::set<std::string>& taken, std::size_t count)
{
    std::uint64_t largest = 0;
    for (const auto& matricule : taken) {
        if (!matricule.starts_with(prefix))
            continue;
        std::string_view rest = std::string_view(matricule).substr(prefix.size());
        std::uint64_t number = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        if (!rest.empty() && error == std::errc() && end == rest.data() + rest.size())
            largest = std::max(largest, number);
    }
    std::vector<std::string> out;
    for (std::uint64_t number = largest + 1; out.size() < count; ++number) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(number));
        std::string candidate = std::string(prefix) + digits;
        if (!taken.contains(candidate))
            out.push_back(std::move(candidate));
    }
    return out;
}

std::string schoolMatriculePrefix(Reader& reader, std::string_view today)
{
    std::string acronym = readSettings<IdentitySettings>(reader).acronym;
    auto year = currentYear(reader);
    return matriculePrefix(acronym, year ? std::optional(year->startDate) : std::nullopt, today);
}

std::string nextMatricule(Reader& reader, std::string_view today)
{
    std::string prefix = schoolMatriculePrefix(reader, today);
    Query query { .table = Student::kTable };
    query.prefix("matricule", prefix);
    auto matricules = reader.texts(query, "matricule");
    return nextMatricules(prefix, std::set<std::string>(matricules.begin(), matricules.end()), 1).front();
}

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
    bool matriculeShaped = letters >= 2 && lowered.size() >= letters + 3 && lowered[letters] == '-'
        && isDigit(lowered[letters + 1]) && isDigit(lowered[letters + 2]);
    if (matriculeShaped && key.find(lowered) != std::string_view::npos)
        return true;
    std::string words = searchWords(typed);
    std::size_t start = 0;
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
        int distance = std::min(boundedDistance(typed, searchWords(student.lastName)),
            boundedDistance(typed, searchWords(student.lastName + " " + student.firstName)));
        if (distance <= 2)
            near.emplace_back(distance, &student);
    }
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

std::optional<std::string> guardianKey(const Student& student)
{
    std::string digits = digitsOf(student.guardianPhone);
    if (digits.size() >= 9)
        return "g:tel:+" + (digits.starts_with("224") ? digits : "224" + digits.substr(digits.size() - 9));
    std::string name;
    for (char c : text::fold(student.guardianName)) {
        if (isLowerAlnum(c))
            name += c;
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    while (!name.empty() && name.back() == '-')
        name.pop_back();
    if (name.empty())
        return std::nullopt;
    return "g:nom:" + name;
}

std::string guardianInitials(std::string_view guardianName)
{
    std::string name = text::trim(guardianName);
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
        auto [at, added] = byKey.emplace(*key, out.groups.size());
        if (added)
            out.groups.push_back({ *key, text::trim(student.guardianName), student.guardianPhone,
                student.guardianRelation, {} });
        auto className = classNames.find(student.classId);
        out.groups[at->second].children.push_back({ student.id, student.matricule, student.lastName,
            student.firstName, student.classId, className == classNames.end() ? std::string() : className->second });
    }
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
    byFrenchKey(out.groups, [](const GuardianGroup& g) { return g.name; });
    return out;
}

std::vector<Student> classRoster(Reader& reader, const std::string& classId, bool includeInactive)
{
    auto wasIn = [&](const Student& student) {
        return student.pastClassIds
            && std::find(student.pastClassIds->begin(), student.pastClassIds->end(), classId)
            != student.pastClassIds->end();
    };
    std::vector<Student> out;
    std::set<std::string> onRoster;
    for (auto& student : findRecords<Student>(reader, "classId", classId))
        if (includeInactive || isActive(student) || wasIn(student)) {
            onRoster.insert(student.id);
            out.push_back(std::move(student));
        }
    // Students promoted out of the class stay on its list for the periods they spent in it.
    for (auto& student : findRecords<Student>(reader, "pastClassIds", classId))
        if (onRoster.insert(student.id).second)
            out.push_back(std::move(student));
    sortByDisplayName(out);
    return out;
}

std::optional<std::string> classOfStudentInYear(Reader& reader, const Student& student, const std::string& yearId)
{
    auto inYear = [&](const std::string& classId) {
        auto schoolClass = getRecord<SchoolClass>(reader, classId);
        return schoolClass && schoolClass->yearId == yearId;
    };
    if (!student.classId.empty() && inYear(student.classId))
        return student.classId;
    if (student.pastClassIds)
        for (const auto& classId : *student.pastClassIds)
            if (inYear(classId))
                return classId;
    return std::nullopt;
}

std::vector<SchoolClass> classesOffered(Reader& reader, const Actor& actor, const std::string& yearId)
{
    auto scope = classScope(reader, actor.id, actor.role);
    std::vector<SchoolClass> out;
    for (auto& schoolClass : classesOfYear(reader, yearId))
        if (!schoolClass.archived.value_or(false) && inScope(scope, schoolClass.id))
            out.push_back(std::move(schoolClass));
    return out;
}

std::string discountLabel(std::string_view kind, std::int64_t percent)
{
    std::string name = kind == "bourse" ? "Bourse" : kind == "fratrie" ? "Remise fratrie" : "Réduction";
    return name + " " + std::string(fmt::kMinus) + std::to_string(percent) + std::string(fmt::kNbsp) + "%";
}

std::vector<FieldProblem> checkStudent(const StudentInput& input, std::string_view today)
{
    std::vector<FieldProblem> problems;
    std::string day(today);
    if (text::trim(input.lastName).empty())
        problems.push_back({ "lastName", "Le nom est obligatoire." });
    if (text::trim(input.firstName).empty())
        problems.push_back({ "firstName", "Le prénom est obligatoire." });
    if (input.sex != "F" && input.sex != "M")
        problems.push_back({ "sex", "Indiquez le sexe." });
    if (input.classId.empty())
        problems.push_back({ "classId", "Choisissez la classe." });
    std::string birthDate = text::trim(input.birthDate);
    if (!birthDate.empty() && (!isValidDate(birthDate) || birthDate > day || birthDate < "1950-01-01"))
        problems.push_back({ "birthDate", "Date de naissance invalide." });
    if (!text::trim(input.guardianPhone).empty() && !normalisePhone(input.guardianPhone))
        problems.push_back({ "guardianPhone", "Numéro guinéen invalide" });
    if (!text::trim(input.phone).empty() && !normalisePhone(input.phone))
        problems.push_back({ "phone", "Numéro guinéen invalide" });
    if (auto problem = contactProblem(input.contacts))
        problems.push_back({ "contacts", *problem });
    if (!input.discountKind.empty() && !wholePercent(input.discountPercent))
        problems.push_back({ "discountPercent", "Pourcentage entre 1 et 100." });
    std::string enrolledAt = text::trim(input.enrolledAt);
    if (!enrolledAt.empty() && (!isValidDate(enrolledAt) || enrolledAt > day))
        problems.push_back({ "enrolledAt", "Date d'inscription invalide." });
    return problems;
}

SavedStudent saveStudent(Context& ctx, const std::optional<std::string>& studentId, const StudentInput& input,
    const std::string& contextYearId)
{
    requirePermission(ctx.actor.role, "students.edit");
    std::string today = ctx.store.clock().today();
    if (auto problems = checkStudent(input, today); !problems.empty())
        throw InvalidFields(std::move(problems));

    Tx tx(ctx.store);
    std::optional<Student> stored;
    if (studentId)
        stored = requireStudent(tx, *studentId);
    // Only a class the user is offered in the year on screen, or the class the student already has: a
    // request naming any other class is refused.
    auto offered = classesOffered(tx, ctx.actor, contextYearId);
    bool offeredClass = std::any_of(
        offered.begin(), offered.end(), [&](const SchoolClass& c) { return c.id == input.classId; });
    if (!offeredClass && !(stored && stored->classId == input.classId))
        throw UserError("Cette classe ne peut pas être choisie.");

    Student student;
    if (stored) {
        student = studentFromInput(*stored, input, today);
        // Pre-registration ends with the first payment and an archived student comes back by reinstatement,
        // never through the form.
        if (stored->status != StudentStatus::Preinscrit && stored->status != StudentStatus::Archive) {
            if (!isEditableStatus(input.status))
                throw UserError("Choisissez un statut.");
            student.status = *input.status;
        }
    } else {
        student.id = newUuid(ctx.store.random());
        student.matricule = nextMatricule(tx, today);
        student = studentFromInput(std::move(student), input, today);
        student.status = statusOfNewStudent(tx, student);
    }

    std::string name = displayName(student);
    AuditDescription audit { stored ? "student.update" : "student.create", "student", student.id,
        stored ? "Modification de la fiche de " + name : "Inscription de " + name + " (" + student.matricule + ")" };
    if (stored)
        audit.before = Json(*stored);
    Json after = student;
    after.erase("searchKey");
    audit.after = after;
    Student saved = saveRecord(ctx, student, { audit });
    tx.commit();

    std::string notice;
    if (stored)
        notice = "Fiche enregistrée.";
    else if (saved.status == StudentStatus::Preinscrit)
        notice = name + " est pré-inscrit(e) — matricule " + saved.matricule
            + ". L'inscription sera validée à l'encaissement du premier versement.";
    else
        notice = name + " a été inscrit(e) — matricule " + saved.matricule + ".";
    return { std::move(saved), std::move(notice) };
}

std::string archiveStudent(Context& ctx, const std::string& studentId, const std::string& reason,
    const std::string& exitDate, const std::string& note)
{
    requirePermission(ctx.actor.role, "students.archive");
    const auto* reasonInfo = findLabelled(kArchiveReasons, reason);
    if (!reasonInfo)
        throw UserError("Choisissez un motif.");
    std::string today = ctx.store.clock().today();
    // A cleared date stands for today.
    std::string date = text::trim(exitDate).empty() ? today : text::trim(exitDate);
    if (!isValidDate(date))
        throw UserError("Date de sortie invalide.");
    if (date > today)
        throw UserError("La date de sortie ne peut pas être après aujourd'hui.");

    Tx tx(ctx.store);
    Student student = requireStudent(tx, studentId);
    if (student.status == StudentStatus::Archive)
        throw StateError("Cet élève est déjà archivé.");
    std::string name = displayName(student);
    std::string trimmedNote = text::trim(note);
    Json patch { { "status", Coded(StudentStatus::Archive) }, { "archivedAt", date }, { "archiveReason", reason },
        { "archiveNote", trimmedNote.empty() ? Json() : Json(trimmedNote) } };
    AuditDescription audit { "student.archive", "student", studentId,
        "Archivage de " + name + " (" + reasonInfo->label + ", sortie le " + fmt::date(date) + ")" };
    audit.before = Json { { "status", student.status } };
    audit.after = Json { { "status", Coded(StudentStatus::Archive) }, { "archiveReason", reason }, { "archivedAt", date } };
    updateRecord(ctx, Student::kTable, studentId, patch, { audit });
    tx.commit();
    return name + " a été archivé(e).";
}

std::string reinstateStudent(Context& ctx, const std::string& studentId)
{
    requirePermission(ctx.actor.role, "students.archive");
    Tx tx(ctx.store);
    Student student = requireStudent(tx, studentId);
    if (student.status != StudentStatus::Archive)
        throw StateError("Seul un élève archivé peut être réintégré.");
    std::string name = displayName(student);
    Json patch { { "status", Coded(StudentStatus::Inscrit) }, { "archivedAt", nullptr }, { "archiveReason", nullptr },
        { "archiveNote", nullptr } };
    AuditDescription audit { "student.reinstate", "student", studentId, "Réintégration de " + name };
    audit.before = Json { { "status", student.status },
        { "archiveReason", student.archiveReason ? Json(*student.archiveReason) : Json() } };
    audit.after = Json { { "status", Coded(StudentStatus::Inscrit) } };
    updateRecord(ctx, Student::kTable, studentId, patch, { audit });
    tx.commit();
    return name + " est de nouveau inscrit(e).";
}

}
