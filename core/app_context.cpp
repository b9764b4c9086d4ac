#include "core/app_context.h"

#include "core/clock.h"
#include "core/device.h"
#include "core/settings.h"
#include "core/store.h"

namespace moranda {

namespace {

bool hasSchool(Reader& reader, const Json& settings, const Device& device)
{
    if (device.initialSyncPending.value_or(false))
        return false;
    auto name = settings["identity"].value("name", std::string());
    return !name.empty() && reader.count("users") > 0;
}

}

bool hasSchool(Store& store)
{
    auto device = getDevice(store);
    ReadTx reader(store);
    return hasSchool(reader, loadSettings(reader), device);
}

AppContext appContext(Store& store, AppClock& clock)
{
    AppContext context;
    context.device = getDevice(store);
    ReadTx reader(store);
    context.settings = loadSettings(reader);
    context.today = clock.today();
    context.hasSchool = hasSchool(reader, context.settings, context.device);
    return context;
}

}
