#pragma once

// The typed records of the store. Each has the name of its table, its fields, its metadata and the fields
// this version does not know (kept and written back untouched).

#include "core/record_codec.h"

namespace moranda {

// A first full download from the school server that has not finished: the rows received so far.
struct InitialPull {
    std::int64_t done = 0;
    Json unknown;
};
void to_json(Json& out, const InitialPull& record);
void from_json(const Json& in, InitialPull& record);

// The workstation's own record: identity, receipt numbering and local state. Never synchronised.
struct Device {
    static constexpr const char* kTable = "device";
    std::string id = "device";
    std::string deviceId;
    std::string posteCode = "P1";
    std::string posteName = "Poste 1";
    std::string deviceCode;
    std::int64_t receiptSeq = 0;
    std::int64_t autoLockMinutes = 10;
    std::int64_t pullCursor = 0;
    std::optional<std::string> serverUrl;
    std::optional<std::string> syncKey;
    std::optional<std::string> lastSyncAt;
    std::optional<std::string> lastSyncAttemptAt;
    std::optional<std::string> lastSyncError;
    std::optional<bool> accountMode;
    // The rows this workstation held before it was bound to its server have been offered to it once.
    bool initialUploadDone = false;
    std::optional<InitialPull> initialPull;
    // The next pull asks the server for this workstation's own rows too.
    bool forceFullPull = false;
    // Set while a joining workstation's first download has not been checked.
    std::optional<bool> initialSyncPending;
    // Messaging state as the server last reported it.
    std::optional<Json> serverSmsCredit;
    std::optional<Json> serverSms;
    std::optional<Json> serverChannels;
    std::optional<std::string> lastBackupAt;
    std::optional<std::string> backupKey;
    std::optional<std::string> backupReminderDismissedUntil;
    std::optional<std::string> syncWarningDismissedUntil;
    std::optional<bool> isDemo;
    std::optional<std::string> demoDate;
    Json unknown;
};
void to_json(Json& out, const Device& record);
void from_json(const Json& in, Device& record);

// One entry of the audit journal (append-only).
struct AuditEntry {
    static constexpr const char* kTable = "audit";
    std::string id;
    std::string at;
    std::string userId;
    std::string userName;
    std::string action;
    std::string entity;
    std::string entityId;
    std::string summary;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::optional<std::string> notifyUserId;
    std::optional<std::string> poste;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const AuditEntry& record);
void from_json(const Json& in, AuditEntry& record);

// A change waiting for the school server; at most one per record.
struct OutboxEntry {
    static constexpr const char* kTable = "outbox";
    std::int64_t seq = 0;
    std::string table;
    std::string key;
    std::string at;
    std::int64_t baseVersion = 0;
    // Fields changed since the first unsent change; none = the whole record.
    std::optional<std::vector<std::string>> fields;
    std::string editedAt;
    std::string by;
    Json unknown;
};
void to_json(Json& out, const OutboxEntry& record);
void from_json(const Json& in, OutboxEntry& record);

// A change waiting for the cloud copy; a later change of the same record replaces it.
struct CloudOutboxEntry {
    static constexpr const char* kTable = "_outbox";
    std::string table;
    std::string pk;
    std::string key;
    std::string op;
    std::string at;
    std::string rev;
    Json unknown;
};
void to_json(Json& out, const CloudOutboxEntry& record);
void from_json(const Json& in, CloudOutboxEntry& record);

// A member of staff: identity, role, contact details, alert preferences and the login fields. The password
// and PIN are kept only as salted hashes; a workstation in personal-account mode keeps neither.
struct User {
    static constexpr const char* kTable = "users";
    std::string id;
    // Trimmed and in lower case.
    std::string login;
    std::optional<std::string> passwordHash;
    std::optional<std::string> passwordSalt;
    std::optional<std::string> pinHash;
    std::optional<std::string> pinSalt;
    // A record without the flag cannot log in.
    bool active = false;
    bool mustChangePassword = false;
    std::optional<std::string> lastLoginAt;
    std::string role;
    std::string civility;
    std::string firstName;
    // Stored in capitals.
    std::string lastName;
    std::optional<std::string> subjectLabel;
    std::optional<std::string> personalPhone;
    std::optional<std::string> schoolPhone;
    std::optional<std::string> email;
    std::optional<bool> receivesAlerts;
    // A subset of "sms", "whatsapp", "email"; absent means all three.
    std::optional<std::vector<std::string>> alertChannels;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const User& record);
void from_json(const Json& in, User& record);

// Consecutive failed logins of one identifier on this workstation (local only, keyed by the trimmed,
// lower-case identifier).
struct LoginAttempt {
    static constexpr const char* kTable = "loginAttempts";
    std::string login;
    std::int64_t failures = 0;
    std::optional<std::string> lockedUntil;
    Json unknown;
};
void to_json(Json& out, const LoginAttempt& record);
void from_json(const Json& in, LoginAttempt& record);

struct StudentContact {
    std::string relation;
    std::string name;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::vector<std::string> channels;
    Json unknown;
};
void to_json(Json& out, const StudentContact& record);
void from_json(const Json& in, StudentContact& record);

struct StudentDiscount {
    std::string kind;
    std::int64_t percent = 0;
    std::string label;
    Json unknown;
};
void to_json(Json& out, const StudentDiscount& record);
void from_json(const Json& in, StudentDiscount& record);

struct StudentYearDecision {
    std::string yearId;
    std::string classId;
    std::string decision;
    std::optional<std::int64_t> average;
    std::string decidedAt;
    Json unknown;
};
void to_json(Json& out, const StudentYearDecision& record);
void from_json(const Json& in, StudentYearDecision& record);

// A student of the school; archived, never deleted.
struct Student {
    static constexpr const char* kTable = "students";
    std::string id;
    std::string matricule;
    std::string lastName;
    std::string firstName;
    std::string sex;
    std::optional<std::string> birthDate;
    std::optional<std::string> birthPlace;
    std::optional<std::string> bloodGroup;
    std::optional<std::string> allergies;
    std::string classId;
    std::string status;
    bool repeating = false;
    std::string enrolledAt;
    std::string guardianName;
    std::optional<std::string> guardianRelation;
    std::string guardianPhone;
    std::optional<std::string> phone;
    std::optional<std::vector<StudentContact>> contacts;
    std::optional<std::string> address;
    std::optional<StudentDiscount> discount;
    std::optional<std::string> notes;
    std::string searchKey;
    std::optional<std::string> photoId;
    std::optional<std::vector<std::string>> pastClassIds;
    std::optional<std::vector<StudentYearDecision>> history;
    std::optional<std::string> archivedAt;
    std::optional<std::string> archiveReason;
    std::optional<std::string> archiveNote;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const Student& record);
void from_json(const Json& in, Student& record);

// A school year; exactly one is current once any exists.
struct SchoolYear {
    static constexpr const char* kTable = "years";
    std::string id;
    std::string label;
    std::string startDate;
    std::string endDate;
    bool current = false;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const SchoolYear& record);
void from_json(const Json& in, SchoolYear& record);

// A period of a year (trimester or semester), keyed "<yearId>:<kind>:<index>".
struct Term {
    static constexpr const char* kTable = "terms";
    std::string id;
    std::string yearId;
    std::int64_t index = 0;
    std::string label;
    // "trimestre" or "semestre"; absent means "trimestre".
    std::optional<std::string> kind;
    std::string startDate;
    std::string endDate;
    // Grade entry of the period is locked.
    bool closed = false;
    std::optional<std::string> closedAt;
    // The cycles the period applies to; absent means every cycle.
    std::optional<std::vector<std::string>> cycles;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const Term& record);
void from_json(const Json& in, Term& record);

// A class of one school year.
struct SchoolClass {
    static constexpr const char* kTable = "classes";
    std::string id;
    std::string yearId;
    // Unique within the year, compared without letter case and surrounding spaces.
    std::string name;
    std::string level;
    std::string cycle;
    std::int64_t order = 0;
    std::optional<std::string> mainTeacherId;
    std::optional<std::string> room;
    // Working lists and year copies leave archived classes out.
    std::optional<bool> archived;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const SchoolClass& record);
void from_json(const Json& in, SchoolClass& record);

// A subject of the school, shared by all years.
struct Subject {
    static constexpr const char* kTable = "subjects";
    std::string id;
    std::string name;
    std::string shortName;
    std::int64_t order = 0;
    // One grade per period, no homework grades.
    std::optional<bool> singleGrade;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const Subject& record);
void from_json(const Json& in, Subject& record);

// A subject taught in a class: its coefficient and its teacher. At most one per class and subject.
struct ClassSubject {
    static constexpr const char* kTable = "classSubjects";
    std::string id;
    std::string classId;
    std::string subjectId;
    std::int64_t coefficient = 1;
    std::optional<std::string> teacherId;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const ClassSubject& record);
void from_json(const Json& in, ClassSubject& record);

// A test (`devoir`) or the term examination (`composition`) of one subject, class and period. Marks are
// entered on its own scale `maxScore` and brought back to /20 for every average.
struct Evaluation {
    static constexpr const char* kTable = "evaluations";
    std::string id;
    std::string classId;
    std::string subjectId;
    std::string termId;
    // "devoir" or "composition".
    std::string kind;
    std::string label;
    std::string date;
    std::int64_t maxScore = 20;
    // "brouillon" or "validee".
    std::string status = "brouillon";
    // A test's number among the subject's tests; 9 for the composition.
    std::int64_t order = 0;
    std::optional<std::string> validatedAt;
    std::optional<std::string> validatedBy;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const Evaluation& record);
void from_json(const Json& in, Evaluation& record);

// The mark of one student in one evaluation, keyed "<evaluationId>:<studentId>". At most one of `value` (in
// hundredths on the evaluation's scale) and `code` ("A", "N", "D") is set; neither means nothing entered.
struct Grade {
    static constexpr const char* kTable = "grades";
    std::string id;
    std::string evaluationId;
    std::string studentId;
    std::optional<std::int64_t> value;
    std::optional<std::string> code;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const Grade& record);
void from_json(const Json& in, Grade& record);

// A teacher's request to change marks of a validated evaluation.
struct GradeRequest {
    static constexpr const char* kTable = "gradeRequests";
    std::string id;
    std::string evaluationId;
    std::string requestedBy;
    std::string reason;
    // "en_attente", "acceptee" or "refusee".
    std::string status = "en_attente";
    std::optional<std::string> decidedBy;
    std::optional<std::string> decidedAt;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const GradeRequest& record);
void from_json(const Json& in, GradeRequest& record);

// One instalment of a fee schedule. A tranche stored without `id` is known as "tr-" and its position.
struct FeeTranche {
    std::optional<std::string> id;
    std::string label;
    std::int64_t amount = 0;
    std::string dueDate;
    Json unknown;
};
void to_json(Json& out, const FeeTranche& record);
void from_json(const Json& in, FeeTranche& record);

// The instalments every student of a class owes for a year; at most one per year and class.
struct FeeSchedule {
    static constexpr const char* kTable = "feeSchedules";
    std::string id;
    std::string yearId;
    std::string classId;
    std::vector<FeeTranche> tranches;
    RecordMeta meta;
    Json unknown;
};
void to_json(Json& out, const FeeSchedule& record);
void from_json(const Json& in, FeeSchedule& record);

}
