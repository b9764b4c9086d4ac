#pragma once

// Report cards: the frozen dataset of each card of a class for a period or the year, built from the class
// results, the appreciations, the council, the catch-ups and the attendance counts; the readiness checklist
// that decides whether the class may be generated; references, labels and templates.
//
// A dataset is the exact JSON printed and archived. The images it would carry (the school logo, the scanned
// signature) are replaced by their SHA-256 digest: each distinct image is kept once beside the archive, and the
// digest in the dataset keeps it covered by the card's own hash.

#include "core/json.h"
#include "core/record_codec.h"
#include "core/records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moranda {

class Reader;
struct Context;

enum class CardTemplate { Standard, Detaille, Economique };
// "standard", "detaille", "economique".
std::string_view templateKey(CardTemplate value);
// None for an unknown key.
std::optional<CardTemplate> parseTemplate(std::string_view key);
// "Standard", "Détaillé", "Économique".
std::string templateLabel(CardTemplate value);

struct DisplayOptions {
    bool showRank = true;
    bool showClassAverage = true;
    bool showAbsences = true;
    bool operator==(const DisplayOptions&) const = default;
};

// Absence half-days, the unjustified among them, and late arrivals.
struct CardAttendance {
    std::int64_t absences = 0;
    std::int64_t unjustified = 0;
    std::int64_t lates = 0;
};
// Counts a student's attendance records dated from `from` to `to` inclusive. School life keeps attendance; the
// screens hand its counting function in.
using AttendanceCounter = std::function<CardAttendance(const std::string& studentId, const std::string& from,
    const std::string& to)>;

// "T2", "S1", or "AN" for the annual card.
std::string periodCode(const std::optional<Term>& term);
// "1er TRIMESTRE", "2e SEMESTRE", or "ANNUEL".
std::string cardPeriodLabel(const std::optional<Term>& term);
// "BUL-T2-LSM-25-0142".
std::string cardReference(std::string_view periodCode, std::string_view matricule);

// The readiness checklist of a class and period.
struct Readiness {
    int subjectsTotal = 0;
    int subjectsValidated = 0;
    // Names of the subjects not validated, in subject order.
    std::vector<std::string> drafts;
    // The period is closed (for the annual card: every period of the year is).
    bool periodClosed = false;
    int appreciationsTotal = 0;
    int appreciationsComplete = 0;
    int students = 0;
    int councilDone = 0;
    // The first student of the roster without a council record.
    std::optional<std::string> firstWithoutCouncil;
    // Among "logo", "nom de l'établissement", "ligne ministère".
    std::vector<std::string> headerMissing;
    bool mayGenerate = false;
};

// One student's card of the class.
struct StudentCard {
    Student student;
    // The dataset, version 1.
    Json data;
    // Subjects whose catch-up is still to organise: the card is only previewed.
    std::vector<std::string> blocked;
    // Without a general average the card is not generated.
    bool hasAverage = false;
};

struct ClassCards {
    SchoolClass schoolClass;
    SchoolYear year;
    // None for the annual card.
    std::optional<Term> term;
    // The period's id, or "annuel:{yearId}".
    std::string periodKey;
    // The period's id, or "annuel": the `period` of an archived card.
    std::string snapshotPeriod;
    std::vector<StudentCard> cards;
    Readiness readiness;
    // SHA-256 (hexadecimal) → PNG bytes of the images the datasets name.
    std::map<std::string, std::string> images;
};

// The datasets of every student of the class for the period (a term id) or the year (the class's year id),
// with the checklist. None when the class or the period does not exist or the period does not serve the
// class's cycle. `today` (YYYY-MM-DD) dates the datasets and decides which catch-ups are overdue.
std::optional<ClassCards> buildClassCards(Reader& reader, const std::string& classId, const std::string& period,
    const DisplayOptions& display, const std::string& today, const AttendanceCounter& attendance);

// The council decisions with their labels, in the council's order.
struct CouncilDecision {
    std::string key;
    std::string label;
};
const std::vector<CouncilDecision>& councilDecisions();
// The label of a decision; empty for an unknown or absent one.
std::string councilDecisionLabel(std::string_view key);

// The rank printed in the result box: "Non classée" (female) or "Non classé" without a rank, else "2e",
// "2e ex æquo", followed by " / {class size}".
std::string resultRankText(const Json& data);

// An archived card: the exact dataset printed, as stored, and its digest. Never changed once written; the
// newest by `generatedAt` is the current version of its reference.
struct ReportCardRecord {
    static constexpr const char* kTable = "reportCards";
    std::string id;
    std::string ref;
    std::string studentId;
    std::string classId;
    std::string yearId;
    // The period's id, or "annuel".
    std::string period;
    std::string templateKey;
    std::string data;
    std::string hash;
    std::string generatedAt;
    std::string generatedBy;
    std::string batchId;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const ReportCardRecord& record);
void from_json(const Json& in, ReportCardRecord& record);

// An image printed on report cards (the logo, the scanned signature), stored once and keyed by the SHA-256
// of its PNG bytes; the datasets name it by that digest.
struct CardImageRecord {
    static constexpr const char* kTable = "cardImages";
    std::string id;
    // "data:image/png;base64,…".
    std::string png;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const CardImageRecord& record);
void from_json(const Json& in, CardImageRecord& record);

// Stores the images not stored yet, each once, in the caller's transaction.
void storeCardImages(Context& ctx, const std::map<std::string, std::string>& images);
// The images a dataset names, read from the store; a missing one is left out (the card prints without it).
std::map<std::string, std::string> cardImagesOf(Reader& reader, const Json& data);

// The archived versions of a reference, newest first.
std::vector<ReportCardRecord> archivedVersions(Reader& reader, const std::string& ref);

enum class ExportMode { Single, Zip };

struct BatchRequest {
    std::string classId;
    // A term id, or the class's year id for the annual cards.
    std::string period;
    CardTemplate layout = CardTemplate::Standard;
    DisplayOptions display;
    ExportMode mode = ExportMode::Single;
};

struct BatchHooks {
    AttendanceCounter attendance;
    // Called before the first card and after each student: students done, students in all.
    std::function<void(int done, int total)> progress;
    // Read between students: the student in progress always completes.
    std::function<bool()> cancelled;
    // The signature of a signed text, none when this workstation does not sign.
    std::function<std::optional<std::string>(const std::string& signedText)> sign;
};

struct BatchOutcome {
    std::string batchId;
    std::string generatedAt;
    std::string className;
    std::string periodShort;
    int archived = 0;
    bool cancelled = false;
    // Display names of the students skipped without a general average, and of those blocked by a catch-up.
    std::vector<std::string> skipped;
    std::vector<std::string> blocked;
    // The class PDF or the ZIP of one PDF per student; empty when cancelled.
    std::string fileName;
    std::string file;
};

// Generates and archives the cards of a class (`bulletins.generate`). Each card is written as its own archive
// row as soon as it is made, so a failure or a cancellation keeps the cards already archived; one audit entry
// follows the loop when at least one card was archived. Raises UserError when the class may not be generated
// or when no card could be made.
BatchOutcome generateBatch(Context& ctx, const BatchRequest& request, const BatchHooks& hooks);

// "{n} bulletin(s) généré(s) — 1 fichier PDF (0,4 Mo)", or with the students skipped and blocked.
std::string batchSummary(const BatchOutcome& outcome, ExportMode mode);

}
