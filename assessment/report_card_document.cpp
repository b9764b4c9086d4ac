/*
 * Builds the printable report-card document from each card's JSON dataset. cardBlocks stacks, for
 * one card, a header, the identity box, the grades table, the results, the council box, the
 * signatures and the footer, all sized by the Metrics that the layout picks. gradeColumns decides
 * which columns the grades table has and how wide they are in millimetres, and gradeCellText fills
 * one cell of a subject row; gradesTable uses both. reportCardDocument gives each card its own
 * page, or for the Economique layout pairs two cards on each landscape sheet. Missing or mistyped
 * optional fields print as empty text or a dash, but every field read through at() must be
 * present.
 */
#include "assessment/report_card_document.h"

#include "assessment/card_signature.h"
#include "assessment/grades.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/text.h"
#include "documents/frame.h"

#include <algorithm>

namespace moranda {

namespace {

    using namespace documents;

    // Fill of every second subject row in the grades table.
    constexpr Color kZebra { 0xF0, 0xF0, 0xF0 };
    constexpr Color kRuleGrey { 0x77, 0x77, 0x77 };
    constexpr Color kStampGrey { 0x8A, 0x8A, 0x8A };

    // The sizes of a full-page card and of a half-page one.
    struct Metrics {
        // True only for the Economique layout, chosen in cardBlocks; it switches on the compact
        // header and the shorter cell texts.
        bool half = false;
        double width = mm(186);
        double body = 8.5;
        double rowPadding = 2.5;
        double sidePadding = 2.5;
        double resultSize = 16;
        double signatureSpace = mm(18);
        double qrSide = 14;
        int councilLines = 3;
        double councilLineGap = mm(7);
    };

    // The full-page values are the member defaults. The half-page width of 132.5 mm equals each
    // card column that reportCardDocument sets on a landscape sheet.
    Metrics metricsFor(bool half)
    {
        if (!half)
            return {};
        return Metrics { .half = true, .width = mm(132.5), .body = 7, .rowPadding = 1, .sidePadding = 1.5,
            .resultSize = 11, .signatureSpace = mm(11), .qrSide = 10, .councilLines = 2, .councilLineGap = mm(5) };
    }

    // Gives an empty string when the field is absent or not a string, so callers test empty() to
    // detect a missing value.
    std::string textOf(const Json& object, const char* field)
    {
        auto found = object.find(field);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    // None when the field is absent or not a number. Marks, averages and points in the dataset are
    // hundredths of a point on /20.
    std::optional<std::int64_t> number(const Json& object, const char* field)
    {
        auto found = object.find(field);
        if (found == object.end() || !found->is_number())
            return std::nullopt;
        return found->get<std::int64_t>();
    }

    // False unless the field is present and is the boolean true.
    bool flag(const Json& object, const char* field)
    {
        auto found = object.find(field);
        return found != object.end() && found->is_boolean() && found->get<bool>();
    }

    // Prints hundredths with two decimals, or a dash when there is no value.
    std::string markText(const std::optional<std::int64_t>& hundredths)
    {
        return hundredths ? fmt::markFixed(*hundredths, 2) : std::string(fmt::kDash);
    }

    // A grade brought to /20: the label of its code, its value, or a dash.
    std::string gradeText(const Json& grade)
    {
        // A null or missing grade, such as an absent composition, prints as a dash.
        if (!grade.is_object())
            return std::string(fmt::kDash);
        // A grade code takes precedence over any numeric value stored next to it.
        if (auto code = textOf(grade, "code"); !code.empty())
            return gradeCodeLabel(code);
        return markText(number(grade, "value"));
    }

    Cell cellOf(Blocks content, std::optional<Color> fill = {}) { return Cell { std::move(content), 1, 1, fill }; }

    // The logo's PNG bytes the dataset names, empty when it names none or the image is missing.
    std::string logoPng(const Json& school, const CardImages& images)
    {
        // The logo is looked up by the identity's logoSha256. With no such field the key is an
        // empty string, and nothing is found unless the images contain that key.
        auto logo = images.find(textOf(school.value("identity", Json::object()), "logoSha256"));
        return logo != images.end() ? logo->second : std::string();
    }

    // The school as the frame prints it, from the dataset and the images it names.
    FrameSchool frameSchool(const Json& school, const CardImages& images)
    {
        // Only the identity and documents sections reach frameSchoolFrom; a missing section is
        // passed as an empty object.
        FrameSchool out = frameSchoolFrom(Json { { "identity", school.value("identity", Json::object()) },
            { "documents", school.value("documents", Json::object()) } });
        // The logo is embedded as a base64 PNG data URI, and only when bytes were found.
        if (std::string logo = logoPng(school, images); !logo.empty())
            out.identity.logo = "data:image/png;base64," + base64Encode(logo);
        return out;
    }

    // The opposite default of flag: a missing or non-boolean field reads as true, so a display
    // option stays on unless it is explicitly false.
    bool documentFlag(const Json& documents, const char* field)
    {
        auto found = documents.find(field);
        return found == documents.end() || !found->is_boolean() || found->get<bool>();
    }

    // The half-page header: three columns taking 32%, 32% and 36% of the card width (school,
    // country and motto, title box), then a navy rule.
    Block compactHeader(const Json& data, const FrameSchool& school, const std::string& logo, const Metrics& metrics)
    {
        const auto& identity = school.identity;
        Column left { points(metrics.width * 0.32), {} };
        if (!logo.empty())
            left.content.push_back(Image { logo, mm(11), mm(11), Align::Left, 1 });
        left.content.push_back(paragraph(text::upper(identity.name), { .size = 7.5, .bold = true }));
        std::string place = identity.commune;
        // Commune and city are joined with ", " only when both are present; with a city alone, the
        // city prints alone.
        if (!identity.city.empty())
            place += (place.empty() ? "" : ", ") + identity.city;
        if (!place.empty())
            left.content.push_back(paragraph(place, { .size = 7, .color = kGrey }));

        Column centre { points(metrics.width * 0.32), {} };
        centre.content.push_back(paragraph(school.documents.country, { .size = 7.5, .bold = true }, Align::Center));
        if (school.documents.showNationalMotto)
            centre.content.push_back(paragraph(school.documents.nationalMotto, { .size = 7, .italic = true }, Align::Center));
        if (!identity.dceLine.empty())
            centre.content.push_back(paragraph(identity.dceLine, { .size = 7 }, Align::Center));

        Box title { .content = {}, .border = 0.75, .padding = { 2, 3, 2, 3 } };
        title.content.push_back(paragraph("BULLETIN DE NOTES", { .family = Family::Serif, .size = 8.5, .bold = true }, Align::Center));
        // period is read with at(), so every card dataset must carry it.
        title.content.push_back(paragraph(textOf(data.at("period"), "label"), { .size = 7.5 }, Align::Center));
        title.content.push_back(paragraph("Année scolaire " + textOf(data, "yearLabel"), { .size = 7 }, Align::Center));
        Column right { points(metrics.width * 0.36), { std::move(title) } };

        Blocks parts;
        parts.push_back(Columns { { std::move(left), std::move(centre), std::move(right) } });
        parts.push_back(Rule { .thickness = 1.2, .length = metrics.width, .color = kNavy, .spaceBefore = 2, .spaceAfter = 4 });
        // KeepTogether keeps the columns and the rule on the same page.
        return KeepTogether { std::move(parts) };
    }

    // A small grey uppercase label followed by the bold value, in one paragraph.
    Paragraph labelled(const std::string& label, const std::string& value, double valueSize)
    {
        Paragraph p;
        p.runs.push_back(Run { text::upper(label) + " : ", { .size = 7, .color = kGrey } });
        p.runs.push_back(Run { value, { .size = valueSize, .bold = true } });
        return p;
    }

    // A borderless two-column table of three label/value rows, inside a bordered box.
    Block identityBox(const Json& data, const Metrics& metrics)
    {
        const Json& student = data.at("student");
        std::string born = std::string(fmt::kDash);
        // The birth place is printed only after a birth date; with no date the cell shows a dash
        // even when a place is known.
        if (auto birthDate = textOf(student, "birthDate"); !birthDate.empty()) {
            born = fmt::date(birthDate);
            if (auto place = textOf(student, "birthPlace"); !place.empty())
                born += " à " + place;
        }
        double size = metrics.half ? 8 : 9;
        auto row = [&](const char* leftLabel, const std::string& leftValue, const char* rightLabel,
                       const std::string& rightValue) {
            return TableRow { { cellOf({ labelled(leftLabel, leftValue, size) }),
                cellOf({ labelled(rightLabel, rightValue, size) }) } };
        };
        Table table;
        table.widths = { share(), share() };
        table.rules = { .horizontal = 0, .underHeader = 0, .vertical = 0, .color = kBlack };
        table.padding = { 1.5, 4, 1.5, 4 };
        table.rows.push_back(row("Nom et prénom", textOf(student, "lastName") + " " + textOf(student, "firstName"), "Matricule",
            textOf(student, "matricule")));
        table.rows.push_back(row("Né(e) le", born, "Classe", textOf(data, "className")));
        // The class size prints 0 when the dataset has none.
        table.rows.push_back(row("Effectif", std::to_string(data.value("effectif", 0)), "Redoublant(e)",
            flag(student, "repeating") ? "Oui" : "Non"));
        return Box { .content = { std::move(table) }, .border = 0.75, .padding = {}, .spaceAfter = mm(metrics.half ? 2 : 3) };
    }

    // Header row, one row per subject, then a TOTAL row. Columns come from gradeColumns, so
    // headers, widths and cell texts stay in step.
    Block gradesTable(const Json& data, CardTemplate layout, const Metrics& metrics)
    {
        bool annual = textOf(data.at("period"), "kind") == "annual";
        std::vector<std::string> periodCodes;
        // Every entry of annualPeriods must be a string; get<std::string>() is applied to each
        // one.
        for (const auto& code : data.value("annualPeriods", Json::array()))
            periodCodes.push_back(code.get<std::string>());
        Json displayJson = data.value("display", Json::object());
        DisplayOptions display { documentFlag(displayJson, "showRank"), documentFlag(displayJson, "showClassAverage"),
            documentFlag(displayJson, "showAbsences") };
        auto columns = gradeColumns(layout, annual, static_cast<int>(data.value("devoirColumns", 0)), periodCodes, display);
        // The pass mark in hundredths. It defaults to 1000, that is 10/20, the same as the grading
        // scheme's default pass threshold.
        std::int64_t pass = number(data.at("results"), "passThreshold").value_or(1000);
        // Font for appreciations and tied ranks: body minus 1.5 but never below 7, so 8.5 gives 7
        // on a full page and 7 gives 7 on a half page.
        double smaller = std::max(7.0, metrics.body - 1.5);

        Table table;
        table.headerRows = 1;
        table.rules = { .horizontal = 0.5, .underHeader = 1.5, .vertical = 0.5, .color = kBlack };
        table.padding = { metrics.rowPadding, metrics.sidePadding, metrics.rowPadding, metrics.sidePadding };
        table.spaceAfter = mm(metrics.half ? 2 : 3);
        TableRow head;
        for (const auto& column : columns) {
            table.widths.push_back(points(mm(column.widthMm)));
            table.aligns.push_back(column.align);
            head.cells.push_back(cellOf({ paragraph(column.header, { .size = 7, .bold = true }) }));
        }
        table.rows.push_back(std::move(head));

        // Counting starts at 1 for the first subject, so the 2nd, 4th, … subjects are shaded; the
        // header and total rows never are.
        int rowNumber = 0;
        for (const auto& row : data.at("subjects")) {
            ++rowNumber;
            bool exempt = flag(row, "exempt");
            std::optional<Color> fill = rowNumber % 2 == 0 ? std::optional(kZebra) : std::nullopt;
            TableRow line;
            for (const auto& column : columns) {
                TextStyle style { .size = metrics.body };
                // An exempt subject is greyed and italic in every column except the appreciation.
                if (exempt && column.kind != GradeColumn::Appreciation) {
                    style.italic = true;
                    style.color = kGrey;
                }
                // The subject cell is built separately: a bold name and, on full pages only, the
                // teacher in small grey text.
                if (column.kind == GradeColumn::Subject) {
                    Blocks content;
                    TextStyle nameStyle = style;
                    nameStyle.bold = true;
                    content.push_back(paragraph(textOf(row, "name"), nameStyle));
                    if (!metrics.half && !textOf(row, "teacher").empty())
                        content.push_back(paragraph(textOf(row, "teacher"), { .size = 7, .color = kGrey }));
                    line.cells.push_back(cellOf(std::move(content), fill));
                    continue;
                }
                // Only the average and period-average columns are compared with the pass mark.
                // With pass 1000, an average of 950 is bold and underlined, while 1000 stays
                // plain; exempt rows are never marked.
                std::optional<std::int64_t> judged;
                if (column.kind == GradeColumn::Average)
                    judged = number(row, "average");
                if (column.kind == GradeColumn::PeriodAverage) {
                    const Json& averages = row.value("termAverages", Json::array());
                    // An index past the end of termAverages, or a non-number entry, leaves the
                    // cell unjudged.
                    if (column.index < static_cast<int>(averages.size()) && averages[column.index].is_number())
                        judged = averages[column.index].get<std::int64_t>();
                }
                if (!exempt && judged && *judged < pass) {
                    style.bold = true;
                    style.underline = true;
                }
                // Tied ranks carry an "ex"/"ex." suffix (see rankCell); they and appreciations use
                // the smaller font to fit their columns.
                if (column.kind == GradeColumn::Appreciation || (column.kind == GradeColumn::Rank && flag(row, "rankTied")))
                    style.size = smaller;
                line.cells.push_back(cellOf({ paragraph(gradeCellText(row, column, metrics.half), style) }, fill));
            }
            table.rows.push_back(std::move(line));
        }

        // In the total row only the subject, coefficient and points columns get text; every other
        // cell stays empty.
        TableRow total;
        const Json& totals = data.at("totals");
        for (const auto& column : columns) {
            std::string value;
            if (column.kind == GradeColumn::Subject)
                value = "TOTAL";
            else if (column.kind == GradeColumn::Coefficient)
                value = std::to_string(number(totals, "coef").value_or(0));
            else if (column.kind == GradeColumn::Points)
                value = markText(number(totals, "points"));
            total.cells.push_back(cellOf({ paragraph(value, { .size = metrics.body, .bold = true }) }));
        }
        table.rows.push_back(std::move(total));
        return table;
    }

    Block resultBox(const std::string& label, const std::string& value, const Metrics& metrics)
    {
        // A value longer than 14 bytes shrinks by 4 points: 16 becomes 12 on a full page and 11
        // becomes 7 on a half page. Accented letters count as more than one byte.
        double size = value.size() > 14 ? metrics.resultSize - 4 : metrics.resultSize;
        Box box { .content = {}, .border = 0.75, .padding = { 3, 4, 3, 4 } };
        box.content.push_back(paragraph(label, { .size = 7, .color = kGrey, .letterSpacing = 0.4 }, Align::Center));
        box.content.push_back(paragraph(value, { .size = size, .bold = true }, Align::Center));
        return box;
    }

    // Returns several blocks: the result boxes, a one-line summary, and possibly a pending
    // catch-up line. cardBlocks appends them in order.
    Blocks results(const Json& data, const Metrics& metrics)
    {
        const Json& results = data.at("results");
        Json display = data.value("display", Json::object());
        Columns boxes;
        boxes.gap = mm(metrics.half ? 3 : 4);
        boxes.columns.push_back(Column { share(),
            { resultBox("MOYENNE GÉNÉRALE", markText(number(results, "average")) + " / 20", metrics) } });
        // The average and mention boxes are always present; the rank box only while showRank is
        // not false. The boxes share the row equally.
        if (documentFlag(display, "showRank"))
            boxes.columns.push_back(Column { share(), { resultBox("RANG", resultRankText(data), metrics) } });
        auto mention = textOf(results, "mention");
        boxes.columns.push_back(
            Column { share(), { resultBox("MENTION", mention.empty() ? std::string(fmt::kDash) : text::upper(mention), metrics) } });
        boxes.spaceAfter = 3;

        std::vector<std::string> parts;
        if (documentFlag(display, "showClassAverage")) {
            parts.push_back("Moyenne de la classe : " + markText(number(results, "classAverage")));
            parts.push_back("Plus forte : " + markText(number(results, "highest")));
            parts.push_back("Plus faible : " + markText(number(results, "lowest")));
        }
        if (documentFlag(display, "showAbsences")) {
            const Json& attendance = data.at("attendance");
            auto absences = number(attendance, "absences").value_or(0);
            auto unjustified = number(attendance, "unjustified").value_or(0);
            auto lates = number(attendance, "lates").value_or(0);
            // Absences are counted in half-days through fmt::count, and "néant" is printed at
            // zero.
            std::string line = absences == 0 ? "Absences : néant" : "Absences : " + fmt::count(absences, "demi-journée");
            // Unjustified absences are mentioned only when there are absences, with the plural
            // above one: 3 absences of which 2 unjustified adds "(dont 2 non justifiées)".
            if (absences > 0 && unjustified > 0)
                line += " (dont " + std::to_string(unjustified) + (unjustified > 1 ? " non justifiées)" : " non justifiée)");
            parts.push_back(line);
            parts.push_back(lates == 0 ? "Retards : néant" : "Retards : " + std::to_string(lates));
        }
        auto decision = textOf(data.at("council"), "decision");
        // Only these three decisions count as sanctions; any other decision, including none,
        // prints "néant".
        bool sanction = decision == "avertissement_travail" || decision == "avertissement_conduite" || decision == "blame";
        parts.push_back("Sanctions : " + (sanction ? councilDecisionLabel(decision) : std::string("néant")));
        std::string summary;
        // The parts are joined with " · " in the order they were added.
        for (const auto& part : parts)
            summary += (summary.empty() ? "" : " · ") + part;

        Blocks out;
        out.push_back(std::move(boxes));
        Paragraph line = paragraph(summary, { .size = 7.5 });
        line.spaceAfter = 3;
        out.push_back(std::move(line));
        // contains() ensures the key exists before data["catchUp"] is read. The line appears only
        // when its mention list is non-empty, and each entry must be a string.
        if (data.contains("catchUp")) {
            std::string subjects;
            for (const auto& name : data["catchUp"].value("mention", Json::array()))
                subjects += (subjects.empty() ? "" : ", ") + name.get<std::string>();
            if (!subjects.empty()) {
                Paragraph catchUp = paragraph("Rattrapage en attente : " + subjects, { .size = 8, .bold = true });
                catchUp.spaceBefore = mm(1);
                catchUp.spaceAfter = 3;
                out.push_back(std::move(catchUp));
            }
        }
        return out;
    }

    // A 3 mm square, crossed when ticked, and its label.
    std::vector<Column> checkBox(const std::string& label, bool ticked, double labelSize)
    {
        // A bordered square at least 3 mm high, with a centred X when ticked. It comes back as two
        // columns so the caller can splice several boxes into one row.
        Box square { .content = {}, .border = 0.6, .padding = {}, .minHeight = mm(3) };
        if (ticked)
            square.content.push_back(paragraph("X", { .size = 6.5, .bold = true, .lineHeight = 0.9 }, Align::Center));
        Paragraph name = paragraph(label, { .size = labelSize });
        return { Column { points(mm(3)), { std::move(square) } }, Column { share(), { std::move(name) } } };
    }

    // Lists the decision choices as check boxes with the dataset's decision ticked, then the
    // council's appreciation.
    Block councilBox(const Json& data, const Metrics& metrics)
    {
        const Json& council = data.at("council");
        auto decision = textOf(council, "decision");
        auto comment = textOf(council, "comment");
        double labelSize = metrics.half ? 7 : 7.5;
        Box box { .content = {}, .border = 0.75, .padding = { 3, 4, 4, 4 }, .spaceAfter = 4 };
        box.content.push_back(paragraph(
            "DÉCISION DU CONSEIL DE CLASSE", { .size = metrics.half ? 7.5 : 8.0, .bold = true, .letterSpacing = 0.4 }));
        // The five usual choices are always offered. "blame" is added only when it is the
        // decision, so it only ever appears ticked.
        std::vector<std::pair<std::string, std::string>> choices { { "felicitations", "Félicitations" },
            { "tableau_honneur", "Tableau d'honneur" }, { "encouragements", "Encouragements" },
            { "avertissement_travail", "Avertissement travail" }, { "avertissement_conduite", "Avertissement conduite" } };
        if (decision == "blame")
            choices.emplace_back("blame", "Blâme");
        // A full page puts every choice on one line. A half page puts three per line: five choices
        // give lines of 3 and 2, six give 3 and 3.
        std::size_t perLine = metrics.half ? 3 : choices.size();
        for (std::size_t start = 0; start < choices.size(); start += perLine) {
            Columns line;
            line.gap = 2;
            line.spaceBefore = 3;
            for (std::size_t i = start; i < std::min(choices.size(), start + perLine); ++i)
                for (auto& column : checkBox(choices[i].second, choices[i].first == decision, labelSize))
                    line.columns.push_back(std::move(column));
            box.content.push_back(std::move(line));
        }
        // With neither a decision nor a comment, blank ruled lines are left for handwriting: 3 on
        // a full page, 2 on a half page. Otherwise the comment, or a dash, is printed in italics.
        if (decision.empty() && comment.empty()) {
            Paragraph label = paragraph("Appréciation :", { .size = labelSize });
            label.spaceBefore = 4;
            box.content.push_back(std::move(label));
            for (int i = 0; i < metrics.councilLines; ++i)
                box.content.push_back(
                    Rule { .thickness = 0.4, .color = kRuleGrey, .spaceBefore = metrics.councilLineGap - 0.4 });
        } else {
            Paragraph line;
            line.spaceBefore = 4;
            line.runs.push_back(Run { "Appréciation : ", { .size = labelSize } });
            line.runs.push_back(Run { comment.empty() ? std::string(fmt::kDash) : comment,
                { .size = metrics.half ? 8.0 : 9.0, .italic = true } });
            box.content.push_back(std::move(line));
        }
        return box;
    }

    // Three equal columns: main teacher, parent or guardian, and the head, whose column also
    // carries the "Cachet" label.
    Block signatures(const Json& data, const CardImages& images, const Metrics& metrics)
    {
        const Json& school = data.at("school");
        Json documents = school.value("documents", Json::object());
        std::string image;
        // A scanned signature is used only when signatureMode is "numerisee" and the image named
        // by signatureImageSha256 is among the images. The head's column is the only one that
        // receives it.
        if (textOf(documents, "signatureMode") == "numerisee")
            if (auto found = images.find(textOf(documents, "signatureImageSha256")); found != images.end())
                image = found->second;
        auto column = [&](const std::string& title, const std::string& picture, bool stamp) {
            Column out { share(), {} };
            out.content.push_back(paragraph(title, { .size = 7.5 }));
            // Without a picture, an empty box of signatureSpace height keeps the room for a
            // handwritten signature.
            if (picture.empty())
                out.content.push_back(Box { .content = {}, .border = 0, .padding = {}, .minHeight = metrics.signatureSpace });
            else
                out.content.push_back(Image { picture, 0, metrics.signatureSpace - mm(2), Align::Left, mm(2) });
            // Each signature line is a third of the card width minus 5 mm.
            out.content.push_back(Rule { .thickness = 0.5, .length = metrics.width / 3 - mm(5) });
            if (stamp)
                out.content.push_back(paragraph("Cachet", { .size = 7, .color = kStampGrey }, Align::Right));
            return out;
        };
        Columns out;
        out.columns.push_back(column("Le Professeur principal", {}, false));
        out.columns.push_back(column("Le Parent / Tuteur", {}, false));
        out.columns.push_back(column("Le " + textOf(school, "headTitle"), image, true));
        out.spaceAfter = 4;
        return out;
    }

    // The reference footer, with a QR code unless showQrCode is explicitly false.
    Block footer(const PrintedCard& card, const Metrics& metrics)
    {
        const Json& data = card.data;
        Json documents = data.at("school").value("documents", Json::object());
        if (!documentFlag(documents, "showQrCode"))
            return referenceFooter(textOf(data, "ref"), textOf(data, "editedOn"));
        // A signed card gets a QR code 4 mm larger: 14 becomes 18 mm on a full page, and 10
        // becomes 14 mm on a half page.
        double side = metrics.qrSide + (card.signature ? 4 : 0);
        return referenceFooter(textOf(data, "ref"), textOf(data, "editedOn"),
            FooterQr { qrText(textOf(data, "ref"), card.hash, cardSummary(data), card.signature), mm(side) });
    }

    // The Economique layout alone gets half-page metrics and the compact header. The compact
    // header receives the raw logo bytes, while the full-page header uses the frame school built
    // above.
    Blocks cardBlocks(const PrintedCard& card, CardTemplate layout, const CardImages& images)
    {
        const Json& data = card.data;
        Metrics metrics = metricsFor(layout == CardTemplate::Economique);
        FrameSchool school = frameSchool(data.at("school"), images);
        Blocks out;
        if (metrics.half) {
            out.push_back(compactHeader(data, school, logoPng(data.at("school"), images), metrics));
        } else {
            out.push_back(header(school, "BULLETIN DE NOTES",
                { textOf(data.at("period"), "label"), "Année scolaire " + textOf(data, "yearLabel") }, metrics.width));
            Json documents = data.at("school").value("documents", Json::object());
            // The school motto is printed under the full-page header when showSchoolMotto is not
            // false and the motto is non-empty.
            if (documentFlag(documents, "showSchoolMotto") && !school.identity.motto.empty()) {
                Paragraph motto = paragraph(school.identity.motto, { .size = 7, .italic = true, .color = kGrey }, Align::Center);
                motto.spaceAfter = mm(1.5);
                out.push_back(std::move(motto));
            }
        }
        out.push_back(identityBox(data, metrics));
        out.push_back(gradesTable(data, layout, metrics));
        for (auto& block : results(data, metrics))
            out.push_back(std::move(block));
        out.push_back(councilBox(data, metrics));
        out.push_back(signatures(data, images, metrics));
        out.push_back(footer(card, metrics));
        return out;
    }

    // A dash for an exempt subject or a missing rank. Otherwise the ordinal, with " ex" on half
    // pages or " ex." on full pages when the rank is tied.
    std::string rankCell(const Json& row, bool halfPage)
    {
        auto rank = number(row, "rank");
        if (flag(row, "exempt") || !rank)
            return std::string(fmt::kDash);
        std::string out = fmt::ordinal(static_cast<int>(*rank));
        if (flag(row, "rankTied"))
            out += halfPage ? " ex" : " ex.";
        return out;
    }

}

// Subject and coefficient columns come first, then a middle that depends on the layout, then
// average and points, then the optional class-average and rank columns. The appreciation column
// takes whatever width is left. Example, full page, not annual, not Detaille, both options on:
// 40+10+13+13+14+15+14+11 = 130 mm, so the appreciation gets 186−130 = 56 mm. On a half page: 95
// mm used, so 132.5−95 = 37.5 mm.
std::vector<CardColumn> gradeColumns(CardTemplate layout, bool annual, int devoirColumns,
    const std::vector<std::string>& periodCodes, const DisplayOptions& display)
{
    bool half = layout == CardTemplate::Economique;
    double width = half ? 132.5 : 186;
    std::vector<CardColumn> out;
    out.push_back({ GradeColumn::Subject, half ? "Matière" : "MATIÈRE", half ? 26.0 : 40.0, Align::Left, 0 });
    out.push_back({ GradeColumn::Coefficient, half ? "Coef" : "COEF.", half ? 8.0 : 10.0, Align::Center, 0 });
    // An annual card shows one column per period code, whatever the layout. Each column keeps its
    // position i, which selects the matching entry of termAverages.
    if (annual) {
        for (std::size_t i = 0; i < periodCodes.size(); ++i)
            out.push_back({ GradeColumn::PeriodAverage, periodCodes[i], half ? 8.0 : 11.0, Align::Right, static_cast<int>(i) });
    } else if (layout == CardTemplate::Detaille) {
        // The number of test columns is clamped to 1–4, so a missing devoirColumns (read as 0)
        // gives one column. They are 10 mm each for up to two, 9 mm for three and 8 mm for four.
        // With four: 40+10+32+13+14+15+14+11 = 149 mm, leaving 37 mm.
        int tests = std::clamp(devoirColumns, 1, 4);
        double each = tests <= 2 ? 10 : tests == 3 ? 9 : 8;
        for (int i = 0; i < tests; ++i)
            out.push_back({ GradeColumn::Devoir, "D" + std::to_string(i + 1), each, Align::Right, i });
        out.push_back({ GradeColumn::Composition, "COMPO.", 13, Align::Right, 0 });
    } else {
        out.push_back({ GradeColumn::DevoirAverage, half ? "Dev." : "DEV.", half ? 10.0 : 13.0, Align::Right, 0 });
        out.push_back({ GradeColumn::Composition, half ? "Comp." : "COMPO.", half ? 10.0 : 13.0, Align::Right, 0 });
    }
    out.push_back({ GradeColumn::Average, half ? "Moy." : "MOY./20", half ? 10.0 : 14.0, Align::Right, 0 });
    out.push_back({ GradeColumn::Points, half ? "Pts" : "POINTS", half ? 11.0 : 15.0, Align::Right, 0 });
    if (display.showClassAverage)
        out.push_back({ GradeColumn::ClassAverage, half ? "M. cl." : "MOY. CL.", half ? 10.0 : 14.0, Align::Right, 0 });
    if (display.showRank)
        out.push_back({ GradeColumn::Rank, half ? "Rg" : "RANG", half ? 10.0 : 11.0, Align::Center, 0 });
    double used = 0;
    for (const auto& column : out)
        used += column.widthMm;
    out.push_back({ GradeColumn::Appreciation, half ? "Appréciation" : "APPRÉCIATION", width - used, Align::Left, 0 });
    return out;
}

// An exempt subject shows "Disp." in the test, composition and average cells, and a dash for
// points and rank. Its class average and appreciation still print.
std::string gradeCellText(const Json& row, const CardColumn& column, bool halfPage)
{
    bool exempt = flag(row, "exempt");
    const std::string dash(fmt::kDash);
    switch (column.kind) {
    case GradeColumn::Subject:
        return textOf(row, "name");
    case GradeColumn::Coefficient:
        return std::to_string(number(row, "coefficient").value_or(0));
    case GradeColumn::DevoirAverage: {
        if (exempt)
            return "Disp.";
        // No tests gives a dash, and a stored devoirAvg comes first. With no average, if every
        // test carries a code, the label of the first test's code is shown; one numeric mark among
        // them gives a dash.
        const Json& devoirs = row.value("devoirs", Json::array());
        if (devoirs.empty())
            return dash;
        if (auto average = number(row, "devoirAvg"))
            return markText(average);
        bool allCoded = std::all_of(devoirs.begin(), devoirs.end(), [](const Json& grade) { return !textOf(grade, "code").empty(); });
        return allCoded ? gradeCodeLabel(textOf(devoirs.front(), "code")) : dash;
    }
    case GradeColumn::Devoir: {
        if (exempt)
            return "Disp.";
        const Json& devoirs = row.value("devoirs", Json::array());
        // A column index beyond the subject's tests prints a dash.
        return column.index < static_cast<int>(devoirs.size()) ? gradeText(devoirs[column.index]) : dash;
    }
    case GradeColumn::Composition:
        if (exempt)
            return "Disp.";
        // A missing composition reaches gradeText as null and prints a dash.
        return gradeText(row.value("composition", Json()));
    case GradeColumn::Average:
        return exempt ? "Disp." : markText(number(row, "average"));
    case GradeColumn::Points:
        return exempt ? dash : markText(number(row, "points"));
    case GradeColumn::ClassAverage:
        return markText(number(row, "classAverage"));
    case GradeColumn::Rank:
        return rankCell(row, halfPage);
    case GradeColumn::PeriodAverage: {
        const Json& averages = row.value("termAverages", Json::array());
        return column.index < static_cast<int>(averages.size()) && averages[column.index].is_number()
            ? markText(averages[column.index].get<std::int64_t>())
            : dash;
    }
    case GradeColumn::Appreciation:
        return textOf(row, "appreciation");
    }
    // Reached only for a kind value outside the enumerators handled above.
    return dash;
}

// The title is, in order of preference: the given one, one built from the first card's short
// period label and class name, or "Bulletins" when there are no cards.
Document reportCardDocument(const std::vector<PrintedCard>& cards, CardTemplate layout, const CardImages& images,
    const std::string& title)
{
    Document document = pageBase();
    document.text.lineHeight = 1.12;
    if (!title.empty())
        document.title = title;
    else if (!cards.empty())
        document.title = "Bulletin " + textOf(cards.front().data.at("period"), "short") + " — " + textOf(cards.front().data, "className");
    else
        document.title = "Bulletins";

    // Full-page layouts give each card its own page, with a break before every card but the first.
    if (layout != CardTemplate::Economique) {
        for (std::size_t i = 0; i < cards.size(); ++i) {
            if (i > 0)
                document.content.push_back(PageBreak {});
            for (auto& block : cardBlocks(cards[i], layout, images))
                document.content.push_back(std::move(block));
        }
        return document;
    }
    // Two A5 cards side by side on each landscape A4 sheet, 16 mm apart.
    document.page.orientation = Orientation::Landscape;
    document.page.margins = { mm(8), mm(8), mm(8), mm(8) };
    // Cards are taken in pairs. An odd count leaves the right half of the last sheet empty, so 5
    // cards fill 3 sheets.
    for (std::size_t i = 0; i < cards.size(); i += 2) {
        if (i > 0)
            document.content.push_back(PageBreak {});
        Columns sheet;
        sheet.gap = mm(16);
        // Two 132.5 mm columns plus the 16 mm gap make 281 mm, the 297 mm landscape width less the
        // two 8 mm margins.
        sheet.columns.push_back(Column { points(mm(132.5)), cardBlocks(cards[i], layout, images) });
        sheet.columns.push_back(
            Column { points(mm(132.5)), i + 1 < cards.size() ? cardBlocks(cards[i + 1], layout, images) : Blocks {} });
        document.content.push_back(std::move(sheet));
    }
    return document;
}

}
