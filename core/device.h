#pragma once

#include "core/records.h"

namespace moranda {

class Store;

// A workstation code as typed: upper-cased, only A–Z and 0–9 kept, cut to 4 characters.
std::string normalisePosteCode(std::string_view typed);
// One to four characters among A–Z and 0–9.
bool isPosteCode(std::string_view code);

// The workstation's record, created with its defaults (new identity, new device code) on first need.
Device getDevice(Store& store);
// Merges the patch into the device record and stores it.
Device updateDevice(Store& store, const Json& patch);
// Gives the device's identity to the write path and its demonstration date to the clock, now and whenever
// the device record changes. Returns the unsubscribe operation.
std::function<void()> followDevice(Store& store);

}
