// The student form: its field checks, and the record it makes of what was typed.

#include "students/students.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/phone.h"
#include "core/text.h"
#include "students/student_helpers.h"

namespace moranda {

using namespace students_detail;

namespace {

    // A contact row counts as filled when its name, phone or email holds anything other than
    // spaces. Ticked channels alone do not fill a row, so a row with only boxes ticked is skipped
    // by both the checks and the record.
    bool filled(const ContactInput& contact)
    {
        return !text::trim(contact.name).empty() || !text::trim(contact.phone).empty()
            || !text::trim(contact.email).empty();
    }

    // Exact text comparison against the row's ticked channel values, with no trimming or case
    // folding.
    bool ticked(const ContactInput& contact, std::string_view channel)
    {
        return std::find(contact.channels.begin(), contact.channels.end(), channel) != contact.channels.end();
    }

    // The message of the first refused row of "Parents à prévenir", rows holding nothing being skipped.
    std::optional<std::string> contactProblem(const std::array<ContactInput, 3>& contacts)
    {
        // Row i takes its relation from entry i of kContactRelations, so a contact's relation is
        // fixed by its position in the form and not by anything typed.
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            const auto& contact = contacts[i];
            if (!filled(contact))
                continue;
            std::string relation = kContactRelations[i].label;
            std::string phone = text::trim(contact.phone);
            std::string email = text::trim(contact.email);
            // Only the first problem is returned. Within a row the phone is checked before the
            // email, and the email before the channel rule, so a row with both a bad phone and a
            // bad email reports only the phone.
            if (!phone.empty() && !normalisePhone(phone))
                return relation + " : numéro guinéen invalide.";
            if (!email.empty() && !isValidEmail(email))
                return relation + " : adresse électronique invalide.";
            // Ticking the email channel is accepted with a phone and no address; it is refused
            // only when the row has neither.
            if (ticked(contact, "email") && email.empty() && phone.empty())
                return relation + " : indiquez un numéro ou une adresse.";
        }
        return std::nullopt;
    }

    // Returns none rather than an empty list when no row is filled, so a student without contacts
    // stores no contact list at all.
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
            // normalisePhone yields an optional, so a phone it refuses is stored absent;
            // checkStudent refuses such a row beforehand through contactProblem.
            contact.phone = normalisePhone(typed.phone);
            contact.email = nonEmpty(text::trim(typed.email));
            // Channels are stored in kContactChannels order whatever order they were ticked in,
            // and any ticked value not listed there is dropped.
            for (const auto& channel : kContactChannels)
                if (ticked(typed, channel.value))
                    contact.channels.push_back(channel.value);
            out.push_back(std::move(contact));
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }

}

namespace students_detail {

    // Accepts one to three ASCII digits after trimming, so stoi cannot overflow. "007" gives 7 and
    // "100" gives 100. "0", "101", "+5" and "12.5" are refused.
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

    std::optional<StudentDiscount> discountFromInput(const StudentInput& input)
    {
        // No discount unless the kind is one of kDiscountKinds; an unknown kind is dropped here
        // without a field problem.
        if (!findLabelled(kDiscountKinds, input.discountKind))
            return std::nullopt;
        StudentDiscount discount;
        discount.kind = input.discountKind;
        // A percent that does not parse becomes 0. checkStudent refuses it whenever a kind is
        // chosen, so 0 reaches the record only through unchecked input.
        discount.percent = wholePercent(input.discountPercent).value_or(0);
        discount.label = discountLabel(discount.kind, discount.percent);
        return discount;
    }

    // The stored record (its other fields kept) overlaid with what the form holds.
    Student studentFromInput(Student student, const StudentInput& input, const std::string& today)
    {
        // The record is taken by value, so fields the form does not hold, such as id and
        // matricule, pass through unchanged.
        student.lastName = normaliseLastName(input.lastName);
        student.firstName = normaliseFirstName(input.firstName);
        student.sex = input.sex;
        student.birthDate = nonEmpty(text::trim(input.birthDate));
        student.birthPlace = nonEmpty(normaliseFirstName(input.birthPlace));
        // A blood group not in kBloodGroups is stored absent instead of being reported as a
        // problem.
        student.bloodGroup = listed(kBloodGroups, input.bloodGroup) ? std::optional(input.bloodGroup) : std::nullopt;
        student.allergies = nonEmpty(text::trim(input.allergies));
        student.classId = input.classId;
        student.repeating = input.repeating;
        std::string enrolledAt = text::trim(input.enrolledAt);
        // A blank enrolment date defaults to today.
        student.enrolledAt = enrolledAt.empty() ? today : enrolledAt;
        student.guardianName = collapseSpaces(input.guardianName);
        student.guardianRelation
            = listed(kGuardianRelations, input.guardianRelation) ? std::optional(input.guardianRelation) : std::nullopt;
        // Unlike the student's own phone, the guardian phone is stored as an empty string when
        // blank or refused. guardianKey then finds fewer than nine digits and falls back to the
        // guardian's name.
        student.guardianPhone = normalisePhone(input.guardianPhone).value_or("");
        student.phone = normalisePhone(input.phone);
        student.contacts = contactsFromInput(input.contacts);
        student.address = nonEmpty(text::trim(input.address));
        student.discount = discountFromInput(input);
        student.notes = nonEmpty(text::trim(input.notes));
        // Built last because the key reads the names, guardian name, matricule and guardian phone
        // set above; the key must be rebuilt whenever any of these changes.
        student.searchKey = buildSearchKey(student);
        return student;
    }

}

// Any kind other than "bourse" or "fratrie" is labelled "Réduction". For ("bourse", 50) the label
// is "Bourse ", then fmt::kMinus, "50", fmt::kNbsp and "%".
std::string discountLabel(std::string_view kind, std::int64_t percent)
{
    std::string name = kind == "bourse" ? "Bourse" : kind == "fratrie" ? "Remise fratrie" : "Réduction";
    return name + " " + std::string(fmt::kMinus) + std::to_string(percent) + std::string(fmt::kNbsp) + "%";
}

// Every failing field adds one entry instead of stopping at the first, so the form can mark all of
// them at once. An empty list means the input can be saved.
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
    // The birth date is optional. When typed, it is compared as text against today and
    // "1950-01-01", so both sides must share that fixed-width year-month-day form for the bounds
    // to hold.
    if (!birthDate.empty() && (!isValidDate(birthDate) || birthDate > day || birthDate < "1950-01-01"))
        problems.push_back({ "birthDate", "Date de naissance invalide." });
    if (!text::trim(input.guardianPhone).empty() && !normalisePhone(input.guardianPhone))
        problems.push_back({ "guardianPhone", "Numéro guinéen invalide" });
    if (!text::trim(input.phone).empty() && !normalisePhone(input.phone))
        problems.push_back({ "phone", "Numéro guinéen invalide" });
    // Only the first refused contact row is reported, under the single field "contacts".
    if (auto problem = contactProblem(input.contacts))
        problems.push_back({ "contacts", *problem });
    // The percent is checked only when a discount kind is chosen. A blank kind ignores whatever
    // percent was typed.
    if (!input.discountKind.empty() && !wholePercent(input.discountPercent))
        problems.push_back({ "discountPercent", "Pourcentage entre 1 et 100." });
    std::string enrolledAt = text::trim(input.enrolledAt);
    if (!enrolledAt.empty() && (!isValidDate(enrolledAt) || enrolledAt > day))
        problems.push_back({ "enrolledAt", "Date d'inscription invalide." });
    return problems;
}

}
