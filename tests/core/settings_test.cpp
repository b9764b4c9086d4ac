/*
 * Checks how settings are read. Each section's registered defaults are overlaid by its stored
 * "settings" record. Typed readers keep a field's default when the stored value is missing or of
 * the wrong type, and they carry unknown fields along. The last test covers the workstation's
 * device record: created once with defaults, merged on update, followed into the store and the
 * clock, and kept out of synchronisation.
 */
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
    // These defaults are registered before any record is read, so loadSettings can overlay the
    // stored values on them.
    registerSettingsDefaults("grading", Json { { "passMark", 1000 }, { "scale", 20 } });
    registerSettingsDefaults("notifications",
        Json { { "enabled", true }, { "rules", { { "absence", { { "sms", true } } }, { "retard", { { "sms", false } } } } } });
    auto ctx = school.context();
    // Only passMark and an unknown extra field are stored; scale has to come from the defaults.
    saveRecord(ctx, "settings", Json { { "id", "grading" }, { "value", { { "passMark", 1200 }, { "extra", "x" } } } });
    saveRecord(ctx, "settings",
        Json { { "id", "notifications" }, { "value", { { "rules", { { "retard", { { "sms", true } } } } } } } });

    ReadTx read(*school.store);
    Json settings = loadSettings(read);
    EXPECT_EQ(settings["grading"]["passMark"], 1200);
    EXPECT_EQ(settings["grading"]["scale"], 20);
    EXPECT_EQ(settings["grading"]["extra"], "x");
    EXPECT_EQ(settings["notifications"]["enabled"], true);
    // Rules are merged one level deeper. The stored record overrides one rule, and the other rule
    // keeps its default.
    EXPECT_EQ(settings["notifications"]["rules"]["absence"]["sms"], true) << "rules are merged rule by rule";
    EXPECT_EQ(settings["notifications"]["rules"]["retard"]["sms"], true);
    // A section with no stored record still appears, built from its defaults alone.
    EXPECT_EQ(settings["decoupage"], (Json { { "next", Json::object() } })) << "a declared section starts from its defaults";
    std::vector<std::string> order;
    for (const auto& section : settingsSections())
        order.push_back(section);
    EXPECT_EQ(order.front(), "identity");
    EXPECT_EQ(order.back(), "carnet");
    // The result holds one entry per declared section, and settingsSections() lists them in a
    // fixed order.
    EXPECT_EQ(settings.size(), 11u);
}

// A declared section is read over its defaults field by field: what is stored with the right type wins, what
// is missing or wrongly typed keeps its default, and fields this version does not know are kept.
TEST(Settings, ADeclaredSectionKeepsItsDefaultsForMissingAndWronglyTypedFields)
{
    // One stored identity value with the fields expected after reading it. unknown holds the
    // stored fields that IdentitySettings does not declare.
    struct Case {
        const char* what;
        Json stored;
        std::string name;
        std::string city;
        std::vector<std::string> cycles;
        std::optional<std::string> logo;
        Json unknown;
    };
    const std::vector<std::string> lycee { "lycee" };
    const Case cases[] = {
        { "never stored", nullptr, "", "Conakry", lycee, std::nullopt, Json::object() },
        { "not an object", "Lycée", "", "Conakry", lycee, std::nullopt, Json::object() },
        { "empty", Json::object(), "", "Conakry", lycee, std::nullopt, Json::object() },
        { "some fields", { { "name", "Lycée Sainte-Marie" }, { "cycles", { "college", "lycee" } } }, "Lycée Sainte-Marie",
            "Conakry", { "college", "lycee" }, std::nullopt, Json::object() },
        { "every type wrong", { { "name", 12 }, { "city", true }, { "cycles", "lycee" }, { "logo", Json::array() } }, "",
            "Conakry", lycee, std::nullopt, Json::object() },
        { "a list with a wrong item", { { "cycles", { "college", 3 } }, { "city", "Kindia" } }, "", "Kindia", lycee,
            std::nullopt, Json::object() },
        { "null fields", { { "name", nullptr }, { "city", nullptr }, { "logo", nullptr } }, "", "Conakry", lycee,
            std::nullopt, Json::object() },
        { "extra fields", { { "logo", "data:image/png;base64,AA==" }, { "slogan", "Servir" } }, "", "Conakry", lycee,
            "data:image/png;base64,AA==", { { "slogan", "Servir" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSchool school;
        auto ctx = school.context();
        // A null stored value means that no record is written at all.
        if (!c.stored.is_null())
            saveRecord(ctx, "settings", Json { { "id", "identity" }, { "value", c.stored } });
        ReadTx read(*school.store);
        auto identity = readSettings<IdentitySettings>(read);
        EXPECT_EQ(identity.name, c.name);
        EXPECT_EQ(identity.city, c.city);
        EXPECT_EQ(identity.cycles, c.cycles);
        EXPECT_EQ(identity.logo, c.logo);
        // status and ministryLine are never stored in any case, so they always show their
        // defaults.
        EXPECT_EQ(identity.status, "prive");
        EXPECT_EQ(identity.ministryLine, "MINISTÈRE DE L'ENSEIGNEMENT PRÉ-UNIVERSITAIRE ET DE L'ALPHABÉTISATION");
        EXPECT_EQ(identity.unknown, c.unknown);
        Json whole = loadSettings(read)["identity"];
        // loadSettings gives the same city as the typed reader.
        EXPECT_EQ(whole["city"], c.city) << "every reader sees the same section";
    }
}

TEST(Settings, TheNextYearsDivisionsReadAsTheirMap)
{
    TestSchool school;
    auto ctx = school.context();
    saveRecord(ctx, "settings",
        Json { { "id", "decoupage" }, { "value", { { "next", { { "college", "semestre" } } } } } });
    ReadTx read(*school.store);
    // The stored next object is read as a map of cycle to division.
    EXPECT_EQ(readSettings<DecoupageSettings>(read).next, (std::map<std::string, std::string> { { "college", "semestre" } }));
}

TEST(DeviceRecord, CreatedOnceWithItsDefaultsAndFollowed)
{
    TestSchool school;
    // The first call creates the record with these defaults. The later call returns the same
    // 36-character id instead of creating another.
    Device device = getDevice(*school.store);
    EXPECT_EQ(device.posteCode, "P1");
    EXPECT_EQ(device.posteName, "Poste 1");
    EXPECT_EQ(device.receiptSeq, 0);
    EXPECT_EQ(device.autoLockMinutes, 10);
    EXPECT_EQ(device.deviceCode.size(), 4u);
    EXPECT_EQ(device.deviceId.size(), 36u);
    EXPECT_EQ(getDevice(*school.store).deviceId, device.deviceId);

    // followDevice returns a function that stops the following. Until it is called, device updates
    // are pushed into the store's workstation and the clock.
    auto stop = followDevice(*school.store);
    EXPECT_EQ(school.store->workstation().deviceId, device.deviceId);
    // An update merges into the record. A field the Device type does not know is kept in unknown.
    updateDevice(*school.store, Json { { "posteCode", "P3" }, { "demoDate", "2026-03-28" }, { "futureFlag", 1 } });
    EXPECT_EQ(school.store->workstation().posteCode, "P3");
    EXPECT_EQ(school.clock.today(), "2026-03-28");
    Device updated = getDevice(*school.store);
    EXPECT_EQ(updated.deviceCode, device.deviceCode) << "an update merges and keeps the rest";
    EXPECT_EQ(updated.unknown["futureFlag"], 1);
    // A null demoDate removes the demo date, and today() goes back to the real clock's day.
    updateDevice(*school.store, Json { { "demoDate", nullptr } });
    EXPECT_EQ(school.clock.today(), "2026-03-09");
    stop();

    ReadTx read(*school.store);
    // Neither outbox collection receives anything from the device writes.
    EXPECT_EQ(read.count("_outbox"), 0) << "the device record is never synchronised";
    EXPECT_EQ(read.count("outbox"), 0);
}
