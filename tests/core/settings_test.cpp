#include "core/device.h"
#include "core/settings.h"
#include "core/typed.h"
#include "tests/support/test_school.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::TestSchool;

TEST(Settings, StoredFieldsWinOverDefaultsSectionBySection)
{
    TestSchool school;
    registerSettingsDefaults("grading", Json { { "passMark", 1000 }, { "scale", 20 } });
    registerSettingsDefaults("notifications",
        Json { { "enabled", true }, { "rules", { { "absence", { { "sms", true } } }, { "retard", { { "sms", false } } } } } });
    auto ctx = school.context();
    saveRecord(ctx, "settings", Json { { "id", "grading" }, { "value", { { "passMark", 1200 }, { "extra", "x" } } } });
    saveRecord(ctx, "settings",
        Json { { "id", "notifications" }, { "value", { { "rules", { { "retard", { { "sms", true } } } } } } } });

    ReadTx read(*school.store);
    Json settings = loadSettings(read);
    EXPECT_EQ(settings["grading"]["passMark"], 1200);
    EXPECT_EQ(settings["grading"]["scale"], 20);
    EXPECT_EQ(settings["grading"]["extra"], "x");
    EXPECT_EQ(settings["notifications"]["enabled"], true);
    EXPECT_EQ(settings["notifications"]["rules"]["absence"]["sms"], true) << "rules are merged rule by rule";
    EXPECT_EQ(settings["notifications"]["rules"]["retard"]["sms"], true);
    EXPECT_EQ(settings["decoupage"], Json::object());
    std::vector<std::string> order;
    for (const auto& section : settingsSections())
        order.push_back(section);
    EXPECT_EQ(order.front(), "identity");
    EXPECT_EQ(order.back(), "carnet");
    EXPECT_EQ(settings.size(), 11u);
}

TEST(DeviceRecord, CreatedOnceWithItsDefaultsAndFollowed)
{
    TestSchool school;
    Device device = getDevice(*school.store);
    EXPECT_EQ(device.posteCode, "P1");
    EXPECT_EQ(device.posteName, "Poste 1");
    EXPECT_EQ(device.receiptSeq, 0);
    EXPECT_EQ(device.autoLockMinutes, 10);
    EXPECT_EQ(device.deviceCode.size(), 4u);
    EXPECT_EQ(device.deviceId.size(), 36u);
    EXPECT_EQ(getDevice(*school.store).deviceId, device.deviceId);

    auto stop = followDevice(*school.store);
    EXPECT_EQ(school.store->workstation().deviceId, device.deviceId);
    updateDevice(*school.store, Json { { "posteCode", "P3" }, { "demoDate", "2026-03-28" }, { "futureFlag", 1 } });
    EXPECT_EQ(school.store->workstation().posteCode, "P3");
    EXPECT_EQ(school.clock.today(), "2026-03-28");
    Device updated = getDevice(*school.store);
    EXPECT_EQ(updated.deviceCode, device.deviceCode) << "an update merges and keeps the rest";
    EXPECT_EQ(updated.unknown["futureFlag"], 1);
    updateDevice(*school.store, Json { { "demoDate", nullptr } });
    EXPECT_EQ(school.clock.today(), "2026-03-09");
    stop();

    ReadTx read(*school.store);
    EXPECT_EQ(read.count("_outbox"), 0) << "the device record is never synchronised";
    EXPECT_EQ(read.count("outbox"), 0);
}
