/*
 * Queues an SMS payment reminder for the first three students the students table yields, addressed
 * to each guardian's phone, then marks the second queued message as sent and the third as failed,
 * leaving the first pending. Everything runs in one transaction committed at the end.
 */
#include "bench/school_messages.h"

#include "core/clock.h"
#include "core/store.h"
#include "core/typed.h"
#include "messaging/message_queue.h"

namespace moranda::bench {

void addQueuedMessages(Context& ctx)
{
    Tx tx(ctx.store);
    std::vector<MessageDraft> drafts;
    for (const auto& student : selectRecords<Student>(tx, Query { .table = "students" })) {
        if (drafts.size() == 3)
            break;
        MessageDraft draft;
        draft.to = student.guardianPhone;
        draft.body = "Bonjour " + student.guardianName + ", la 2e tranche de " + student.firstName
            + " reste a regler avant le 15/01. Merci.";
        draft.kind = "rappel";
        draft.studentId = student.id;
        draft.eventKey = "rappel-seed:" + student.id;
        drafts.push_back(std::move(draft));
    }
    queueSms(ctx, drafts, "Rappels de paiement : " + std::to_string(drafts.size()) + " message(s)");
    // What the school server wrote back for two of them.
    auto messages = selectRecords<SmsMessage>(tx, Query { .table = "sms" });
    // The statuses are rewritten only when the sms table holds exactly three messages; with fewer
    // students, or other messages already queued, all stay as queued.
    if (messages.size() == 3) {
        updateRecord(ctx, "sms", messages[1].id, { { "status", "envoye" }, { "sentAt", ctx.store.clock().nowInstant() }, { "attempts", 1 } });
        updateRecord(ctx, "sms", messages[2].id, { { "status", "echec" }, { "attempts", 3 }, { "error", "Numéro injoignable" } });
    }
    tx.commit();
}

}
