/*
 * Checks the fixed school catalogue: the four cycles in their order with labels and default term
 * division, the levels and the series offered at the last three, the subject list with its
 * single-grade subjects and key lookups, and the default coefficients for each cycle and series.
 * Each test flattens a listing into one text and compares it whole, so any change in order, a
 * missing entry or an extra one fails as a single string mismatch.
 */
#include "structure/catalogue.h"

#include <gtest/gtest.h>

using namespace moranda;

namespace {

// Joins the default coefficients of a cycle and series as "key n, key n", so one expected string
// per case checks the order, the keys and the values at once; an empty list gives an empty string.
std::string coefficientsText(std::string_view cycle, std::string_view series)
{
    std::string out;
    for (const auto& c : defaultCoefficients(cycle, series))
        out += (out.empty() ? "" : ", ") + c.subjectKey + " " + std::to_string(c.coefficient);
    return out;
}

}

TEST(Catalogue, CyclesInTheirFixedOrderWithLabelsAndDefaultDivision)
{
    std::string listed;
    for (const auto& cycle : cycles())
        listed += cycle.key + "=" + cycle.label + (cycle.early ? " (petite enfance)" : "")
            + (cycle.defaultKind == TermKind::Semestre ? " semestres; " : " trimestres; ");
    EXPECT_EQ(listed,
        "maternelle=Maternelle (petite enfance) trimestres; primaire=Primaire (petite enfance) trimestres; "
        "college=Collège semestres; lycee=Lycée semestres; ");
    // A key outside the catalogue has no label of its own and comes back unchanged.
    EXPECT_EQ(cycleLabel("inconnu"), "inconnu");
    // Unknown keys and repeats are dropped, and the rest is put in the catalogue's cycle order,
    // not the order given.
    EXPECT_EQ(inCycleOrder({ "lycee", "autre", "maternelle", "lycee" }),
        (std::vector<std::string> { "maternelle", "lycee" }));
}

TEST(Catalogue, LevelsSeriesAndSubjects)
{
    std::string listed;
    for (const auto& level : levels()) {
        listed += level.name;
        for (const auto& key : level.series)
            listed += " " + key;
        listed += "; ";
    }
    EXPECT_EQ(listed,
        "Petite section; Moyenne section; Grande section; CP1; CP2; CE1; CE2; CM1; CM2; 7e; 8e; 9e; 10e; "
        "11e SM SE SS; 12e SM SE SS; Terminale SM SE SS; ");
    // CP1 is the fourth level listed, so its zero-based rank is 3; a name outside the list ranks
    // at levels().size(), after every known level.
    EXPECT_EQ(levelRank("CP1"), 3u);
    EXPECT_EQ(levelRank("Seconde"), levels().size());
    EXPECT_EQ(seriesLabel("SE"), "Sciences expérimentales");

    std::string singleGrade;
    for (const auto& subject : catalogueSubjects())
        if (subject.singleGrade)
            singleGrade += subject.name + " ";
    EXPECT_EQ(catalogueSubjects().size(), 20u);
    EXPECT_EQ(singleGrade, "EPS Conduite ");
    EXPECT_EQ(subjectKey("Éveil mathématique"), "eveil_math");
    EXPECT_EQ(subjectKey("Sciences d'observation"), "scobs");
    EXPECT_EQ(subjectKey("Couture"), "Couture") << "a subject outside the catalogue is its own key";
}

TEST(Catalogue, DefaultCoefficientsOfAClass)
{
    struct Case {
        const char* cycle;
        const char* series;
        const char* expected;
    };
    const Case cases[] = {
        { "maternelle", "", "langage 1, graphisme 1, eveil_math 1, decouverte 1, arts 1, eps 1, conduite 1" },
        { "primaire", "", "calcul 2, fr 2, lecture 1, ecriture 1, scobs 1, hg 1, ecm 1, eps 1, conduite 1" },
        { "college", "SE", "maths 4, pc 2, svt 2, fr 4, ang 2, hg 2, eps 1, info 1, conduite 1" },
        { "lycee", "SM", "maths 6, pc 5, svt 3, fr 3, ang 2, philo 3, hg 2, eps 1, info 1, conduite 1" },
        { "lycee", "SS", "maths 2, pc 1, svt 1, fr 4, ang 2, philo 4, hg 4, eps 1, info 1, conduite 1" },
        { "lycee", "SE", "maths 5, pc 5, svt 5, fr 3, ang 2, philo 3, hg 2, eps 1, info 1, conduite 1" },
        { "lycee", "", "eps 1, info 1, conduite 1" },
        { "universite", "", "" },
    };
    // The empty-series lycée case keeps only the subjects that do not depend on a series, and an
    // unknown cycle yields no coefficients at all.
    for (const auto& c : cases)
        EXPECT_EQ(coefficientsText(c.cycle, c.series), c.expected) << c.cycle << " " << c.series;
}
