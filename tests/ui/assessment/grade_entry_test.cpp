// The writes of the grade-entry screen read every text and check every right on this side: what the page
// sends is only texts, and a forged request writes nothing.

#include "assessment/evaluations.h"
#include "tests/ui/workstation.h"

using namespace moranda;
using support::TestWorkstation;

namespace {

// Fixture that builds a school from the workstation's current year. Maths is linked to the first
// two classes, with coefficient 2. Its teacher is u-enseignant in the first class and u-autre in
// the second. Students s1–s3 are in the first class and x1 in the second. One evaluation is
// created in the first class, and the station ends logged in as "enseignant".
struct EntryStation {
    TestWorkstation station;
    std::string classId, otherClassId, termId, subjectId;
    std::string evaluationId;

    EntryStation()
    {
        // All setup writes go through the founder context, so the teacher's rights never block
        // them.
        Context ctx = station.founder();
        std::vector<SchoolClass> classes;
        std::vector<Term> terms;
        {
            ReadTx read(station.app->store());
            // front() and the at() calls below require a current year with at least two classes
            // and one term in the workstation's starting data; at() throws otherwise.
            auto year = findRecords<SchoolYear>(read, "current", true).front();
            classes = findRecords<SchoolClass>(read, "yearId", year.id);
            terms = findRecords<Term>(read, "yearId", year.id);
        }
        classId = classes.at(0).id;
        otherClassId = classes.at(1).id;
        termId = terms.at(0).id;
        saveRecord(ctx, "subjects", Json { { "id", "maths" }, { "name", "Mathématiques" }, { "shortName", "Maths" }, { "order", 1 } });
        subjectId = "maths";
        // Each class-subject id is "<classId>:maths". Only the first class names u-enseignant as
        // teacher, and the refusal in ATeacherWritesOnlyInHisOwnClassSubject depends on that.
        for (const auto& id : { classId, otherClassId })
            saveRecord(ctx, "classSubjects",
                Json { { "id", id + ":maths" }, { "classId", id }, { "subjectId", "maths" }, { "coefficient", 2 },
                    { "teacherId", id == classId ? "u-enseignant" : "u-autre" } });
        // The pre-increment makes the ids s1, s2 and s3, matching BAH, CAMARA and DIALLO in that
        // order. The paste test relies on this row order.
        int n = 0;
        for (const char* name : { "BAH", "CAMARA", "DIALLO" })
            addStudent("s" + std::to_string(++n), name, classId);
        addStudent("x1", "SOW", otherClassId);
        auto evaluation = createEvaluation(ctx, { classId, subjectId, termId, "devoir", "2026-03-02", "20" });
        evaluationId = evaluation.id;
        // The login comes last so that every write above is made by the founder, not the teacher.
        station.logIn("enseignant");
    }

    void addStudent(const std::string& id, const std::string& lastName, const std::string& inClass)
    {
        Context ctx = station.founder();
        saveRecord(ctx, "students",
            Json { { "id", id }, { "matricule", "LSM-" + id }, { "lastName", lastName }, { "firstName", "Awa" }, { "sex", "F" },
                { "classId", inClass }, { "status", "inscrit" }, { "enrolledAt", "2025-10-01" }, { "searchKey", id } });
    }

    // Refusals are expected as 200 responses with a JSON body that carries "ok": false. For that
    // reason status and content type are checked on every post, not only on successes.
    Json post(const std::string& path, std::multimap<std::string, std::string> form)
    {
        auto response = station.post(path, std::move(form));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.contentType, "application/json");
        return Json::parse(response.body);
    }

    // Maps each student with a stored grade to its displayed text. An empty map means the
    // evaluation has no grade at all.
    std::map<std::string, std::string> stored()
    {
        ReadTx read(station.app->store());
        std::map<std::string, std::string> out;
        for (const auto& grade : gradesOf(read, evaluationId))
            out[grade.studentId] = gradeText(gradeValueOf(grade));
        return out;
    }
};

}

TEST(GradeEntryScreen, TypedTextsAreReadAndCheckedHere)
{
    EntryStation s;
    struct Case {
        std::string what;
        std::multimap<std::string, std::string> form;
        Json expected;
    };
    // Each expected JSON is compared whole, so an extra or missing field in a refusal also fails.
    // Each "note" field is "student:text".
    std::vector<Case> cases {
        { "an invalid text", { { "note", "s1:douze" } },
            Json { { "ok", false }, { "message", "« douze » n'est pas une note valide" },
                { "invalid", Json::array({ { { "student", "s1" }, { "message", "« douze » n'est pas une note valide" } } }) } } },
        { "a student of another class", { { "note", "x1:12" } },
            Json { { "ok", false }, { "message", "Cet élève n'est pas dans la classe de l'évaluation." } } },
        { "an unknown evaluation", { { "note", "s1:12" }, { "evaluation", "inconnue" } },
            Json { { "ok", false }, { "message", "Évaluation introuvable." } } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The evaluation is added only when the case does not supply its own, so the
        // unknown-evaluation case keeps "inconnue".
        if (!c.form.contains("evaluation"))
            c.form.emplace("evaluation", s.evaluationId);
        EXPECT_EQ(s.post("/notes/saisie/ecrire", c.form), c.expected);
    }
    // All three refusals left the evaluation without any grade, so a refused request wrote
    // nothing, not even for its valid part.
    EXPECT_TRUE(s.stored().empty());

    // Spaces around " 12.5 " are dropped, and the point is read as a decimal mark; the value comes
    // back as "12,5". "abs nj" is read as a code whose cell shows "N" and whose label is "Abs.
    // NJ".
    auto written = s.post("/notes/saisie/ecrire", { { "evaluation", s.evaluationId }, { "note", "s1: 12.5 " }, { "note", "s2:abs nj" } });
    EXPECT_EQ(written["ok"], true);
    EXPECT_EQ(written["cells"][0]["entry"], "12,5");
    EXPECT_EQ(written["cells"][1]["entry"], "N");
    EXPECT_EQ(written["cells"][1]["codeLabel"], "Abs. NJ");
    // Each change in the group holds the previous and next text. s1 had no mark, so previous is
    // empty. These pairs are what an undo posts back.
    EXPECT_EQ(written["group"][0], (Json { { "student", "s1" }, { "previous", "" }, { "next", "12,5" } }));
    EXPECT_EQ(s.stored(), (std::map<std::string, std::string> { { "s1", "12,5" }, { "s2", "Abs. NJ" } }));

    // Undoing writes the previous texts back and says how many marks came back.
    auto undone = s.post("/notes/saisie/ecrire",
        { { "evaluation", s.evaluationId }, { "note", "s1:" }, { "note", "s2:" }, { "annulation", "1" } });
    EXPECT_EQ(undone["notice"], "2 notes rétablies");
    EXPECT_TRUE(s.stored().empty());
}

TEST(GradeEntryScreen, APastedColumnIsMappedHere)
{
    EntryStation s;
    auto pasted = s.post("/notes/saisie/coller",
        { { "evaluation", s.evaluationId }, { "ligne", "0" }, { "texte", "10\r\n\r\nx\t\r\n12\r\n13\r\n\r\n" },
            { "eleve", "s1" }, { "eleve", "s2" }, { "eleve", "s3" } });
    EXPECT_EQ(pasted["ok"], true);
    EXPECT_EQ(pasted["notice"], "2 valeurs collées · 1 valeur rejetée (ligne 3) · 2 au-delà de la dernière ligne ignorées");
    // A paste with a rejection or ignored values is answered with "ok" true but a warning tone.
    EXPECT_EQ(pasted["tone"], "warning");
    EXPECT_EQ(pasted["rejected"], Json::array({ { { "student", "s3" }, { "raw", "x" }, { "message", "« x » n'est pas une note valide" } } }));
    EXPECT_EQ(s.stored(), (std::map<std::string, std::string> { { "s1", "10" } }));

    // A row list naming a student of another class is refused whole.
    auto forged = s.post("/notes/saisie/coller",
        { { "evaluation", s.evaluationId }, { "ligne", "0" }, { "texte", "15\n16" }, { "eleve", "s2" }, { "eleve", "x1" } });
    EXPECT_EQ(forged, (Json { { "ok", false }, { "message", "Cet élève n'est pas dans la classe de l'évaluation." } }));
    EXPECT_EQ(s.stored(), (std::map<std::string, std::string> { { "s1", "10" } }));
}

TEST(GradeEntryScreen, ATeacherWritesOnlyInHisOwnClassSubject)
{
    EntryStation s;
    std::string other;
    {
        Context ctx = s.station.founder();
        // Created by the founder in the second class, where maths belongs to u-autre, so the
        // logged-in teacher may see it but not write to it.
        other = createEvaluation(ctx, { s.otherClassId, s.subjectId, s.termId, "devoir", "2026-03-02", "20" }).id;
    }
    auto refused = s.post("/notes/saisie/ecrire", { { "evaluation", other }, { "note", "x1:12" } });
    EXPECT_EQ(refused, (Json { { "ok", false }, { "message", "Consultation seule : cette matière est attribuée à un autre enseignant." } }));
    // The screen offers him his own class subject only.
    ui::Request request;
    request.method = "GET";
    request.path = "/notes/saisie";
    request.target = "/notes/saisie?classe=" + s.otherClassId;
    request.query.emplace("classe", s.otherClassId);
    auto page = s.station.app->handle(request);
    EXPECT_EQ(page.status, 200);
    // Even when the other class is asked for, the page lists only the teacher's own evaluation.
    EXPECT_NE(page.body.find("data-evaluation=\"" + s.evaluationId + "\""), std::string::npos);
    EXPECT_EQ(page.body.find("data-evaluation=\"" + other + "\""), std::string::npos);
}

// Marks changed here and on another workstation wait above the grid until the class's teacher, the director or
// the admin chooses which to keep; anyone else only sees that a choice is waiting, and a forged choice from
// them changes nothing.
TEST(GradeEntryScreen, ConflictsOnMarksAreSettledAboveTheGridByThoseAllowed)
{
    EntryStation s;
    {
        Context teacher { s.station.app->store(), Actor { "u-enseignant", "Mme Sow", "enseignant" } };
        // Values are given in hundredths: 1250 shows as "12,5", 800 as "8", and 1100 (the remote
        // value for s3) as "11".
        writeGrades(teacher, s.evaluationId, { { "s1", { 1250, {} } }, { "s2", { 800, {} } }, { "s3", { 1000, {} } } });
        Tx tx(s.station.app->store());
        for (const auto& [student, remote] : std::vector<std::pair<std::string, Json>> {
                 { "s1", { { "code", "A" } } }, { "s2", { { "value", 1500 } } }, { "s3", { { "value", 1100 } } } }) {
            // Each conflict id is "grades:" followed by the grade key. The choice fields posted
            // later are named "choix-" plus that id.
            std::string key = s.evaluationId + ":" + student;
            Json here = *tx.get("grades", key);
            here["updatedAt"] = "2026-03-02T08:05:00.000Z";
            Json there = { { "id", key }, { "evaluationId", s.evaluationId }, { "studentId", student }, { "updatedBy", "u-directeur" },
                { "updatedAt", "2026-03-02T09:10:00.000Z" }, { "version", 7 } };
            // The remote copy starts from shared identity fields with version 7, and update lays
            // each student's value or code over it. s1 becomes code "A", s2 gets 1500 and s3 gets
            // 1100.
            there.update(remote);
            tx.put("conflicts", { { "id", "grades:" + key }, { "table", "grades" }, { "key", key }, { "local", here.dump() },
                                    { "remote", there.dump() }, { "detectedAt", "2026-03-02T09:20:00.000Z" } });
        }
        tx.commit();
    }
    auto conflictCount = [&] {
        ReadTx read(s.station.app->store());
        return read.count("conflicts");
    };
    std::string grid = "/notes/saisie?classe=" + s.classId + "&matiere=maths&evaluation=" + s.evaluationId;
    const std::string waiting = "3 notes ont été modifiées sur un autre poste pendant que vous étiez hors ligne.";
    const std::string onlyThem = "Seuls l'enseignant de la classe, le directeur ou l'admin peuvent choisir la note à garder.";
    struct Case {
        std::string login;
        bool settles;
    };
    // Every role sees the waiting message. Only the first three get the comparison button;
    // "proviseur" gets the pending label and the explanation instead.
    for (const auto& c : std::vector<Case> { { "enseignant", true }, { "directeur", true }, { "admin", true }, { "proviseur", false } }) {
        SCOPED_TRACE(c.login);
        s.station.logIn(c.login);
        auto page = s.station.get(grid).body;
        EXPECT_NE(page.find(waiting), std::string::npos) << page;
        EXPECT_EQ(page.find("Comparer et choisir") != std::string::npos, c.settles);
        EXPECT_EQ(page.find("Conflit en attente") != std::string::npos, !c.settles);
        EXPECT_EQ(page.find(onlyThem) != std::string::npos, !c.settles);
    }

    // The principal has every class's marks but may not choose: refused, nothing kept.
    s.station.app->takeNotices();
    // This post is made as "proviseur", the last login of the loop above.
    s.station.post("/notes/saisie/conflits", { { "evaluation", s.evaluationId }, { "choix-grades:" + s.evaluationId + ":s1", "local" } });
    auto notices = s.station.app->takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, "Ce conflit ne peut être tranché que par l’enseignant de la classe, le directeur ou l’admin.");
    EXPECT_EQ(conflictCount(), 3);

    s.station.logIn("enseignant");
    auto dialog = s.station.get("/notes/saisie/conflits?evaluation=" + s.evaluationId, true).body;
    EXPECT_NE(dialog.find("BAH Awa"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("Ce poste : 12,5 (Mme Sow, 02/03/2026 à 08:05)"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("Autre poste : Abs. (Mme Sow, 02/03/2026 à 09:10)"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("Autre poste : 15 (Mme Sow, 02/03/2026 à 09:10)"), std::string::npos) << dialog;

    auto choose = [&](std::multimap<std::string, std::string> choices) {
        choices.emplace("evaluation", s.evaluationId);
        auto response = s.station.post("/notes/saisie/conflits", std::move(choices));
        auto kept = s.station.app->takeNotices();
        return std::make_pair(response, kept.empty() ? std::string() : kept.front().message);
    };
    // An empty choice is answered on the page itself, and all three conflicts stay.
    auto unchosen = choose({}).first;
    EXPECT_NE(unchosen.body.find("Choisissez la note à garder pour au moins un élève."), std::string::npos) << unchosen.body;
    EXPECT_EQ(conflictCount(), 3);

    const std::string prefix = "choix-grades:" + s.evaluationId + ":";
    // One choice settles one conflict, and two choices at once settle the last two, which the
    // plural notice reports.
    EXPECT_EQ(choose({ { prefix + "s1", "remote" } }).second, "Conflit résolu.");
    EXPECT_EQ(conflictCount(), 2);
    EXPECT_EQ(choose({ { prefix + "s2", "local" }, { prefix + "s3", "remote" } }).second, "2 conflits résolus.");
    EXPECT_EQ(conflictCount(), 0);
    // s1 took the remote code A ("Abs."), s2 kept the local 800 ("8"), and s3 took the remote 1100
    // ("11").
    EXPECT_EQ(s.stored(), (std::map<std::string, std::string> { { "s1", "Abs." }, { "s2", "8" }, { "s3", "11" } }));
    // The mark kept here goes to the server again on top of its version; the others are the server's already.
    ReadTx read(s.station.app->store());
    std::vector<std::string> queued;
    // A missing baseVersion would show as -1. Only s2, the one local choice, is queued, and it is
    // based on the remote version 7.
    for (const auto& entry : read.where("outbox", "table", "grades"))
        queued.push_back(entry.value("key", "") + " depuis " + std::to_string(entry.value("baseVersion", std::int64_t(-1))));
    EXPECT_EQ(queued, std::vector<std::string> { s.evaluationId + ":s2 depuis 7" });
    // Once no conflict is left, the waiting message is gone from the grid.
    EXPECT_EQ(s.station.get(grid).body.find("sur un autre poste pendant que vous étiez hors ligne"), std::string::npos);
}
