/*
 * Gives each stored record type its field list. Each visit function names every stored field once,
 * and MORANDA_RECORD_CODEC builds to_json and from_json on it through codec::write and
 * codec::read. Writing starts from the record's unknown fields and lays the listed ones over them.
 * Reading strikes each listed name off a copy of the input, so whatever is left becomes unknown. A
 * key's string is its stored name: renaming one sends old rows' values into unknown and leaves the
 * field at its default.
 */
#include "core/records.h"

namespace moranda {

// Declared before Device's codec, which reads and writes its initialPull through these functions.
template <class V> void visit(V& v, InitialPull& r) { v("done", r.done); }
MORANDA_RECORD_CODEC(InitialPull)

template <class V> void visit(V& v, Device& r)
{
    // No v.meta call here, so any stored updatedAt, version and the like stay in unknown; only the
    // records that call meta read and stamp it.
    v("id", r.id);
    v("deviceId", r.deviceId);
    v("posteCode", r.posteCode);
    v("posteName", r.posteName);
    v("deviceCode", r.deviceCode);
    v("receiptSeq", r.receiptSeq);
    v("autoLockMinutes", r.autoLockMinutes);
    v("pullCursor", r.pullCursor);
    v("serverUrl", r.serverUrl);
    v("syncKey", r.syncKey);
    v("lastSyncAt", r.lastSyncAt);
    v("lastSyncAttemptAt", r.lastSyncAttemptAt);
    v("lastSyncError", r.lastSyncError);
    v("accountMode", r.accountMode);
    v("initialUploadDone", r.initialUploadDone);
    // Nested records go through their own from_json, so InitialPull fields it does not know stay
    // inside its own unknown.
    v("initialPull", r.initialPull);
    v("forceFullPull", r.forceFullPull);
    v("initialSyncPending", r.initialSyncPending);
    // Json-typed fields keep whatever the server sent, with no shape check.
    v("serverSmsCredit", r.serverSmsCredit);
    v("serverSms", r.serverSms);
    v("serverChannels", r.serverChannels);
    v("lastBackupAt", r.lastBackupAt);
    v("backupKey", r.backupKey);
    v("backupReminderDismissedUntil", r.backupReminderDismissedUntil);
    v("syncWarningDismissedUntil", r.syncWarningDismissedUntil);
    v("isDemo", r.isDemo);
    v("demoDate", r.demoDate);
}
MORANDA_RECORD_CODEC(Device)

template <class V> void visit(V& v, AuditEntry& r)
{
    v("id", r.id);
    v("at", r.at);
    v("userId", r.userId);
    v("userName", r.userName);
    v("action", r.action);
    v("entity", r.entity);
    v("entityId", r.entityId);
    v("summary", r.summary);
    v("before", r.before);
    v("after", r.after);
    v("notifyUserId", r.notifyUserId);
    v("poste", r.poste);
    // Meta keys are written only when set: an empty string or a version of 0 leaves any value in
    // unknown under that name in place.
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(AuditEntry)

template <class V> void visit(V& v, OutboxEntry& r)
{
    v("seq", r.seq);
    v("table", r.table);
    v("key", r.key);
    v("at", r.at);
    v("baseVersion", r.baseVersion);
    // Absent or null reads as none, which means the whole record; writing none erases the key.
    v("fields", r.fields);
    v("editedAt", r.editedAt);
    v("by", r.by);
}
MORANDA_RECORD_CODEC(OutboxEntry)

template <class V> void visit(V& v, CloudOutboxEntry& r)
{
    // The pk field holds the text made by encodePrimaryKey.
    v("table", r.table);
    v("pk", r.pk);
    v("key", r.key);
    v("op", r.op);
    v("at", r.at);
    v("rev", r.rev);
}
MORANDA_RECORD_CODEC(CloudOutboxEntry)

template <class V> void visit(V& v, User& r)
{
    v("id", r.id);
    v("login", r.login);
    // The hash and salt fields are optional: writing none removes them from the stored JSON.
    v("passwordHash", r.passwordHash);
    v("passwordSalt", r.passwordSalt);
    v("pinHash", r.pinHash);
    v("pinSalt", r.pinSalt);
    v("active", r.active);
    v("mustChangePassword", r.mustChangePassword);
    v("lastLoginAt", r.lastLoginAt);
    v("role", r.role);
    v("civility", r.civility);
    v("firstName", r.firstName);
    v("lastName", r.lastName);
    v("subjectLabel", r.subjectLabel);
    v("personalPhone", r.personalPhone);
    v("schoolPhone", r.schoolPhone);
    v("email", r.email);
    v("receivesAlerts", r.receivesAlerts);
    // A wrong-typed value, such as a text in place of a list, makes reading throw, because these
    // codecs use the refusing mode.
    v("alertChannels", r.alertChannels);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(User)

template <class V> void visit(V& v, LoginAttempt& r)
{
    v("login", r.login);
    v("failures", r.failures);
    v("lockedUntil", r.lockedUntil);
}
MORANDA_RECORD_CODEC(LoginAttempt)

template <class V> void visit(V& v, StudentContact& r)
{
    v("relation", r.relation);
    v("name", r.name);
    v("phone", r.phone);
    v("email", r.email);
    v("channels", r.channels);
}
MORANDA_RECORD_CODEC(StudentContact)

template <class V> void visit(V& v, StudentDiscount& r)
{
    v("kind", r.kind);
    v("percent", r.percent);
    v("label", r.label);
}
MORANDA_RECORD_CODEC(StudentDiscount)

template <class V> void visit(V& v, StudentYearDecision& r)
{
    v("yearId", r.yearId);
    v("classId", r.classId);
    v("decision", r.decision);
    v("average", r.average);
    v("decidedAt", r.decidedAt);
}
MORANDA_RECORD_CODEC(StudentYearDecision)

template <class V> void visit(V& v, Student& r)
{
    v("id", r.id);
    v("matricule", r.matricule);
    v("lastName", r.lastName);
    v("firstName", r.firstName);
    v("sex", r.sex);
    v("birthDate", r.birthDate);
    v("birthPlace", r.birthPlace);
    v("bloodGroup", r.bloodGroup);
    v("allergies", r.allergies);
    v("classId", r.classId);
    v("status", r.status);
    v("repeating", r.repeating);
    v("enrolledAt", r.enrolledAt);
    v("guardianName", r.guardianName);
    v("guardianRelation", r.guardianRelation);
    v("guardianPhone", r.guardianPhone);
    v("phone", r.phone);
    // Each contact, discount and history entry goes through its own codec and keeps its own
    // unknown fields.
    v("contacts", r.contacts);
    v("address", r.address);
    v("discount", r.discount);
    v("notes", r.notes);
    v("searchKey", r.searchKey);
    v("photoId", r.photoId);
    v("pastClassIds", r.pastClassIds);
    v("history", r.history);
    v("archivedAt", r.archivedAt);
    v("archiveReason", r.archiveReason);
    v("archiveNote", r.archiveNote);
    // Meta is visited last; the order of v calls does not change the stored keys.
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(Student)

template <class V> void visit(V& v, SchoolYear& r)
{
    v("id", r.id);
    v("label", r.label);
    v("startDate", r.startDate);
    v("endDate", r.endDate);
    v("current", r.current);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(SchoolYear)

template <class V> void visit(V& v, Term& r)
{
    v("id", r.id);
    v("yearId", r.yearId);
    v("index", r.index);
    v("label", r.label);
    // Absent and null both read as none, which the header defines as "trimestre".
    v("kind", r.kind);
    v("startDate", r.startDate);
    v("endDate", r.endDate);
    v("closed", r.closed);
    v("closedAt", r.closedAt);
    v("cycles", r.cycles);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(Term)

template <class V> void visit(V& v, SchoolClass& r)
{
    v("id", r.id);
    v("yearId", r.yearId);
    v("name", r.name);
    v("level", r.level);
    v("cycle", r.cycle);
    v("order", r.order);
    v("mainTeacherId", r.mainTeacherId);
    v("room", r.room);
    v("archived", r.archived);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(SchoolClass)

template <class V> void visit(V& v, Subject& r)
{
    v("id", r.id);
    v("name", r.name);
    v("shortName", r.shortName);
    v("order", r.order);
    v("singleGrade", r.singleGrade);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(Subject)

template <class V> void visit(V& v, ClassSubject& r)
{
    v("id", r.id);
    v("classId", r.classId);
    v("subjectId", r.subjectId);
    v("coefficient", r.coefficient);
    v("teacherId", r.teacherId);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(ClassSubject)

template <class V> void visit(V& v, Evaluation& r)
{
    v("id", r.id);
    v("classId", r.classId);
    v("subjectId", r.subjectId);
    v("termId", r.termId);
    v("kind", r.kind);
    v("label", r.label);
    v("date", r.date);
    v("maxScore", r.maxScore);
    v("status", r.status);
    v("order", r.order);
    v("validatedAt", r.validatedAt);
    v("validatedBy", r.validatedBy);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(Evaluation)

template <class V> void visit(V& v, Grade& r)
{
    v("id", r.id);
    v("evaluationId", r.evaluationId);
    v("studentId", r.studentId);
    // Reading only assigns when the key is present and not null, so a stored null gives none
    // rather than 0.
    v("value", r.value);
    v("code", r.code);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(Grade)

template <class V> void visit(V& v, GradeRequest& r)
{
    v("id", r.id);
    v("evaluationId", r.evaluationId);
    v("requestedBy", r.requestedBy);
    v("reason", r.reason);
    v("status", r.status);
    v("decidedBy", r.decidedBy);
    v("decidedAt", r.decidedAt);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(GradeRequest)

template <class V> void visit(V& v, FeeTranche& r)
{
    // An id that is absent stays absent on writing, and it is not filled in here.
    v("id", r.id);
    v("label", r.label);
    v("amount", r.amount);
    v("dueDate", r.dueDate);
}
MORANDA_RECORD_CODEC(FeeTranche)

template <class V> void visit(V& v, FeeSchedule& r)
{
    v("id", r.id);
    v("yearId", r.yearId);
    v("classId", r.classId);
    // A non-optional list: when it is missing, the record keeps its default empty list, but a null
    // also leaves it untouched.
    v("tranches", r.tranches);
    v.meta(r.meta);
}
MORANDA_RECORD_CODEC(FeeSchedule)

}
