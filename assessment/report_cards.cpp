/*
 * Turns a class's results for one term or the whole year into one JSON dataset per student,
 * archives those datasets, and prints them. buildClassCards loads the class, its year and the
 * settings, and builds the shared school part with images moved out by digest. It then calls
 * termCards or annualCards, which fill the readiness counters and one StudentCard per student, and
 * finally calls countCouncil. generateBatch builds the cards inside a read transaction, stores the
 * images, and for each card either reports it blocked or skipped, or saves a ReportCardRecord
 * hashed over the dumped dataset text. It then renders one combined PDF or a ZIP of per-card PDFs,
 * and batchSummary turns the outcome into a French status line.
 */
#include "assessment/report_cards.h"

#include "assessment/card_signature.h"
#include "assessment/class_results.h"
#include "assessment/report_card_document.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/ids.h"
#include "core/permissions.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/typed.h"
#include "documents/file_names.h"
#include "documents/pdf.h"
#include "documents/zip_archive.h"
#include "structure/periods.h"
#include "students/students.h"

#include <algorithm>
#include <set>

namespace moranda {

namespace {

    // Prefix of a base64 PNG data address. moveImageOut strips it, storeCardImages puts it back,
    // and cardImagesOf requires it before decoding.
    constexpr std::string_view kPngAddress = "data:image/png;base64,";

    // An absent value still gets its key, set to null, so every dataset has the same shape.
    Json optionalNumber(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

    // A grade brought to /20, its code kept.
    Json gradeJson(const MarkCell& cell)
    {
        Json out = Json::object();
        // The value is scaled by onTwenty against the cell's maximum score, while the code is
        // copied on its own, so a cell can carry a code with a null value.
        out["value"] = cell.grade.value ? Json(onTwenty(*cell.grade.value, cell.maxScore)) : Json(nullptr);
        out["code"] = cell.grade.code ? Json(*cell.grade.code) : Json(nullptr);
        return out;
    }

    // A missing field and a field that is not a string both give an empty string, so callers test
    // `empty()` for both cases.
    std::string textField(const Json& object, const char* field)
    {
        auto found = object.find(field);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    }

    // Replaces a PNG data address held in `field` by its digest in `field + "Sha256"`, keeping the bytes aside.
    void moveImageOut(Json& object, const char* field, std::map<std::string, std::string>& images)
    {
        // A non-object or an absent field is left untouched, and no digest field is added.
        if (!object.is_object() || !object.contains(field))
            return;
        auto address = textField(object, field);
        // The field is erased before the value is checked, so a value that is not a PNG data
        // address, or that fails to decode, simply disappears from the dataset without a digest.
        object.erase(field);
        if (!address.starts_with(kPngAddress))
            return;
        auto bytes = base64Decode(std::string_view(address).substr(kPngAddress.size()));
        // Undecodable or empty base64 leaves no digest and no stored bytes.
        if (!bytes || bytes->empty())
            return;
        std::string png(bytes->begin(), bytes->end());
        auto digest = sha256Hex(png);
        // emplace keeps the first bytes for a digest, so two fields holding the same image share
        // one entry.
        images.emplace(digest, std::move(png));
        // For example, "logo" becomes "logoSha256", the name cardImagesOf looks up later.
        object[std::string(field) + "Sha256"] = digest;
    }

    // Prefers a non-empty string under headTitles[cycle], then the general headTitle, and falls
    // back to "Proviseur" when both are empty or missing.
    std::string headTitleOf(const Json& identity, const std::string& cycle)
    {
        if (auto titles = identity.find("headTitles"); titles != identity.end() && titles->is_object())
            if (auto title = titles->find(cycle); title != titles->end() && title->is_string() && !title->get<std::string>().empty())
                return title->get<std::string>();
        auto general = textField(identity, "headTitle");
        return general.empty() ? "Proviseur" : general;
    }

    // The school part of every dataset: the identity whole and the document settings, images by digest.
    Json schoolJson(const Json& settings, const std::string& cycle, std::map<std::string, std::string>& images)
    {
        // Copies are taken, so moving images out changes only the dataset and not the loaded
        // settings; a missing or non-object section becomes an empty object.
        Json identity = settings.contains("identity") && settings["identity"].is_object() ? settings["identity"] : Json::object();
        Json documents = settings.contains("documents") && settings["documents"].is_object() ? settings["documents"] : Json::object();
        // The head title is chosen per cycle of the class and stored next to identity, so the
        // printed card does not need to repeat the lookup.
        std::string headTitle = headTitleOf(identity, cycle);
        moveImageOut(identity, "logo", images);
        // The signature image is kept, by digest, only in "numerisee" mode; in any other mode it
        // is erased so no signature image reaches the dataset.
        if (textField(documents, "signatureMode") == "numerisee")
            moveImageOut(documents, "signatureImage", images);
        else
            documents.erase("signatureImage");
        return Json { { "identity", identity }, { "documents", documents }, { "headTitle", headTitle } };
    }

    // Checks the raw settings, before images are moved out, and returns the French labels of the
    // header elements that are empty or missing; the list goes to readiness.headerMissing.
    std::vector<std::string> headerMissing(const Json& settings)
    {
        const Json identity = settings.contains("identity") ? settings["identity"] : Json::object();
        std::vector<std::string> out;
        if (textField(identity, "logo").empty())
            out.push_back("logo");
        if (textField(identity, "name").empty())
            out.push_back("nom de l'établissement");
        if (textField(identity, "ministryLine").empty())
            out.push_back("ligne ministère");
        return out;
    }

    // Names are cached per teacher id for one class build, including the empty name of an unknown
    // user, so each id is read from the store at most once.
    std::string teacherName(Reader& reader, const std::optional<std::string>& teacherId,
        std::map<std::string, std::string>& cache)
    {
        if (!teacherId || teacherId->empty())
            return {};
        if (auto found = cache.find(*teacherId); found != cache.end())
            return found->second;
        std::string name;
        // A user whose subject label is "Surveillant général" is printed under that label instead
        // of a formal civility-and-surname name.
        if (auto user = getRecord<User>(reader, *teacherId))
            name = user->subjectLabel && *user->subjectLabel == "Surveillant général" ? "Surveillant général"
                                                                                      : fmt::formalName(user->civility, user->lastName);
        cache[*teacherId] = name;
        return name;
    }

    // Birth date and place are written as null when absent, keeping every key present.
    Json studentJson(const Student& student)
    {
        return Json { { "id", student.id }, { "matricule", student.matricule }, { "lastName", student.lastName },
            { "firstName", student.firstName }, { "sex", student.sex },
            { "birthDate", student.birthDate ? Json(*student.birthDate) : Json(nullptr) },
            { "birthPlace", student.birthPlace ? Json(*student.birthPlace) : Json(nullptr) },
            { "repeating", student.repeating } };
    }

    // Council records are keyed "{periodKey}:{studentId}"; without a record the decision is null
    // and the comment empty.
    Json councilJson(Reader& reader, const std::string& periodKey, const std::string& studentId)
    {
        auto record = reader.get("council", periodKey + ":" + studentId);
        Json out { { "decision", nullptr }, { "comment", "" } };
        if (!record)
            return out;
        auto decision = textField(*record, "decision");
        if (!decision.empty())
            out["decision"] = decision;
        out["comment"] = textField(*record, "comment");
        return out;
    }

    // Appreciation texts of a period: subject id → student id → text.
    using Comments = std::map<std::string, std::map<std::string, std::string>>;
    // One query per student by term and student; empty texts are dropped, and a later document for
    // the same subject and student overwrites an earlier one.
    Comments commentsOf(Reader& reader, const std::string& termId, const std::vector<Student>& students)
    {
        Comments out;
        for (const auto& student : students)
            for (const auto& doc : reader.whereTuple("appreciations", { "termId", "studentId" }, { termId, student.id })) {
                auto text = textField(doc, "text");
                if (!text.empty())
                    out[textField(doc, "subjectId")][student.id] = text;
            }
        return out;
    }

    // Subject display names, each listed once per student, in the order first met.
    struct CatchUpEffect {
        std::vector<std::string> blocked;
        std::vector<std::string> mention;
    };
    // The catch-ups of the class over the given periods, per student: those still to organise block the card,
    // those overdue or whose printing was authorised are mentioned on it; a catch-up done has no effect.
    std::map<std::string, CatchUpEffect> catchUpEffects(Reader& reader, const std::string& classId,
        const std::vector<std::string>& termIds, const std::map<std::string, std::string>& subjectNames,
        const std::string& today)
    {
        // Per student, the sets of subjects already added to blocked and to mention, shared across
        // all given terms, so a subject appears once even when it recurs in several terms.
        std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> seen;
        std::map<std::string, CatchUpEffect> out;
        for (const auto& termId : termIds)
            for (const auto& doc : reader.where("catchUps", "termId", termId)) {
                if (textField(doc, "classId") != classId)
                    continue;
                auto status = textField(doc, "status");
                // Falls back to the raw subject id when the subject is not among the class's named
                // subjects.
                auto subject = subjectNames.contains(textField(doc, "subjectId")) ? subjectNames.at(textField(doc, "subjectId"))
                                                                                   : textField(doc, "subjectId");
                auto studentId = textField(doc, "studentId");
                // An entry is created even for catch-ups with no effect, such as a finished one,
                // so finishCard must treat an entry with both lists empty as no effect.
                auto& effect = out[studentId];
                auto& [blockedSeen, mentionSeen] = seen[studentId];
                // The dates are compared as text, so today and the deadline must use one sortable
                // form for this to follow calendar order.
                bool overdue = status == "a_organiser" && today > textField(doc, "deadline");
                if (status == "a_organiser" && !overdue) {
                    if (blockedSeen.insert(subject).second)
                        effect.blocked.push_back(subject);
                } else if (status == "force" || overdue) {
                    if (mentionSeen.insert(subject).second)
                        effect.mention.push_back(subject);
                }
            }
        return out;
    }

    // A subject counts as validated only when it has at least one evaluation and every one of them
    // has status "validee"; a subject with no evaluations gives false.
    bool allValidated(const std::vector<Json>& evaluations, const std::string& subjectId)
    {
        int count = 0;
        for (const auto& evaluation : evaluations) {
            if (textField(evaluation, "subjectId") != subjectId)
                continue;
            ++count;
            if (textField(evaluation, "status") != "validee")
                return false;
        }
        return count > 0;
    }

    // Class statistics and the pass threshold are written into every card, so a student without a
    // result still shows the class figures.
    Json resultsJson(const std::optional<std::int64_t>& average, bool ranked, const std::optional<int>& rank, bool tied,
        const std::optional<std::string>& mention, const ClassStatistics& statistics, bool provisional,
        const GradingScheme& scheme)
    {
        return Json { { "average", optionalNumber(average) }, { "ranked", ranked },
            { "rank", rank ? Json(*rank) : Json(nullptr) }, { "tied", tied },
            { "mention", mention ? Json(*mention) : Json(nullptr) },
            { "classAverage", optionalNumber(statistics.classAverage) }, { "highest", optionalNumber(statistics.highest) },
            { "lowest", optionalNumber(statistics.lowest) }, { "rankedCount", statistics.rankedCount },
            { "provisional", provisional }, { "passThreshold", scheme.passThreshold } };
    }

    Json displayJson(const DisplayOptions& display)
    {
        return Json { { "showRank", display.showRank }, { "showClassAverage", display.showClassAverage },
            { "showAbsences", display.showAbsences } };
    }

    Json attendanceJson(const AttendanceCounter& attendance, const std::string& studentId, const std::string& from,
        const std::string& to)
    {
        // The attendance counter is optional; when it is empty, every count is zero.
        CardAttendance counts = attendance ? attendance(studentId, from, to) : CardAttendance {};
        return Json { { "absences", counts.absences }, { "unjustified", counts.unjustified }, { "lates", counts.lates } };
    }

    // The fields every dataset of the class shares, in the order the dataset lists them.
    Json baseDataset(const ClassCards& cards, const Json& school, const std::string& today)
    {
        Json data = Json::object();
        data["v"] = 1;
        data["ref"] = "";
        data["editedOn"] = today;
        data["school"] = school;
        data["yearLabel"] = cards.year.label;
        Json period = Json::object();
        if (cards.term) {
            period["kind"] = "term";
            period["key"] = cards.term->id;
            period["index"] = cards.term->index;
        } else {
            period["kind"] = "annual";
            period["key"] = cards.periodKey;
        }
        period["label"] = cardPeriodLabel(cards.term);
        period["short"] = periodCode(cards.term);
        data["period"] = period;
        return data;
    }

    // Cards without blocked or mentioned subjects get no catchUp key. Blocked subjects are also
    // copied to card.blocked, which makes generateBatch refuse the card, while a card with
    // mentions only still prints.
    void finishCard(StudentCard& card, const CatchUpEffect* effect)
    {
        if (!effect || (effect->blocked.empty() && effect->mention.empty()))
            return;
        card.blocked = effect->blocked;
        card.data["catchUp"] = Json { { "blocked", effect->blocked }, { "mention", effect->mention } };
    }

    void termCards(Reader& reader, ClassCards& cards, const ClassPeriodResults& period, const Json& school,
        const DisplayOptions& display, const std::string& today, const AttendanceCounter& attendance)
    {
        const auto& term = *cards.term;
        // The evaluations of this class and term are used only to decide which subjects are
        // validated.
        auto evaluations = reader.whereTuple(Evaluation::kTable, { "classId", "termId" }, { cards.schoolClass.id, term.id });
        auto comments = commentsOf(reader, term.id, period.students);
        std::map<std::string, std::string> subjectNames, teachers;
        std::map<std::string, std::map<std::string, Rank>> ranks;
        for (const auto& row : period.subjects) {
            subjectNames[row.subject.id] = row.subject.name;
            // Subject ranks are computed once per subject here and looked up for every student
            // below.
            ranks[row.subject.id] = subjectRanks(period.results, row.subject.id);
        }
        // Only this term's catch-ups affect a term card.
        auto effects = catchUpEffects(reader, cards.schoolClass.id, { term.id }, subjectNames, today);

        auto& readiness = cards.readiness;
        readiness.subjectsTotal = static_cast<int>(period.subjects.size());
        // One appreciation check is expected per subject.
        readiness.appreciationsTotal = readiness.subjectsTotal;
        std::int64_t devoirColumns = 0;
        for (const auto& row : period.subjects) {
            if (allValidated(evaluations, row.subject.id))
                ++readiness.subjectsValidated;
            else
                readiness.drafts.push_back(row.subject.name);
            // A subject's appreciations are complete when every student with an average in it has
            // a comment; a subject where nobody has an average never counts as complete.
            int withAverage = 0, withComment = 0;
            for (const auto& result : period.results.students)
                if (auto subject = result.subject(row.subject.id); subject && subject->average) {
                    ++withAverage;
                    auto& texts = comments[row.subject.id];
                    if (texts.contains(result.studentId))
                        ++withComment;
                }
            if (withAverage > 0 && withAverage == withComment)
                ++readiness.appreciationsComplete;
        }
        readiness.periodClosed = term.closed;
        // Generation needs every subject validated, with at least one subject, or the term closed,
        // and at least one student. Example: 5 subjects with 4 validated and the term open gives
        // false; closing the term gives true.
        readiness.mayGenerate = ((readiness.subjectsValidated == readiness.subjectsTotal && readiness.subjectsTotal > 0)
                                    || term.closed)
            && !period.students.empty();

        // The widest devoir count of any student in any subject is shared by all cards, so every
        // grades table has the same test columns. If one student has 3 tests in a subject and the
        // rest have 2, every card gets 3.
        for (const auto& result : period.results.students)
            for (const auto& subject : result.subjects)
                devoirColumns = std::max<std::int64_t>(devoirColumns, static_cast<std::int64_t>(subject.devoirs.size()));

        Json base = baseDataset(cards, school, today);
        for (std::size_t i = 0; i < period.students.size(); ++i) {
            const auto& student = period.students[i];
            const auto* result = period.results.find(student.id);
            // Each card starts from a copy of the shared base, with no blocked subjects, and
            // hasAverage true only when the student has a general average.
            StudentCard card { student, base, {}, result && result->average.has_value() };
            auto& data = card.data;
            // For example, code "AN" with matricule "M7" would give "BUL-AN-M7".
            data["ref"] = cardReference(periodCode(cards.term), student.matricule);
            data["student"] = studentJson(student);
            data["classId"] = cards.schoolClass.id;
            data["className"] = cards.schoolClass.name;
            // The head count is the number of students on the period roster, the figure printed
            // after a rank.
            data["effectif"] = period.students.size();
            data["mainTeacher"] = teacherName(reader, cards.schoolClass.mainTeacherId, teachers);
            Json subjects = Json::array();
            for (const auto& row : period.subjects) {
                const SubjectResult* subject = result ? result->subject(row.subject.id) : nullptr;
                Json line = Json::object();
                line["subjectId"] = row.subject.id;
                line["name"] = row.subject.name;
                line["teacher"] = teacherName(reader, row.classSubject.teacherId, teachers);
                line["coefficient"] = row.classSubject.coefficient;
                Json devoirs = Json::array();
                if (subject)
                    for (const auto& cell : subject->devoirs)
                        devoirs.push_back(gradeJson(cell));
                line["devoirs"] = devoirs;
                line["devoirAvg"] = subject ? optionalNumber(subject->devoirAvg) : Json(nullptr);
                line["composition"] = subject && subject->composition ? gradeJson(*subject->composition) : Json(nullptr);
                line["average"] = subject ? optionalNumber(subject->average) : Json(nullptr);
                // An exempt subject shows no points even when points were computed.
                line["points"] = subject && !subject->exempt ? optionalNumber(subject->points) : Json(nullptr);
                auto classAverage = period.results.statistics.subjectAverages.find(row.subject.id);
                line["classAverage"] = classAverage != period.results.statistics.subjectAverages.end()
                    ? optionalNumber(classAverage->second)
                    : Json(nullptr);
                auto rank = ranks[row.subject.id].find(student.id);
                // A student missing from the subject's rank map gets a null rank and rankTied
                // false.
                line["rank"] = rank != ranks[row.subject.id].end() ? Json(rank->second.rank) : Json(nullptr);
                line["rankTied"] = rank != ranks[row.subject.id].end() && rank->second.tied;
                auto texts = comments[row.subject.id].find(student.id);
                line["appreciation"] = texts != comments[row.subject.id].end() ? texts->second : std::string();
                line["exempt"] = subject && subject->exempt;
                subjects.push_back(line);
            }
            data["subjects"] = subjects;
            data["devoirColumns"] = devoirColumns;
            // Without a result, both totals are zero.
            data["totals"] = Json { { "coef", result ? result->totalCoef : 0 }, { "points", result ? result->totalPoints : 0 } };
            data["results"] = result ? resultsJson(result->average, result->ranked, result->rank, result->tied,
                                           result->mention, period.results.statistics, result->provisional, period.scheme)
                                     : resultsJson({}, false, {}, false, {}, period.results.statistics, false, period.scheme);
            // Absences are counted over the term's own date range.
            data["attendance"] = attendanceJson(attendance, student.id, term.startDate, term.endDate);
            data["council"] = councilJson(reader, cards.periodKey, student.id);
            data["display"] = displayJson(display);
            auto effect = effects.find(student.id);
            finishCard(card, effect == effects.end() ? nullptr : &effect->second);
            cards.cards.push_back(std::move(card));
        }
    }

    void annualCards(Reader& reader, ClassCards& cards, const ClassYearResults& year, const Json& school,
        const DisplayOptions& display, const std::string& today, const AttendanceCounter& attendance,
        const GradingScheme& scheme)
    {
        // The class roster, not the annual results, decides who gets a card, so a student with no
        // annual result still gets one with hasAverage false and is skipped at generation.
        auto roster = classRoster(reader, cards.schoolClass.id);
        std::map<std::string, std::string> subjectNames, teachers;
        for (const auto& row : year.subjects)
            subjectNames[row.subject.id] = row.subject.name;
        std::vector<std::string> termIds;
        std::vector<Comments> comments;
        std::vector<std::vector<Json>> evaluations;
        for (const auto& term : year.terms) {
            termIds.push_back(term.id);
            // Comments are collected per term in term order, so reading them from the back finds
            // the latest period first.
            comments.push_back(commentsOf(reader, term.id, roster));
            evaluations.push_back(
                reader.whereTuple(Evaluation::kTable, { "classId", "termId" }, { cards.schoolClass.id, term.id }));
        }
        auto effects = catchUpEffects(reader, cards.schoolClass.id, termIds, subjectNames, today);
        // The comment of a subject is that of the latest period holding one.
        auto commentOf = [&](const std::string& subjectId, const std::string& studentId) {
            // When the latest period has no text for this subject and student, earlier periods are
            // tried in turn.
            for (auto period = comments.rbegin(); period != comments.rend(); ++period)
                if (auto subject = period->find(subjectId); subject != period->end())
                    if (auto text = subject->second.find(studentId); text != subject->second.end())
                        return text->second;
            return std::string();
        };

        auto& readiness = cards.readiness;
        readiness.subjectsTotal = static_cast<int>(year.subjects.size());
        readiness.appreciationsTotal = readiness.subjectsTotal;
        for (const auto& row : year.subjects) {
            // A subject is validated for the year only when there are terms and, at every term
            // index, period results exist (year.periods is read at the same index as year.terms)
            // and all of that term's evaluations are validated.
            bool validated = !year.terms.empty();
            for (std::size_t i = 0; i < year.terms.size(); ++i)
                validated = validated && year.periods[i] && allValidated(evaluations[i], row.subject.id);
            if (validated)
                ++readiness.subjectsValidated;
            else
                readiness.drafts.push_back(row.subject.name);
            int withAverage = 0, withComment = 0;
            for (const auto& student : year.annual.students)
                for (const auto& subject : student.subjects)
                    if (subject.subjectId == row.subject.id && subject.average) {
                        ++withAverage;
                        if (!commentOf(row.subject.id, student.studentId).empty())
                            ++withComment;
                    }
            if (withAverage > 0 && withAverage == withComment)
                ++readiness.appreciationsComplete;
        }
        // The year counts as closed only when there is at least one term and every term is closed.
        readiness.periodClosed = !year.terms.empty()
            && std::all_of(year.terms.begin(), year.terms.end(), [](const Term& term) { return term.closed; });
        // Generation needs every subject validated for the year, or all terms closed, and a
        // non-empty roster.
        readiness.mayGenerate = (readiness.subjectsValidated == readiness.subjectsTotal || readiness.periodClosed)
            && !roster.empty();

        Json base = baseDataset(cards, school, today);
        // The short code of each term, in term order, is listed on every annual card.
        Json shorts = Json::array();
        for (const auto& term : year.terms)
            shorts.push_back(termCode(term));
        base["annualPeriods"] = shorts;
        for (const auto& student : roster) {
            const auto* result = year.annual.find(student.id);
            StudentCard card { student, base, {}, result && result->average.has_value() };
            auto& data = card.data;
            // "AN" is the same code that periodCode gives when there is no term.
            data["ref"] = cardReference("AN", student.matricule);
            data["student"] = studentJson(student);
            data["classId"] = cards.schoolClass.id;
            data["className"] = cards.schoolClass.name;
            data["effectif"] = roster.size();
            data["mainTeacher"] = teacherName(reader, cards.schoolClass.mainTeacherId, teachers);
            Json subjects = Json::array();
            for (const auto& row : year.subjects) {
                const AnnualSubject* subject = nullptr;
                // When several entries share the subject id, the last one wins.
                if (result)
                    for (const auto& candidate : result->subjects)
                        if (candidate.subjectId == row.subject.id)
                            subject = &candidate;
                // Exempt for the year when exempt in every period that has a result for the subject.
                bool exempt = false;
                // Periods without a result for this subject are ignored. Any non-exempt period
                // ends the loop as not exempt; otherwise at least one exempt period makes it
                // exempt. Example: exempt, no result, exempt gives true; exempt then graded gives
                // false.
                for (const auto& period : year.periods) {
                    const StudentResult* periodResult = period ? period->results.find(student.id) : nullptr;
                    const SubjectResult* periodSubject = periodResult ? periodResult->subject(row.subject.id) : nullptr;
                    if (!periodSubject)
                        continue;
                    if (!periodSubject->exempt) {
                        exempt = false;
                        break;
                    }
                    exempt = true;
                }
                Json line = Json::object();
                line["subjectId"] = row.subject.id;
                line["name"] = row.subject.name;
                line["teacher"] = teacherName(reader, row.classSubject.teacherId, teachers);
                line["coefficient"] = row.classSubject.coefficient;
                // Annual cards have no test columns, matching devoirColumns 0 below.
                line["devoirs"] = Json::array();
                Json termAverages = Json::array();
                // One average per term; a term missing from periodAverages, or with no subject at
                // all, gives null, so the array always has one entry per term.
                for (std::size_t i = 0; i < year.terms.size(); ++i)
                    termAverages.push_back(subject && i < subject->periodAverages.size()
                            ? optionalNumber(subject->periodAverages[i])
                            : Json(nullptr));
                line["termAverages"] = termAverages;
                line["average"] = subject ? optionalNumber(subject->average) : Json(nullptr);
                line["points"] = nullptr;
                if (subject && subject->average && !exempt)
                    line["points"] = subject->average.value() * row.classSubject.coefficient;
                auto classAverage = year.annual.statistics.subjectAverages.find(row.subject.id);
                line["classAverage"] = classAverage != year.annual.statistics.subjectAverages.end()
                    ? optionalNumber(classAverage->second)
                    : Json(nullptr);
                std::optional<Rank> rank;
                if (auto ranks = year.annual.subjectRanks.find(row.subject.id); ranks != year.annual.subjectRanks.end())
                    if (auto found = ranks->second.find(student.id); found != ranks->second.end())
                        rank = found->second;
                line["rank"] = rank ? Json(rank->rank) : Json(nullptr);
                line["rankTied"] = rank && rank->tied;
                line["appreciation"] = commentOf(row.subject.id, student.id);
                line["exempt"] = exempt;
                subjects.push_back(line);
            }
            data["subjects"] = subjects;
            data["devoirColumns"] = 0;
            data["totals"] = Json { { "coef", result ? result->totalCoef : 0 }, { "points", result ? result->totalPoints : 0 } };
            // The grading scheme comes from the settings because the year results do not carry it,
            // unlike period results.
            data["results"] = result ? resultsJson(result->average, result->ranked, result->rank, result->tied,
                                           result->mention, year.annual.statistics, result->provisional, scheme)
                                     : resultsJson({}, false, {}, false, {}, year.annual.statistics, false, scheme);
            // Annual attendance spans the whole school year.
            data["attendance"] = attendanceJson(attendance, student.id, cards.year.startDate, cards.year.endDate);
            data["council"] = councilJson(reader, cards.periodKey, student.id);
            data["display"] = displayJson(display);
            auto effect = effects.find(student.id);
            finishCard(card, effect == effects.end() ? nullptr : &effect->second);
            cards.cards.push_back(std::move(card));
        }
    }

    // Counts the students whose council record exists for this period and remembers the first one,
    // in card order, without a record.
    void countCouncil(Reader& reader, ClassCards& cards)
    {
        auto& readiness = cards.readiness;
        readiness.students = static_cast<int>(cards.cards.size());
        for (const auto& card : cards.cards) {
            if (reader.get("council", cards.periodKey + ":" + card.student.id))
                ++readiness.councilDone;
            else if (!readiness.firstWithoutCouncil)
                readiness.firstWithoutCouncil = card.student.id;
        }
    }

}

// Values outside the three enumerators fall back to "standard".
std::string_view templateKey(CardTemplate value)
{
    switch (value) {
    case CardTemplate::Standard:
        return "standard";
    case CardTemplate::Detaille:
        return "detaille";
    case CardTemplate::Economique:
        return "economique";
    }
    return "standard";
}

// The inverse of templateKey; an unknown key gives no template.
std::optional<CardTemplate> parseTemplate(std::string_view key)
{
    for (auto value : { CardTemplate::Standard, CardTemplate::Detaille, CardTemplate::Economique })
        if (templateKey(value) == key)
            return value;
    return std::nullopt;
}

// French display label used in the audit summary; values outside the three enumerators fall back
// to "Standard".
std::string templateLabel(CardTemplate value)
{
    switch (value) {
    case CardTemplate::Standard:
        return "Standard";
    case CardTemplate::Detaille:
        return "Détaillé";
    case CardTemplate::Economique:
        return "Économique";
    }
    return "Standard";
}

std::string periodCode(const std::optional<Term>& term) { return term ? termCode(*term) : "AN"; }

// Term labels are in capitals, matching "ANNUEL" for the year.
std::string cardPeriodLabel(const std::optional<Term>& term)
{
    return term ? termLongLabel(*term, LabelCase::Capitals) : "ANNUEL";
}

// The archived versions of one card share this reference, which archivedVersions searches by.
std::string cardReference(std::string_view code, std::string_view matricule)
{
    return "BUL-" + std::string(code) + "-" + std::string(matricule);
}

// Returns nothing when the class, its year or the period results are missing, or when the term
// belongs to another year. A period equal to the year id selects the annual cards.
std::optional<ClassCards> buildClassCards(Reader& reader, const std::string& classId, const std::string& period,
    const DisplayOptions& display, const std::string& today, const AttendanceCounter& attendance)
{
    auto schoolClass = getRecord<SchoolClass>(reader, classId);
    if (!schoolClass)
        return std::nullopt;
    auto year = getRecord<SchoolYear>(reader, schoolClass->yearId);
    if (!year)
        return std::nullopt;
    auto settings = loadSettings(reader);
    ClassCards cards;
    cards.schoolClass = *schoolClass;
    cards.year = *year;
    cards.readiness.headerMissing = headerMissing(settings);
    // Images found in the settings are collected into cards.images, which generateBatch stores and
    // passes to rendering.
    Json school = schoolJson(settings, schoolClass->cycle, cards.images);

    if (period == year->id) {
        auto results = classYearResults(reader, classId, AnnualVariant::ReportCard);
        if (!results)
            return std::nullopt;
        // The council key "annuel:{yearId}" is used for council lookups, and snapshotPeriod
        // "annuel" is stored on the archived records.
        cards.periodKey = "annuel:" + year->id;
        cards.snapshotPeriod = "annuel";
        annualCards(reader, cards, *results, school, display, today, attendance, gradingScheme(settings));
    } else {
        auto results = classPeriodResults(reader, classId, period);
        if (!results || results->term.yearId != year->id)
            return std::nullopt;
        cards.term = results->term;
        cards.periodKey = results->term.id;
        cards.snapshotPeriod = results->term.id;
        termCards(reader, cards, *results, school, display, today, attendance);
    }
    // Runs after the cards exist, because it counts them.
    countCouncil(reader, cards);
    return cards;
}

const std::vector<CouncilDecision>& councilDecisions()
{
    // A static list kept in this order; councilDecisionLabel searches it in the same order.
    static const std::vector<CouncilDecision> decisions { { "felicitations", "Félicitations" },
        { "tableau_honneur", "Tableau d'honneur" }, { "encouragements", "Encouragements" }, { "aucune", "Aucune" },
        { "avertissement_travail", "Avertissement travail" }, { "avertissement_conduite", "Avertissement conduite" },
        { "blame", "Blâme" } };
    return decisions;
}

// An unknown key gives an empty label.
std::string councilDecisionLabel(std::string_view key)
{
    for (const auto& decision : councilDecisions())
        if (decision.key == key)
            return decision.label;
    return {};
}

// A rank is printed only when results say ranked and carry a numeric rank, as "{rank} /
// {effectif}" with the tie marker from fmt::rank. Otherwise the wording depends on sex "F".
std::string resultRankText(const Json& data)
{
    const Json& results = data.at("results");
    const Json& student = data.at("student");
    bool ranked = results.value("ranked", false) && results.contains("rank") && results["rank"].is_number();
    if (!ranked)
        return student.value("sex", "") == "F" ? "Non classée" : "Non classé";
    return fmt::rank(results["rank"].get<int>(), results.value("tied", false)) + " / "
        + std::to_string(data.value("effectif", 0));
}

// Maps each record field to its stored name for the codec; the "template" key holds templateKey.
template <class V> void visit(V& v, ReportCardRecord& r)
{
    v("id", r.id);
    v("ref", r.ref);
    v("studentId", r.studentId);
    v("classId", r.classId);
    v("yearId", r.yearId);
    v("period", r.period);
    v("template", r.templateKey);
    v("data", r.data);
    v("hash", r.hash);
    v("generatedAt", r.generatedAt);
    v("generatedBy", r.generatedBy);
    v("batchId", r.batchId);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(ReportCardRecord)

template <class V> void visit(V& v, CardImageRecord& r)
{
    // The id is the image's SHA-256 digest, so the store is keyed by content.
    v("id", r.id);
    v("png", r.png);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(CardImageRecord)

void storeCardImages(Context& ctx, const std::map<std::string, std::string>& images)
{
    // Digests already stored are skipped, because the same digest means the same bytes; the images
    // are written as data addresses and committed once at the end.
    Tx tx(ctx.store);
    for (const auto& [digest, png] : images) {
        if (tx.get(CardImageRecord::kTable, digest))
            continue;
        CardImageRecord record;
        record.id = digest;
        record.png = std::string(kPngAddress) + base64Encode(png);
        saveRecord(ctx, record);
    }
    tx.commit();
}

// Reads the logo and signature digests from the dataset's school part and loads their stored
// bytes. Missing digests, missing records and malformed or undecodable values are skipped, so an
// archived card prints with whatever images are still found.
std::map<std::string, std::string> cardImagesOf(Reader& reader, const Json& data)
{
    std::map<std::string, std::string> out;
    const Json school = data.value("school", Json::object());
    for (const auto& [section, field] : { std::pair { "identity", "logoSha256" }, std::pair { "documents", "signatureImageSha256" } }) {
        auto digest = textField(school.value(section, Json::object()), field);
        if (digest.empty())
            continue;
        auto record = getRecord<CardImageRecord>(reader, digest);
        if (!record || !record->png.starts_with(kPngAddress))
            continue;
        auto bytes = base64Decode(std::string_view(record->png).substr(kPngAddress.size()));
        if (bytes)
            out[digest] = std::string(bytes->begin(), bytes->end());
    }
    return out;
}

std::vector<ReportCardRecord> archivedVersions(Reader& reader, const std::string& ref)
{
    // Newest first by generatedAt; stable_sort keeps the store's order among versions with the
    // same time, such as cards from one batch.
    auto versions = findRecords<ReportCardRecord>(reader, "ref", ref);
    std::stable_sort(versions.begin(), versions.end(),
        [](const ReportCardRecord& a, const ReportCardRecord& b) { return a.generatedAt > b.generatedAt; });
    return versions;
}

BatchOutcome generateBatch(Context& ctx, const BatchRequest& request, const BatchHooks& hooks)
{
    // The permission is checked before anything is read.
    requirePermission(ctx.actor.role, "bulletins.generate");
    std::optional<ClassCards> cards;
    {
        // The read transaction covers only the building step and is closed before any writes.
        ReadTx read(ctx.store);
        cards = buildClassCards(read, request.classId, request.period, request.display, ctx.store.clock().today(),
            hooks.attendance);
    }
    if (!cards)
        throw NotFoundError("Période ou classe introuvable.");
    // An empty class and an unready class are refused before any image or record is written.
    if (cards->cards.empty())
        throw UserError("Aucun élève dans cette classe");
    if (!cards->readiness.mayGenerate)
        throw UserError("Toutes les matières doivent être validées");

    BatchOutcome outcome;
    // One batch id and one timestamp are shared by every record of the batch.
    outcome.batchId = newUuid(ctx.store.random());
    outcome.generatedAt = ctx.store.clock().nowInstant();
    outcome.className = cards->schoolClass.name;
    outcome.periodShort = periodCode(cards->term);
    // Images are stored before the records that name them by digest.
    storeCardImages(ctx, cards->images);

    int total = static_cast<int>(cards->cards.size());
    std::vector<PrintedCard> printed;
    std::vector<std::pair<std::string, std::string>> files;
    int done = 0;
    if (hooks.progress)
        hooks.progress(0, total);
    for (const auto& card : cards->cards) {
        // Cancellation is checked before each card; records already saved stay archived.
        if (hooks.cancelled && hooks.cancelled()) {
            outcome.cancelled = true;
            break;
        }
        auto name = fmt::displayName(card.student.lastName, card.student.firstName);
        // A blocking catch-up takes priority over a missing average when the card is reported.
        if (!card.blocked.empty()) {
            outcome.blocked.push_back(name);
        } else if (!card.hasAverage) {
            outcome.skipped.push_back(name);
        } else {
            ReportCardRecord record;
            record.id = newUuid(ctx.store.random());
            record.ref = card.data.value("ref", "");
            record.studentId = card.student.id;
            record.classId = cards->schoolClass.id;
            record.yearId = cards->year.id;
            record.period = cards->snapshotPeriod;
            record.templateKey = std::string(templateKey(request.layout));
            // The dataset is dumped once; the hash is taken over this exact text and printed with
            // the card.
            record.data = card.data.dump();
            record.hash = sha256Hex(record.data);
            record.generatedAt = outcome.generatedAt;
            record.generatedBy = ctx.actor.id;
            record.batchId = outcome.batchId;
            saveRecord(ctx, record);
            ++outcome.archived;
            std::optional<std::string> signature;
            if (hooks.sign)
                signature = hooks.sign(signedText(record.ref, record.hash, cardSummary(card.data)));
            PrintedCard one { card.data, record.hash, signature };
            // In ZIP mode, each card is rendered at once to its own PDF; otherwise the cards are
            // collected for one combined document.
            if (request.mode == ExportMode::Zip)
                files.emplace_back(documents::safeFileName(record.ref + "_" + card.student.lastName + "_"
                                       + card.student.firstName + ".pdf"),
                    documents::renderPdf(reportCardDocument({ one }, request.layout, cards->images)));
            else
                printed.push_back(std::move(one));
        }
        // Progress counts every card visited, including blocked and skipped ones.
        ++done;
        if (hooks.progress)
            hooks.progress(done, total);
    }

    // An audit entry is written whenever something was archived, including a cancelled run, whose
    // summary then says the generation was cancelled.
    if (outcome.archived > 0) {
        std::string summary = fmt::count(outcome.archived, "bulletin") + " " + outcome.periodShort
            + " générés — " + outcome.className + " (modèle "
            + templateLabel(request.layout) + ")" + (outcome.cancelled ? " — génération annulée" : "");
        writeAudit(ctx, { "bulletins.generate", "class", cards->schoolClass.id, summary, std::nullopt, std::nullopt, {} });
    }
    // A cancelled run returns without a file, even when some records were archived.
    if (outcome.cancelled)
        return outcome;
    // The message depends on whether any card was blocked by a catch-up.
    if (outcome.archived == 0)
        throw UserError(outcome.blocked.empty()
                ? "Aucun bulletin n’a pu être généré : notes manquantes pour tous les élèves."
                : "Aucun bulletin n’a pu être généré : rattrapages à organiser ou notes manquantes.");

    std::string base = documents::safeFileName("Bulletins_" + outcome.periodShort + "_" + outcome.className);
    if (request.mode == ExportMode::Zip) {
        outcome.fileName = base + ".zip";
        outcome.file = documents::storedZip(files);
    } else {
        outcome.fileName = base + ".pdf";
        // The combined document gets an explicit title; single-card PDFs in ZIP mode use the
        // default title.
        outcome.file = documents::renderPdf(reportCardDocument(printed, request.layout, cards->images,
            "Bulletins " + outcome.periodShort + " — " + outcome.className));
    }
    return outcome;
}

std::string batchSummary(const BatchOutcome& outcome, ExportMode mode)
{
    auto n = outcome.archived;
    // Singular wording for 0 or 1 card, plural above 1.
    std::string cards = std::to_string(n) + (n > 1 ? " bulletins générés" : " bulletin généré");
    auto names = [](const std::vector<std::string>& list) {
        std::string out;
        for (const auto& name : list)
            out += (out.empty() ? "" : ", ") + name;
        return out;
    };
    // The file size is shown only when no card was skipped or blocked.
    if (outcome.skipped.empty() && outcome.blocked.empty()) {
        // Megabytes with one decimal, halves upward.
        auto tenths = (static_cast<std::int64_t>(outcome.file.size()) * 10 + 524'288) / 1'048'576;
        std::string size = std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " Mo";
        if (mode == ExportMode::Zip)
            return cards + " — 1 fichier ZIP de " + std::to_string(n) + " PDF (" + size + ")";
        return cards + " — 1 fichier PDF (" + size + ")";
    }
    std::string out = cards;
    if (!outcome.skipped.empty()) {
        auto k = outcome.skipped.size();
        // Lists the skipped names, comma separated, with singular or plural wording from the
        // count.
        out += " · " + std::to_string(k) + (k > 1 ? " ignorés" : " ignoré") + " (notes manquantes : " + names(outcome.skipped) + ")";
    }
    if (!outcome.blocked.empty()) {
        auto b = outcome.blocked.size();
        out += " · " + std::to_string(b) + (b > 1 ? " bloqués" : " bloqué") + " (rattrapage à organiser : "
            + names(outcome.blocked) + ")";
    }
    return out;
}

}
