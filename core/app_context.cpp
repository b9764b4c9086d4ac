/*
 * Builds the context every screen shares from the store's device record, the identity settings and
 * the clock. The same school test serves both entry points: a first download still pending means
 * no school; otherwise a non-empty school name and at least one row in "users" are needed.
 */
#include "core/app_context.h"

#include "core/clock.h"
#include "core/device.h"
#include "core/settings.h"
#include "core/store.h"

namespace moranda {

namespace {

bool hasSchool(Reader& reader, const IdentitySettings& identity, const Device& device)
{
    // An absent pending flag counts as false, so only an explicit pending download hides the
    // school.
    if (device.initialSyncPending.value_or(false))
        return false;
    return !identity.name.empty() && reader.count("users") > 0;
}

}

bool hasSchool(Store& store)
{
    auto device = getDevice(store);
    ReadTx reader(store);
    return hasSchool(reader, readSettings<IdentitySettings>(reader), device);
}

AppContext appContext(Store& store, AppClock& clock)
{
    AppContext context;
    context.device = getDevice(store);
    ReadTx reader(store);
    context.identity = readSettings<IdentitySettings>(reader);
    context.today = clock.today();
    context.hasSchool = hasSchool(reader, context.identity, context.device);
    return context;
}

}
