/*
 * Builds the printable document for an AbsentList. It consists of a school header, a title and one
 * seven-column table, in which a shaded heading row per class is followed by that class's
 * students. After the table come a totals line with the key to the day notation, the classes
 * without absence, the head's signature and a footer with the edition date. Numbering restarts at
 * 1 in each class, while the totals count students and half-days across every group.
 */
#include "schoollife/absent_list_document.h"

#include "core/format.h"
#include "core/text.h"

namespace moranda {

namespace {

    using namespace documents;

    // Wraps one text in a cell holding a single paragraph, passing the value through pdfText
    // first.
    Cell cell(const std::string& value, std::optional<Align> align = {}, TextStyle style = {})
    {
        return Cell { { paragraph(pdfText(value), style, align) } };
    }

    // A zero late count prints as a blank cell, while absences and unjustified absences print
    // their number even when it is zero.
    std::string countOrEmpty(std::int64_t n) { return n == 0 ? std::string() : std::to_string(n); }

}

Document absentListDocument(const FrameSchool& school, const AbsentList& list, const std::string& yearLabel,
    const std::string& today)
{
    Document document = pageBase();
    document.page.pageNumbers = true;
    auto month = monthLabel(list.month);
    document.title = "Liste des élèves absents — " + month;
    document.content.push_back(header(school, "ÉLÈVES ABSENTS", { month, "Année " + yearLabel }));

    auto title = paragraph("LISTE DES ÉLÈVES ABSENTS — " + text::upper(month),
        TextStyle { .family = Family::Serif, .size = 13, .bold = true }, Align::Center);
    title.spaceBefore = 8;
    title.spaceAfter = 8;
    document.content.push_back(std::move(title));

    // Seven columns in the order of the head labels below. The name column is the only one given
    // by share() rather than a fixed width in millimetres.
    Table table = gridTable({ points(mm(8)), points(mm(22)), share(), points(mm(20)), points(mm(20)), points(mm(14)),
        points(mm(52)) });
    table.aligns = { Align::Center, Align::Left, Align::Left, Align::Center, Align::Center, Align::Center, Align::Left };
    // Narrow side padding, so that a registration number and the column heads hold on one line in their width.
    table.padding = { 2, 1.5, 2, 1.5 };
    TextStyle bold { .bold = true };
    // The head uses a smaller bold size so that long labels such as the unjustified-absences one
    // fit their narrow columns.
    TextStyle headStyle { .size = 7.5, .bold = true };
    TableRow head;
    for (const char* label : { "N°", "Matricule", "Prénoms et nom", "Absences (demi-j.)", "Dont non justifiées",
             "Retards", "Jours d’absence" })
        head.cells.push_back(cell(label, {}, headStyle));
    table.rows.push_back(std::move(head));
    std::int64_t students = 0, halfDays = 0;
    for (const auto& group : list.groups) {
        // Each class opens with a heading row that spans all seven columns and holds the class
        // name with its student count.
        Cell heading = cell(group.schoolClass.name + " — " + fmt::count(static_cast<std::int64_t>(group.rows.size()), "élève"),
            Align::Left, bold);
        heading.colSpan = 7;
        heading.fill = Color { 0xEE, 0xF1, 0xF5 };
        table.rows.push_back(TableRow { { std::move(heading) } });
        int number = 0;
        for (const auto& row : group.rows) {
            ++students;
            // Each absence record stands for one half-day, so halfDays sums the absence counts;
            // lates are left out of it.
            halfDays += row.counts.absences;
            table.rows.push_back(TableRow { { cell(std::to_string(++number)), cell(row.matricule), cell(row.name),
                cell(std::to_string(row.counts.absences)), cell(std::to_string(row.counts.unjustified)),
                cell(countOrEmpty(row.counts.lates)), cell(row.days) } });
        }
    }
    table.spaceAfter = 6;
    document.content.push_back(std::move(table));

    // fmt::count pluralises the noun, and the trailing adjective is pluralised here by hand once
    // there is more than one student.
    auto absentCount = fmt::count(students, "élève") + (students > 1 ? " absents" : " absent");
    document.content.push_back(paragraph(pdfText(absentCount + " · " + fmt::count(halfDays, "demi-journée")
        + " d'absence. Jours : « 7 m » matin, « 7 am » après-midi, « 7 » journée entière.")));
    // Only printed when some selected class had no absent student this month.
    if (!list.classesWithout.empty()) {
        std::string names;
        for (const auto& name : list.classesWithout)
            names += (names.empty() ? "" : ", ") + name;
        document.content.push_back(paragraph("Sans absence ce mois : " + names + "."));
    }
    // An empty head title falls back to a fixed title, while the head's name is used as stored,
    // even when empty.
    document.content.push_back(Signature { .title = school.identity.headTitle.empty() ? std::string("Le Chef d'établissement")
                                                                                       : school.identity.headTitle,
        .name = school.identity.headName, .image = {}, .space = mm(18), .align = Align::Right });
    // The school name and its separator are dropped together when the name is empty.
    auto footer = paragraph((school.identity.name.empty() ? std::string() : school.identity.name + " · ")
            + "Liste des élèves absents édité le " + fmt::date(today) + " · Moranda",
        TextStyle { .size = 7, .color = kGrey }, Align::Center);
    footer.spaceBefore = 10;
    document.content.push_back(std::move(footer));
    return document;
}

}
