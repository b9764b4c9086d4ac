#pragma once

#include "core/records.h"

namespace moranda {

class Store;

// The workstation's record, created with its defaults (new identity, new device code) on first need.
Device getDevice(Store& store);
// Merges the patch into the device record and stores it.
Device updateDevice(Store& store, const Json& patch);
// Gives the device's identity to the write path and its demonstration date to the clock, now and whenever
// the device record changes. Returns the unsubscribe operation.
std::function<void()> followDevice(Store& store);

}
