/*
 * Checks the report card chain from layout to verification: which columns each template shows and
 * how wide the appreciation column stays, how one subject row turns into cell text, how ranks,
 * references, period labels and QR text read, what the class dataset carries, how the PDF lays
 * cards out, and how a batch archives, audits, cancels and refuses. CardsSchool extends the grades
 * fixture with two maths evaluations and one philosophy evaluation already marked. BatchSchool
 * adds progress capture, archive and audit reads and matricule edits on top of it. Most tests call
 * validateAll before building or generating, because unvalidated subjects keep a card from being
 * generated.
 */
#include "assessment/card_signature.h"
#include "core/errors.h"
#include "assessment/report_card_document.h"
#include "assessment/report_cards.h"
#include "core/encoding.h"
#include "documents/pdf.h"
#include "tests/assessment/grades_school.h"
#include "tests/documents/poppler.h"

#include <gtest/gtest.h>

#include <set>

namespace moranda {
namespace {

    using support::codeOf;
    using support::markOf;

    // Page text with its line breaks read as spaces, as a sentence wraps where the column ends.
    std::string oneLine(const std::string& text)
    {
        // Whitespace runs collapse to one space and leading whitespace is dropped, so "a\n\fb"
        // becomes "a b". A trailing break still leaves one space. Tabs are not counted as
        // whitespace.
        std::string out;
        for (char c : text) {
            bool space = c == '\n' || c == ' ' || c == '\f';
            // Skipping when the output is empty or already ends in a space is what merges a run
            // into a single separator.
            if (space && (out.empty() || out.back() == ' '))
                continue;
            out += space ? ' ' : c;
        }
        return out;
    }

    // Gives the last column's width in tenths of a millimetre, truncated by the int cast: 56.0 mm
    // gives "560". Every expected header line ends with the appreciation column, so this reads
    // that column. Comparing the text of whole tenths avoids comparing floats for equality.
    std::string appreciationWidth(const std::vector<CardColumn>& columns)
    {
        return std::to_string(static_cast<int>(columns.back().widthMm * 10));
    }

    // Joins the column headers with single spaces, with no separator before the first one.
    std::string headers(const std::vector<CardColumn>& columns)
    {
        std::string out;
        for (const auto& column : columns)
            out += (out.empty() ? "" : " ") + column.header;
        return out;
    }

    // Each row of the table gives a template, whether the card is annual, the devoir count, the
    // period names and the display options, then the expected header line and appreciation width.
    // The widths show the appreciation column absorbing the room the other columns leave. Hiding
    // the class average and the rank widens it from 56 to 81 mm: the class average column accounts
    // for 14 mm and the rank for 11 mm.
    TEST(ReportCardColumns, FollowTheTemplateTheCardAndTheOptions)
    {
        // Default-constructed options. The first case expects them to show both MOY. CL. and RANG.
        DisplayOptions both;
        DisplayOptions none { .showRank = false, .showClassAverage = false, .showAbsences = true };
        DisplayOptions noRank { .showRank = false, .showClassAverage = true, .showAbsences = true };
        struct Case {
            CardTemplate layout;
            bool annual;
            int devoirs;
            std::vector<std::string> periods;
            DisplayOptions display;
            const char* headers;
            const char* appreciationTenths;
        } cases[] = {
            { CardTemplate::Standard, false, 3, {}, both, "MATIÈRE COEF. DEV. COMPO. MOY./20 POINTS MOY. CL. RANG APPRÉCIATION", "560" },
            { CardTemplate::Standard, false, 3, {}, none, "MATIÈRE COEF. DEV. COMPO. MOY./20 POINTS APPRÉCIATION", "810" },
            { CardTemplate::Standard, false, 3, {}, noRank, "MATIÈRE COEF. DEV. COMPO. MOY./20 POINTS MOY. CL. APPRÉCIATION", "670" },
            { CardTemplate::Detaille, false, 2, {}, both, "MATIÈRE COEF. D1 D2 COMPO. MOY./20 POINTS MOY. CL. RANG APPRÉCIATION", "490" },
            { CardTemplate::Detaille, false, 3, {}, both, "MATIÈRE COEF. D1 D2 D3 COMPO. MOY./20 POINTS MOY. CL. RANG APPRÉCIATION", "420" },
            { CardTemplate::Detaille, false, 6, {}, both, "MATIÈRE COEF. D1 D2 D3 D4 COMPO. MOY./20 POINTS MOY. CL. RANG APPRÉCIATION", "370" },
            { CardTemplate::Detaille, false, 0, {}, both, "MATIÈRE COEF. D1 COMPO. MOY./20 POINTS MOY. CL. RANG APPRÉCIATION", "590" },
            { CardTemplate::Standard, true, 0, { "T1", "T2", "T3" }, both, "MATIÈRE COEF. T1 T2 T3 MOY./20 POINTS MOY. CL. RANG APPRÉCIATION", "490" },
            { CardTemplate::Detaille, true, 0, { "S1", "S2" }, both, "MATIÈRE COEF. S1 S2 MOY./20 POINTS MOY. CL. RANG APPRÉCIATION", "600" },
            { CardTemplate::Economique, false, 4, {}, both, "Matière Coef Dev. Comp. Moy. Pts M. cl. Rg Appréciation", "375" },
            { CardTemplate::Economique, true, 0, { "T1", "T2", "T3" }, both, "Matière Coef T1 T2 T3 Moy. Pts M. cl. Rg Appréciation", "335" },
        };
        // Streaming the expected headers into each failure message identifies which case failed.
        for (const auto& c : cases) {
            auto columns = gradeColumns(c.layout, c.annual, c.devoirs, c.periods, c.display);
            EXPECT_EQ(headers(columns), c.headers) << c.headers;
            EXPECT_EQ(appreciationWidth(columns), c.appreciationTenths) << c.headers;
        }
        // Three devoirs at 9 mm take 27 mm and four at 8 mm take 32 mm. That 5 mm difference
        // matches the appreciation column shrinking from 42 to 37 mm. Index 2 is the first devoir
        // column, after MATIÈRE and COEF.
        auto detailed = gradeColumns(CardTemplate::Detaille, false, 4, {}, both);
        EXPECT_EQ(detailed[2].widthMm, 8);
        EXPECT_EQ(gradeColumns(CardTemplate::Detaille, false, 3, {}, both)[2].widthMm, 9);
    }

    // Builds one grade as JSON with a numeric value (hundredths, so 1250 prints "12,50") and an
    // absence code. Each field is null when not given.
    Json grade(std::optional<std::int64_t> value, std::optional<std::string> code = {})
    {
        return Json { { "value", value ? Json(*value) : Json(nullptr) }, { "code", code ? Json(*code) : Json(nullptr) } };
    }

    // Checks one cell text per case for four variants of a maths row. The plain row's devoir
    // average 1025 is (1250 + 800) / 2, so the devoir coded "A" stays out of it. Its points 4100
    // are 1025 × 4.
    TEST(ReportCardCells, ReadTheSubjectRow)
    {
        Json plain { { "name", "Mathématiques" }, { "coefficient", 4 },
            { "devoirs", { grade(1250), grade({}, "A"), grade(800) } }, { "devoirAvg", 1025 },
            { "composition", grade({}, "N") }, { "average", 1025 }, { "points", 4100 }, { "classAverage", 1130 },
            { "rank", 2 }, { "rankTied", true }, { "appreciation", "Bon travail" }, { "exempt", false } };
        // Every devoir coded and no devoir average: the average cell prints the absence text
        // instead of a dash.
        Json coded = plain;
        coded["devoirs"] = { grade({}, "A"), grade({}, "N") };
        coded["devoirAvg"] = nullptr;
        coded["rank"] = 1;
        coded["rankTied"] = false;
        // No devoir and no composition at all: the devoir average and composition cells show a
        // dash.
        Json noTest = plain;
        noTest["devoirs"] = Json::array();
        noTest["devoirAvg"] = nullptr;
        noTest["composition"] = nullptr;
        // An exempt subject prints "Disp." in grade cells, but a dash for points and rank.
        Json exempt = plain;
        exempt["exempt"] = true;
        // An annual row carries only per-period averages; a null period average prints as a dash.
        Json annual { { "termAverages", { 1200, nullptr, 950 } }, { "exempt", false } };

        // Only the kind and the index matter here. The index picks the devoir or period, and a
        // devoir index past the last grade (3 of 0..2) prints a dash.
        auto column = [](GradeColumn kind, int index = 0) { return CardColumn { kind, "", 10, documents::Align::Right, index }; };
        struct Case {
            const Json* row;
            CardColumn column;
            bool half;
            const char* expected;
        } cases[] = {
            { &plain, column(GradeColumn::DevoirAverage), false, "10,25" },
            { &plain, column(GradeColumn::Devoir, 0), false, "12,50" },
            { &plain, column(GradeColumn::Devoir, 1), false, "Abs." },
            { &plain, column(GradeColumn::Devoir, 3), false, "—" },
            { &plain, column(GradeColumn::Composition), false, "Abs. NJ" },
            { &plain, column(GradeColumn::Average), false, "10,25" },
            { &plain, column(GradeColumn::Points), false, "41,00" },
            { &plain, column(GradeColumn::ClassAverage), false, "11,30" },
            { &plain, column(GradeColumn::Rank), false, "2e ex." },
            { &plain, column(GradeColumn::Rank), true, "2e ex" },
            { &plain, column(GradeColumn::Coefficient), false, "4" },
            { &coded, column(GradeColumn::DevoirAverage), false, "Abs." },
            { &coded, column(GradeColumn::Rank), false, "1er" },
            { &noTest, column(GradeColumn::DevoirAverage), false, "—" },
            { &noTest, column(GradeColumn::Composition), false, "—" },
            { &exempt, column(GradeColumn::DevoirAverage), false, "Disp." },
            { &exempt, column(GradeColumn::Devoir, 0), false, "Disp." },
            { &exempt, column(GradeColumn::Composition), false, "Disp." },
            { &exempt, column(GradeColumn::Average), false, "Disp." },
            { &exempt, column(GradeColumn::Points), false, "—" },
            { &exempt, column(GradeColumn::Rank), false, "—" },
            { &annual, column(GradeColumn::PeriodAverage, 0), false, "12,00" },
            { &annual, column(GradeColumn::PeriodAverage, 1), false, "—" },
            { &annual, column(GradeColumn::PeriodAverage, 2), false, "9,50" },
        };
        // The half flag, set in a single case, gives the rank abbreviation without its final
        // period.
        for (const auto& c : cases)
            EXPECT_EQ(gradeCellText(*c.row, c.column, c.half), c.expected) << c.expected;
    }

    // The rank text on the results line gets gendered wording when the student is not ranked. The
    // line reads "Non classé" even when ranked is true but the rank is null. A tie adds "ex æquo",
    // and the class size follows the slash.
    TEST(ReportCardRank, ReadsTiesAndUnrankedStudents)
    {
        struct Case {
            const char* sex;
            Json results;
            const char* expected;
        } cases[] = {
            { "F", { { "ranked", false }, { "rank", nullptr }, { "tied", false } }, "Non classée" },
            { "M", { { "ranked", false }, { "rank", nullptr }, { "tied", false } }, "Non classé" },
            { "M", { { "ranked", true }, { "rank", nullptr }, { "tied", false } }, "Non classé" },
            { "M", { { "ranked", true }, { "rank", 2 }, { "tied", true } }, "2e ex æquo / 40" },
            { "F", { { "ranked", true }, { "rank", 1 }, { "tied", false } }, "1er / 40" },
        };
        for (const auto& c : cases) {
            // The class size comes from the top-level effectif, 40 in every case.
            Json data { { "student", { { "sex", c.sex } } }, { "results", c.results }, { "effectif", 40 } };
            EXPECT_EQ(resultRankText(data), c.expected);
        }
    }

    // A Term with only its index set yields the code T and the TRIMESTRE label. The kind
    // "semestre" yields S, and no term at all yields AN and ANNUEL. The reference is "BUL-", then
    // the period code, then the student part given as second argument.
    TEST(ReportCardReference, NamesThePeriodAndTheStudent)
    {
        Term second;
        second.index = 2;
        Term semester;
        semester.index = 1;
        semester.kind = "semestre";
        EXPECT_EQ(cardReference(periodCode(second), "LSM-25-0142"), "BUL-T2-LSM-25-0142");
        EXPECT_EQ(cardReference(periodCode(semester), "LSM-25-0142"), "BUL-S1-LSM-25-0142");
        EXPECT_EQ(cardReference(periodCode(std::nullopt), "LSM-25-0142"), "BUL-AN-LSM-25-0142");
        EXPECT_EQ(cardPeriodLabel(second), "2e TRIMESTRE");
        Term first;
        first.index = 1;
        EXPECT_EQ(cardPeriodLabel(first), "1er TRIMESTRE");
        EXPECT_EQ(cardPeriodLabel(std::nullopt), "ANNUEL");
    }

    // The summary joins name, class, period short name and the average in hundredths with " · ".
    // The QR text is MORANDA, the reference, the first 16 hex characters of the hash and the
    // summary, separated by "|". It gets "|S1:" and the signature appended only when a signature
    // is given.
    TEST(ReportCardQrText, IsBuiltByteForByte)
    {
        Json data { { "student", { { "lastName", "SOW" }, { "firstName", "Awa" } } }, { "className", "7e A" },
            { "period", { { "short", "T2" } } }, { "results", { { "average", 1250 } } } };
        auto summary = cardSummary(data);
        EXPECT_EQ(summary, "SOW Awa · 7e A · T2 · 12,50");
        std::string hash = "3f9c0a1b2c3d4e5f60718293a4b5c6d7e8f9000102030405060708090a0b0c0d";
        EXPECT_EQ(qrText("BUL-T2-LSM-25-0142", hash, summary, std::nullopt),
            "MORANDA|BUL-T2-LSM-25-0142|3f9c0a1b2c3d4e5f|SOW Awa · 7e A · T2 · 12,50");
        EXPECT_EQ(qrText("BUL-T2-LSM-25-0142", hash, summary, std::string("abc")),
            "MORANDA|BUL-T2-LSM-25-0142|3f9c0a1b2c3d4e5f|SOW Awa · 7e A · T2 · 12,50|S1:abc");
    }

    // The grades school with its second trimester marked: mathematics (a test and a composition) and philosophy
    // (one composition). Awa and Aïssatou share the first rank, Mamadou is third; the roster reads BAH Mamadou,
    // DIALLO Aïssatou, SOW Awa.
    struct CardsSchool : support::GradesSchool {
        // Handles of the three evaluations. Later tests use their ids to validate them, add grades
        // and record catch-ups.
        Evaluation test, composition, philo;

        // The identity setting supplies the motto and the head title "Principal" printed on the
        // cards. It has no logo, which readiness reports as missing. Marks are in hundredths: s1
        // (SOW Awa) and s3 (DIALLO Aïssatou) score the same everywhere and tie for first, while s2
        // (BAH Mamadou) scores lower in maths and gets code "D" in philosophy, which makes him
        // exempt there.
        CardsSchool()
        {
            saveRecord(director, "settings",
                Json { { "id", "identity" },
                    { "value", { { "name", "Lycée Sainte-Marie" }, { "ministryLine", "Ministère de l'Enseignement" },
                                   { "motto", "Savoir et servir" }, { "cycles", { "college" } },
                                   { "headTitles", { { "college", "Principal" } } } } } });
            test = create(teacher, "devoir");
            composition = create(teacher, "composition");
            philo = create(otherTeacher, "composition", "c7a", "philo");
            writeGrades(teacher, test.id, { { "s1", markOf(1500) }, { "s2", markOf(1200) }, { "s3", markOf(1500) } });
            writeGrades(teacher, composition.id, { { "s1", markOf(1400) }, { "s2", markOf(800) }, { "s3", markOf(1400) } });
            writeGrades(otherTeacher, philo.id, { { "s1", markOf(1000) }, { "s2", codeOf("D") }, { "s3", markOf(1000) } });
        }

        // Each evaluation is validated by the director. Until then, readiness counts their
        // subjects as drafts.
        void validateAll()
        {
            for (const auto& id : { test.id, composition.id, philo.id })
                validateEvaluation(director, id);
        }

        // An empty period means the fixture's current term, and any other value is passed through
        // (a year id gives the annual cards). The attendance counter gives s2 three absences, one
        // of them unjustified, and two lates, and every other student nothing. The edition date is
        // fixed so printed references and dates stay stable.
        ClassCards build(DisplayOptions display = {}, std::string period = {})
        {
            ReadTx read(*school.store);
            auto counter = [](const std::string& studentId, const std::string&, const std::string&) {
                return studentId == "s2" ? CardAttendance { 3, 1, 2 } : CardAttendance {};
            };
            return *buildClassCards(read, "c7a", period.empty() ? term : period, display, "2026-03-09", counter);
        }
    };

    // Cards come back in roster order: index 0 is Mamadou (s2), 1 is Aïssatou (s3), 2 is Awa (s1).
    TEST(ReportCardDataset, WaitsForValidationThenCarriesTheResults)
    {
        CardsSchool s;
        auto draft = s.build();
        EXPECT_EQ(draft.readiness.subjectsTotal, 2);
        EXPECT_EQ(draft.readiness.subjectsValidated, 0);
        EXPECT_EQ(draft.readiness.drafts, (std::vector<std::string> { "Mathématiques", "Philosophie" }));
        EXPECT_FALSE(draft.readiness.mayGenerate);
        EXPECT_EQ(draft.readiness.headerMissing, std::vector<std::string> { "logo" });

        s.closeTerm();
        EXPECT_TRUE(s.build().readiness.mayGenerate) << "a closed period generates with subjects in draft";

        // Appreciations are written only for philosophy and only for s1 and s3. s2 is exempt there
        // and has no average to comment, so philosophy counts as complete and maths does not. The
        // council record exists only for s2, so the first student in roster order without one is
        // s3.
        s.validateAll();
        saveRecord(s.director, "appreciations",
            Json { { "id", s.term + ":philo:s1" }, { "termId", s.term }, { "subjectId", "philo" }, { "studentId", "s1" },
                { "text", "Réflexion solide" } });
        saveRecord(s.director, "appreciations",
            Json { { "id", s.term + ":philo:s3" }, { "termId", s.term }, { "subjectId", "philo" }, { "studentId", "s3" },
                { "text", "Bien" } });
        saveRecord(s.director, "council",
            Json { { "id", s.term + ":s2" }, { "termId", s.term }, { "studentId", "s2" }, { "decision", "avertissement_travail" },
                { "comment", "Doit se ressaisir" } });
        auto cards = s.build();
        const auto& ready = cards.readiness;
        EXPECT_EQ(ready.subjectsValidated, 2);
        EXPECT_TRUE(ready.mayGenerate);
        EXPECT_EQ(ready.appreciationsComplete, 1) << "philosophy: every student with an average has a comment";
        EXPECT_EQ(ready.councilDone, 1);
        EXPECT_EQ(ready.firstWithoutCouncil, std::optional<std::string>("s3"));
        ASSERT_EQ(cards.cards.size(), 3u);

        const Json& awa = cards.cards[2].data;
        // With no matricule set, the reference ends with the student id. The verification tests
        // set a matricule to change that ending.
        EXPECT_EQ(awa["ref"], "BUL-T2-LSM-25-s1");
        EXPECT_EQ(awa["period"]["label"], "2e TRIMESTRE");
        EXPECT_EQ(awa["effectif"], 3);
        EXPECT_EQ(awa["results"]["rank"], 1);
        EXPECT_EQ(awa["results"]["tied"], true);
        EXPECT_EQ(awa["subjects"][0]["teacher"], "M. Keïta");
        EXPECT_EQ(awa["subjects"][0]["devoirs"][0]["value"], 1500);
        EXPECT_EQ(awa["subjects"][1]["appreciation"], "Réflexion solide");
        EXPECT_EQ(awa["school"]["headTitle"], "Principal");
        const Json& mamadou = cards.cards[0].data;
        EXPECT_EQ(mamadou["subjects"][1]["exempt"], true);
        EXPECT_EQ(mamadou["attendance"], (Json { { "absences", 3 }, { "unjustified", 1 }, { "lates", 2 } }));
        EXPECT_EQ(mamadou["council"]["decision"], "avertissement_travail");
        EXPECT_FALSE(mamadou.contains("catchUp"));
    }

    // Two pending maths catch-ups differ only in student and deadline. Awa's, with the later
    // deadline, blocks her card. Mamadou's, with the earlier one, only adds a mention. Aïssatou's
    // philosophy catch-up is done.
    TEST(ReportCardDataset, CatchUpsBlockOrAreMentioned)
    {
        CardsSchool s;
        s.validateAll();
        saveRecord(s.director, "catchUps",
            Json { { "id", s.composition.id + ":s1" }, { "evaluationId", s.composition.id }, { "studentId", "s1" },
                { "classId", "c7a" }, { "subjectId", "maths" }, { "termId", s.term }, { "status", "a_organiser" },
                { "deadline", "2026-03-20" } });
        saveRecord(s.director, "catchUps",
            Json { { "id", s.composition.id + ":s2" }, { "evaluationId", s.composition.id }, { "studentId", "s2" },
                { "classId", "c7a" }, { "subjectId", "maths" }, { "termId", s.term }, { "status", "a_organiser" },
                { "deadline", "2026-03-01" } });
        saveRecord(s.director, "catchUps",
            Json { { "id", s.philo.id + ":s3" }, { "evaluationId", s.philo.id }, { "studentId", "s3" }, { "classId", "c7a" },
                { "subjectId", "philo" }, { "termId", s.term }, { "status", "fait" }, { "deadline", "2026-03-20" } });
        auto cards = s.build();
        const auto& mamadou = cards.cards[0];
        const auto& aissatou = cards.cards[1];
        const auto& awa = cards.cards[2];
        EXPECT_EQ(awa.blocked, std::vector<std::string> { "Mathématiques" });
        EXPECT_EQ(mamadou.blocked, std::vector<std::string> {});
        EXPECT_EQ(mamadou.data["catchUp"]["mention"], Json::array({ "Mathématiques" }));
        EXPECT_FALSE(aissatou.data.contains("catchUp")) << "a catch-up done leaves the card alone";
    }

    // Saving identity again replaces the fixture's setting with one that carries a logo as a
    // base64 data URL. The dataset keeps only the SHA-256 hex of the decoded bytes in each card
    // and stores the bytes once in cards.images under that digest.
    TEST(ReportCardDataset, KeepsImagesOutByDigest)
    {
        CardsSchool s;
        std::string png = "\x89PNG\r\n\x1A\nfake";
        saveRecord(s.director, "settings",
            Json { { "id", "identity" },
                { "value", { { "name", "Lycée Sainte-Marie" }, { "logo", "data:image/png;base64," + base64Encode(png) } } } });
        auto cards = s.build();
        const Json& identity = cards.cards[0].data["school"]["identity"];
        EXPECT_FALSE(identity.contains("logo"));
        EXPECT_EQ(identity["logoSha256"], sha256Hex(png));
        EXPECT_EQ(cards.images.at(sha256Hex(png)), png);
    }

    // Passing the year id gives the annual dataset. Its key and snapshot period say "annuel", its
    // reference uses AN, and it has no devoir columns. The maths term average 1433 for Awa matches
    // (1500 + 2 × 1400) / 3 truncated.
    TEST(ReportCardDataset, AnnualCardAveragesThePeriods)
    {
        CardsSchool s;
        s.validateAll();
        auto cards = s.build({}, "y25");
        EXPECT_EQ(cards.periodKey, "annuel:y25");
        EXPECT_EQ(cards.snapshotPeriod, "annuel");
        const Json& awa = cards.cards[2].data;
        EXPECT_EQ(awa["ref"], "BUL-AN-LSM-25-s1");
        EXPECT_EQ(awa["annualPeriods"], Json::array({ "T1", "T2", "T3" }));
        EXPECT_EQ(awa["subjects"][0]["termAverages"][1], 1433);
        EXPECT_EQ(awa["devoirColumns"], 0);
        EXPECT_FALSE(cards.readiness.mayGenerate) << "the first and third trimesters have no evaluation";
    }

    // Each card is printed with the SHA-256 of its JSON dump as hash and no signature. The
    // Standard template gives one page per card in roster order, so Awa is on page 3 and Mamadou
    // on page 1. The Economique template fits the first two students on page 1 and Awa on page 2.
    TEST(ReportCardDocument, PrintsTheCardsInOrder)
    {
        CardsSchool s;
        s.validateAll();
        saveRecord(s.director, "council",
            Json { { "id", s.term + ":s2" }, { "termId", s.term }, { "studentId", "s2" }, { "decision", "avertissement_travail" },
                { "comment", "Doit se ressaisir" } });
        auto cards = s.build();
        std::vector<PrintedCard> printed;
        for (const auto& card : cards.cards)
            printed.push_back({ card.data, sha256Hex(card.data.dump()), std::nullopt });

        testing::PdfFile standard(documents::renderPdf(reportCardDocument(printed, CardTemplate::Standard, cards.images)));
        // The info text pads the field, so the spaces before the count must match exactly.
        EXPECT_NE(standard.info().find("Pages:           3"), std::string::npos) << standard.info();
        auto first = oneLine(standard.text(3));
        // Awa is tied for first of three, and she has no absences or sanctions, which print as
        // "néant".
        for (const char* expected : { "BULLETIN DE NOTES", "2e TRIMESTRE", "Année scolaire 2025–2026", "SOW Awa",
                 "1er ex æquo / 3", "Réf. BUL-T2-LSM-25-s1 · Édité le 09/03/2026 · Moranda", "Vérifier l’authenticité",
                 "Le Principal", "Savoir et servir", "Absences : néant", "Sanctions : néant" })
            EXPECT_NE(first.find(expected), std::string::npos) << expected << "\n" << first;
        auto second = oneLine(standard.text(1));
        // Mamadou's page shows the attendance from the counter and the council decision with its
        // comment.
        for (const char* expected : { "BAH Mamadou", "3e / 3", "Disp.", "Absences : 3 demi-journées (dont 1 non justifiée)",
                 "Retards : 2", "Sanctions : Avertissement travail", "Doit se ressaisir" })
            EXPECT_NE(second.find(expected), std::string::npos) << expected << "\n" << second;
        EXPECT_NE(standard.text(2).find("DIALLO Aïssatou"), std::string::npos);

        testing::PdfFile economique(documents::renderPdf(reportCardDocument(printed, CardTemplate::Economique, cards.images)));
        EXPECT_NE(economique.info().find("Pages:           2"), std::string::npos) << economique.info();
        auto sheet = economique.text(1);
        EXPECT_LT(sheet.find("BAH Mamadou"), sheet.find("DIALLO Aïssatou")) << sheet;
        EXPECT_NE(sheet.find("DIALLO Aïssatou"), std::string::npos) << sheet;
        EXPECT_NE(economique.text(2).find("SOW Awa"), std::string::npos);
    }

}
}

namespace moranda {
namespace {

    // Adds what the batch tests need: progress calls collected in order, reads of the archive and
    // of generation audits, and matricule edits.
    struct BatchSchool : CardsSchool {
        BatchHooks hooks()
        {
            BatchHooks out;
            // Records every progress call as (done, total), so tests can check the sequence and
            // cancel on a given step.
            out.progress = [this](int done, int total) { steps.emplace_back(done, total); };
            return out;
        }
        std::vector<std::pair<int, int>> steps;

        std::vector<ReportCardRecord> archive()
        {
            ReadTx read(*school.store);
            return selectRecords<ReportCardRecord>(read, Query {});
        }

        // The student is read, its matricule changed and the record saved again as director. The
        // next generation then uses the matricule in the reference.
        void setMatricule(const std::string& studentId, const std::string& matricule)
        {
            ReadTx read(*school.store);
            auto student = *getRecord<Student>(read, studentId);
            student.matricule = matricule;
            saveRecord(director, student);
        }

        // Collects the summary of each audit entry whose action is bulletins.generate.
        std::vector<std::string> generateAudits()
        {
            ReadTx read(*school.store);
            std::vector<std::string> out;
            for (const auto& entry : findRecords<AuditEntry>(read, "action", "bulletins.generate"))
                out.push_back(entry.summary);
            return out;
        }
    };

    // Progress is reported once before the first card and once after each card, giving four steps
    // for three students. The file name joins the period short name and the class name with spaces
    // turned into underscores. Each archived row stores the card JSON as text, its SHA-256 and the
    // batch's id and time.
    TEST(ReportCardBatch, ArchivesEveryCardWithItsHashAndPrintsTheClass)
    {
        BatchSchool s;
        s.validateAll();
        auto outcome = generateBatch(s.director, { "c7a", s.term, CardTemplate::Standard, {}, ExportMode::Single }, s.hooks());
        EXPECT_EQ(outcome.archived, 3);
        EXPECT_EQ(outcome.fileName, "Bulletins_T2_7e_A.pdf");
        EXPECT_EQ(s.steps, (std::vector<std::pair<int, int>> { { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 } }));
        auto rows = s.archive();
        ASSERT_EQ(rows.size(), 3u);
        for (const auto& row : rows) {
            EXPECT_EQ(row.hash, sha256Hex(row.data));
            EXPECT_EQ(row.batchId, outcome.batchId);
            EXPECT_EQ(row.generatedAt, outcome.generatedAt);
            EXPECT_EQ(row.period, s.term);
            EXPECT_EQ(row.templateKey, "standard");
            EXPECT_EQ(Json::parse(row.data)["ref"], row.ref);
        }
        EXPECT_EQ(s.generateAudits(), std::vector<std::string> { "3 bulletins T2 générés — 7e A (modèle Standard)" });
        // Only the start of the summary is fixed. It goes on with the file size.
        EXPECT_TRUE(batchSummary(outcome, ExportMode::Single).starts_with("3 bulletins générés — 1 fichier PDF (0,"))
            << batchSummary(outcome, ExportMode::Single);

        testing::PdfFile pdf(outcome.file);
        EXPECT_NE(pdf.info().find("Pages:           3"), std::string::npos);
        EXPECT_NE(pdf.info().find("Bulletins T2 — 7e A"), std::string::npos) << pdf.info();
        auto text = pdf.text();
        auto bah = text.find("BAH Mamadou"), diallo = text.find("DIALLO Aïssatou"), sow = text.find("SOW Awa");
        EXPECT_LT(bah, diallo);
        EXPECT_LT(diallo, sow);
        EXPECT_NE(sow, std::string::npos);

        // A regeneration archives new versions under the same references; the rows already written stay.
        s.school.realClock.advance(60'000);
        generateBatch(s.director, { "c7a", s.term, CardTemplate::Economique, {}, ExportMode::Zip }, s.hooks());
        ReadTx read(*s.school.store);
        auto versions = archivedVersions(read, "BUL-T2-LSM-25-s1");
        ASSERT_EQ(versions.size(), 2u);
        EXPECT_EQ(versions[1].id, std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.studentId == "s1"; })->id);
    }

    // The cancel hook turns true once two progress steps are recorded, at (0,3) and then (1,3).
    // One card is archived before the stop, no file is produced, and the audit notes the
    // cancellation.
    TEST(ReportCardBatch, StopsBetweenStudentsWhenCancelled)
    {
        BatchSchool s;
        s.validateAll();
        auto hooks = s.hooks();
        hooks.cancelled = [&s] { return s.steps.size() >= 2; };
        auto outcome = generateBatch(s.director, { "c7a", s.term, CardTemplate::Standard, {}, ExportMode::Single }, hooks);
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_EQ(outcome.archived, 1);
        EXPECT_TRUE(outcome.file.empty());
        EXPECT_EQ(s.archive().size(), 1u);
        EXPECT_EQ(s.generateAudits(),
            std::vector<std::string> { "1 bulletin T2 générés — 7e A (modèle Standard) — génération annulée" });
    }

    // The lambda returns the exception message, or an empty string when generation goes through.
    // The director is refused while subjects are unvalidated. After validation, the teacher is
    // refused for lack of rights.
    TEST(ReportCardBatch, RefusesWhatCannotBeGenerated)
    {
        BatchSchool s;
        auto refusal = [&](Context& ctx) {
            try {
                generateBatch(ctx, { "c7a", s.term, CardTemplate::Standard, {}, ExportMode::Single }, s.hooks());
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
            return std::string();
        };
        EXPECT_EQ(refusal(s.director), "Toutes les matières doivent être validées");
        s.validateAll();
        EXPECT_EQ(refusal(s.teacher), "Vous n'avez pas les droits pour cette action.");
        // A pending catch-up for s1 with no evaluation id still blocks only Awa. The other two
        // cards are archived, and the summary names the blocked student.
        saveRecord(s.director, "catchUps",
            Json { { "id", "x:s1" }, { "studentId", "s1" }, { "classId", "c7a" }, { "subjectId", "maths" },
                { "termId", s.term }, { "status", "a_organiser" }, { "deadline", "2026-03-20" } });
        auto outcome = generateBatch(s.director, { "c7a", s.term, CardTemplate::Standard, {}, ExportMode::Single }, s.hooks());
        EXPECT_EQ(outcome.archived, 2);
        EXPECT_EQ(batchSummary(outcome, ExportMode::Single), "2 bulletins générés · 1 bloqué (rattrapage à organiser : SOW Awa)");
        EXPECT_EQ(s.archive().size(), 2u);
    }

}
}

namespace moranda {
namespace {

    // A fixed 32-byte seed gives the Ed25519 key pair. The batch signs through the sign hook.
    // Ed25519 signatures are deterministic, so signing signedText(ref, hash, summary) again here
    // reproduces the signature the batch put in the QR.
    TEST(ReportCardVerification, ComparesWithTheArchiveAndTheRegisteredKey)
    {
        BatchSchool s;
        s.validateAll();
        s.setMatricule("s1", "LSM-25-0142");
        std::string seed(32, '\x05');
        std::string key = base64Url(publicKeyOf(seed));
        auto hooks = s.hooks();
        hooks.sign = [&seed](const std::string& text) { return base64Url(signEd25519(seed, text)); };
        generateBatch(s.director, { "c7a", s.term, CardTemplate::Standard, {}, ExportMode::Single }, hooks);
        ReadTx read(*s.school.store);
        auto first = archivedVersions(read, "BUL-T2-LSM-25-0142").front();
        auto data = Json::parse(first.data);
        auto summary = cardSummary(data);
        auto signature = base64Url(signEd25519(seed, signedText(first.ref, first.hash, summary)));
        auto signedQr = qrText(first.ref, first.hash, summary, signature);
        auto unsignedQr = qrText(first.ref, first.hash, summary, std::nullopt);

        // The outcome cards are rows of (label, value) pairs; entries 0, 2 and 4 are the student,
        // the period and the rank.
        auto authentic = verifyCardText(read, signedQr, key, true);
        EXPECT_EQ(authentic.tone, Verification::Tone::Success);
        EXPECT_EQ(authentic.title, "Authentique");
        EXPECT_EQ(authentic.lines.front(),
            "Ce bulletin correspond exactement à l’instantané archivé le 09/03/2026 à 09:41. Signature de l’établissement vérifiée.");
        ASSERT_EQ(authentic.cards.size(), 1u);
        EXPECT_EQ(authentic.cards[0][0], (std::pair<std::string, std::string> { "Élève", "SOW Awa · LSM-25-0142" }));
        EXPECT_EQ(authentic.cards[0][2], (std::pair<std::string, std::string> { "Période", "2e trimestre · Année 2025–2026" }));
        EXPECT_EQ(authentic.cards[0][4], (std::pair<std::string, std::string> { "Rang", "1er ex æquo / 3" }));

        auto unsignedOne = verifyCardText(read, unsignedQr, key, true);
        EXPECT_EQ(unsignedOne.title, "Authentique, avec réserve");
        EXPECT_EQ(unsignedOne.reserves, std::vector<std::string> { "QR non signé : l’établissement signe ses bulletins, mais ce QR ne porte pas de signature (ancien bulletin, ou signature retirée)." });

        // Changing "SOW" to "SAW" in the summary leaves the reference and hash intact, but the
        // signature no longer matches the text.
        std::string forged = signedQr;
        forged.replace(forged.find("SOW Awa"), 3, "SAW");
        auto falsified = verifyCardText(read, forged, key, true);
        EXPECT_EQ(falsified.tone, Verification::Tone::Failure);
        EXPECT_EQ(falsified.title, "Signature non valable : document falsifié");

        // A correctly signed QR for a reference not in the archive is still reported as signed by
        // the school, with a line saying that only the QR data can be shown.
        auto elsewhere = verifyCardText(read, qrText("BUL-T2-LSM-25-9999", first.hash, summary,
            base64Url(signEd25519(seed, signedText("BUL-T2-LSM-25-9999", first.hash, summary)))), key, true);
        EXPECT_EQ(elsewhere.title, "Authentique — signé par l’établissement");
        EXPECT_EQ(elsewhere.lines.back(), "Ce bulletin n’est pas archivé sur ce poste : seules les informations du QR code sont affichées.");

        auto unknown = verifyCardText(read, qrText("BUL-T2-LSM-25-9999", first.hash, summary, std::nullopt), key, false);
        EXPECT_EQ(unknown.title, "Ne correspond à aucun bulletin archivé sur ce poste");
        EXPECT_EQ(unknown.lines, std::vector<std::string> { "Aucun bulletin « BUL-T2-LSM-25-9999 » n’est archivé sur ce poste. Si le bulletin a été édité sur un autre poste, vérifiez-le sur ce poste-là." });

        // A bare reference inside free text is found even in lower case. It gives an informational
        // outcome that counts the archived versions.
        auto bare = verifyCardText(read, "voir bul-t2-lsm-25-0142 ?", key, true);
        EXPECT_EQ(bare.tone, Verification::Tone::Information);
        EXPECT_EQ(bare.title, "Référence trouvée — 1 version archivée");

        // Each text is refused with the same UserError: a hash one character short of 16, text
        // with no reference, and a reference whose period code T4 is not accepted.
        for (const char* refused : { "MORANDA|BUL-T2-LSM-25-s1|0123456789abcde|x", "bonjour", "BUL-T4-LSM-25-0142" }) {
            try {
                verifyCardText(read, refused, key, true);
                ADD_FAILURE() << refused;
            } catch (const UserError& error) {
                EXPECT_STREQ(error.what(), "QR code illisible ou altéré, ou aucune référence de bulletin reconnue dans ce texte.");
            }
        }
    }

    // When two students share a matricule, their references coincide. Checking the bare reference
    // without a key lists one archived version per student. Comparing as a set leaves their order
    // open.
    TEST(ReportCardVerification, ListsBothStudentsOfADuplicateReference)
    {
        BatchSchool s;
        // A second student enrolled under Awa's registration number.
        s.addStudent("s4", "TOURÉ", "Binta", "c7a");
        // s4 needs marks in all three evaluations so that validation and generation cover s4 like
        // the other students.
        writeGrades(s.teacher, s.test.id, { { "s4", markOf(1100) } });
        writeGrades(s.teacher, s.composition.id, { { "s4", markOf(1100) } });
        writeGrades(s.otherTeacher, s.philo.id, { { "s4", markOf(1100) } });
        s.validateAll();
        s.setMatricule("s1", "LSM-25-0142");
        s.setMatricule("s4", "LSM-25-0142");
        generateBatch(s.director, { "c7a", s.term, CardTemplate::Standard, {}, ExportMode::Single }, s.hooks());
        ReadTx read(*s.school.store);
        auto outcome = verifyCardText(read, "BUL-T2-LSM-25-0142", std::nullopt, true);
        EXPECT_EQ(outcome.title, "Référence trouvée — 2 versions archivées");
        ASSERT_EQ(outcome.cards.size(), 2u);
        std::set<std::string> students { outcome.cards[0][0].second, outcome.cards[1][0].second };
        EXPECT_EQ(students, (std::set<std::string> { "SOW Awa · LSM-25-0142", "TOURÉ Binta · LSM-25-0142" }));
    }

}
}
