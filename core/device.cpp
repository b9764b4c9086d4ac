/*
 * Keeps the workstation's single "device" record and applies it to the Store: the workstation
 * identity and the demo date. getDevice reads first and creates the record on first use.
 * updateDevice merges a patch into it. followDevice applies the record at once and again after
 * each change that touches the device table.
 */
#include "core/device.h"

#include "core/clock.h"
#include "core/ids.h"
#include "core/store.h"
#include "core/typed.h"

namespace moranda {

namespace {

    void apply(Store& store, const Device& device)
    {
        // A device record without an identifier still gives the Store a workstation id. An absent
        // demo date clears any pin on the clock.
        store.setWorkstation({ device.deviceId.empty() ? "unknown" : device.deviceId, device.posteCode });
        store.clock().setDemoDate(device.demoDate.value_or(""));
    }

}

std::string normalisePosteCode(std::string_view typed)
{
    std::string code;
    for (char c : typed) {
        // Upper-cases a-z, drops every other character, and keeps the first four. For example
        // "ab-12x" becomes "AB12".
        char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (code.size() < 4 && ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')))
            code += upper;
    }
    return code;
}

bool isPosteCode(std::string_view code)
{
    // A code is valid only if it is already its own normal form: 1 to 4 upper-case letters or
    // digits.
    return !code.empty() && code.size() <= 4 && normalisePosteCode(code) == code;
}

Device getDevice(Store& store)
{
    {
        ReadTx read(store);
        if (auto device = getRecord<Device>(read, "device"))
            return *device;
    }
    // The record is read again inside the write transaction, so a record written after the read
    // above is returned rather than replaced.
    Tx tx(store);
    if (auto device = getRecord<Device>(tx, "device"))
        return *device;
    Device device;
    device.deviceId = newUuid(store.random());
    device.deviceCode = newDeviceCode(store.random());
    tx.put("device", Json(device));
    tx.commit();
    return device;
}

Device updateDevice(Store& store, const Json& patch)
{
    Tx tx(store);
    Json doc = Json(getDevice(store));
    for (const auto& [name, value] : patch.items()) {
        // A null value in the patch removes that field, while any other value replaces it. The id
        // is then forced back to "device".
        if (value.is_null())
            doc.erase(name);
        else
            doc[name] = value;
    }
    doc["id"] = "device";
    tx.put("device", doc);
    tx.commit();
    return doc.get<Device>();
}

std::function<void()> followDevice(Store& store)
{
    apply(store, getDevice(store));
    return store.onChange([&store](const ChangeEvent& event) {
        if (event.tables.contains("device"))
            apply(store, getDevice(store));
    });
}

}
