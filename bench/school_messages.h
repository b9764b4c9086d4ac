#pragma once

namespace moranda {
struct Context;
}

namespace moranda::bench {

// Messages of the seeded school's queue: payment reminders to three families, one pending, one sent and one
// failed as the school server reports them.
void addQueuedMessages(Context& ctx);

}
