/*
 * Checks the staff password rule through its public calls. passwordChecks returns an ordered list
 * of checks, each with an id, a French label and a passed flag. passwordVerdict turns that list
 * into one sentence, and passwordProblem turns the raw password into one. The rule compares
 * passwords in passwordNormalForm, so case, accents and spaces do not hide a common password or
 * the school name, and schoolNameForms supplies the strings the school check looks for.
 */
#include "core/password_rule.h"

#include <gtest/gtest.h>

#include <set>

using namespace moranda;

namespace {

// Keeps the failing ids in the order passwordChecks lists them, so each expected vector below also
// pins that order.
std::vector<std::string> failing(const std::string& password, const PasswordContext& context)
{
    std::vector<std::string> out;
    for (const auto& check : passwordChecks(password, context))
        if (!check.passed)
            out.push_back(check.id);
    return out;
}

}

TEST(PasswordRule, CasesOfTheStaffRule)
{
    const PasswordContext school { "+224 621 23 45 67", "Groupe Scolaire Les Étoiles" };
    // With no phone and an empty school name, the phone and school checks have nothing to match.
    const PasswordContext bare { std::nullopt, "" };
    struct Case {
        std::string password;
        PasswordContext context;
        std::vector<std::string> failing;
    };
    // Length counts characters, not bytes: "Élève été" is 9 characters but 12 UTF-8 bytes and
    // still fails. The byte limit is 72: the first long sentence is 80 bytes, the accented one 82
    // bytes in 79 characters, and the last passes at 68 bytes. A stored phone of only four digits,
    // "6212", is not matched even though the password's digits contain it.
    const std::vector<Case> cases {
        { "Ma fille aime le riz", school, {} },
        { "bonjour12", school, { "length" } },
        { "Élève été", school, { "length" } },
        { "", school, { "length" } },
        { "azertyuiop", school, { "common" } },
        { "AZERTYUIOP", school, { "common" } },
        { "poiuytreza", school, { "common" } },
        { "opazertyui", school, { "common" } },
        { "0123456789", school, { "common" } },
        { "9876543210", school, { "common" } },
        { "abcdefghij", school, { "common" } },
        { "ababababab", school, { "common" } },
        { "éééééééééé", school, { "common" } },
        { "Mot de passe 123 !", school, { "common" } },
        { "Conakry 2025", school, { "common" } },
        { "Alhamdoulillah", school, { "common" } },
        { "appelle-moi au 621 234 567", school, { "phone" } },
        { "appelle-moi au 621 234 567", bare, {} },
        { "appelle-moi au 621 234 567", { "6212", "" }, {} },
        { "appelle-moi au 62 123 456", school, {} },
        { "les ETOILES du soir", school, { "school" } },
        { "Mes étoiles brillent", school, { "school" } },
        { "Mes etoiles brillent", school, { "school" } },
        { "Groupe scolaire du quartier", school, {} },
        { "Nous partons visiter le jardin botanique de Kindia avec les eleves de sixieme A.", school, { "bytes" } },
        { "Nous partons visiter le jardin botanique de Kindia avec les élèves de sixième A", school, { "bytes" } },
        { "Nous partons visiter le jardin botanique de Kindia avec nos élèves", school, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(failing(c.password, c.context), c.failing) << c.password;
}

TEST(PasswordRule, ChecksTheirLabelsAndTheFirstProblem)
{
    const PasswordContext context { "+224 621 23 45 67", "Groupe Scolaire Les Étoiles" };
    auto checks = passwordChecks("bonjour12", context);
    ASSERT_EQ(checks.size(), 4u) << "the size check is listed only when it fails";
    EXPECT_EQ(checks[0].label, "10 caractères au moins (9 saisis)");
    EXPECT_EQ(checks[1].id, "common");
    EXPECT_EQ(checks[1].label, "pas un mot de passe courant");
    EXPECT_EQ(checks[2].label, "sans votre numéro de téléphone");
    EXPECT_EQ(checks[3].label, "sans le nom de l’école");
    // The verdict names only the failing checks, by label, in list order.
    EXPECT_EQ(passwordVerdict(checks), "Il manque : 10 caractères au moins (9 saisis).");
    EXPECT_EQ(passwordProblem("bonjour12", context),
        "Mot de passe trop court : 10 caractères au moins (une petite phrase convient).");

    // 120 characters: the count in the label stops at 99 and the length check passes. The 72-byte
    // check fails and then sits second in the list, and the password is also judged common.
    std::string long120(120, 'x');
    checks = passwordChecks(long120, context);
    EXPECT_EQ(checks[0].label, "10 caractères au moins (99 saisis)");
    EXPECT_EQ(checks[1].label, "72 octets au plus");
    // passwordProblem reports only the first failing check, so here it names the size and not the
    // common check.
    EXPECT_EQ(passwordProblem(long120, context), "Mot de passe trop long : 72 octets au plus.");
    EXPECT_EQ(passwordVerdict(checks), "Il manque : 72 octets au plus ; pas un mot de passe courant.");

    EXPECT_EQ(passwordProblem("azertyuiop", context),
        "Mot de passe trop courant : choisissez-en un moins facile à deviner.");
    EXPECT_EQ(passwordProblem("moi 621234567", context),
        "Le mot de passe ne doit pas contenir votre numéro de téléphone.");
    EXPECT_EQ(passwordProblem("Vive les Étoiles", context), "Le mot de passe ne doit pas contenir le nom de l’école.");
    EXPECT_EQ(passwordProblem("Ma fille aime le riz", context), std::nullopt);
    EXPECT_EQ(passwordVerdict(passwordChecks("Ma fille aime le riz", context)), "Règle respectée.");
}

TEST(PasswordRule, NormalFormAndSchoolNameForms)
{
    // The normal form lowercases, turns accented letters into plain ones (É to e, Ç to c) and
    // removes hyphens, spaces and punctuation.
    EXPECT_EQ(passwordNormalForm("Élève-Été 2024 !"), "eleveete2024");
    EXPECT_EQ(passwordNormalForm("ÇA VA, Ngozi ?"), "cavangozi");

    struct Case {
        std::string name;
        std::vector<std::string> forms;
    };
    // Each name gives its full normal form. In these cases it also gives the last word's normal
    // form when that word has four letters or more and differs from the full form. A hyphenated
    // word stays whole and an apostrophe splits, so "d’Excellence" gives "excellence"; an empty
    // name gives no forms.
    const std::vector<Case> cases {
        { "Groupe Scolaire Les Étoiles", { "groupescolairelesetoiles", "etoiles" } },
        { "École Privée d’Excellence", { "ecolepriveedexcellence", "excellence" } },
        { "Complexe Scolaire Sainte-Marie", { "complexescolairesaintemarie", "saintemarie" } },
        { "Lycée Le Lac", { "lyceelelac" } },
        { "Horizon", { "horizon" } },
        { "La Paix", { "lapaix", "paix" } },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(schoolNameForms(c.name), c.forms) << c.name;
}

TEST(PasswordRule, DenyListIsStoredInNormalForm)
{
    // The list holds 82 distinct entries of 8 to 14 bytes, each unchanged by passwordNormalForm,
    // so normalised input can be compared with it directly.
    const auto& list = commonPasswords();
    EXPECT_EQ(list.size(), 82u);
    std::set<std::string_view> distinct(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), list.size());
    for (auto entry : list) {
        EXPECT_EQ(passwordNormalForm(entry), entry);
        EXPECT_GE(entry.size(), 8u) << entry;
        EXPECT_LE(entry.size(), 14u) << entry;
    }
}
