#include "ui/settings/sync_section.h"

#include "core/device.h"
#include "core/text.h"
#include "sync/server_client.h"
#include "sync/setup_code.h"
#include "sync/sync_engine.h"
#include "ui/templates.h"

#include <array>
#include <utility>

namespace moranda::ui {

namespace {

const std::string kSection = "/parametres/synchronisation";
const std::vector<std::string> kConfigure { "sync.configure" };

constexpr std::array<std::pair<std::int64_t, const char*>, 5> kLockDelays { {
    { 0, "Jamais" },
    { 5, "Après 5 minutes" },
    { 10, "Après 10 minutes" },
    { 15, "Après 15 minutes" },
    { 30, "Après 30 minutes" },
} };

// The device as the form shows it. The school key is a secret: the form never receives it back, only
// whether one is stored.
Json storedValues(Exchange& exchange)
{
    Device device = getDevice(exchange.app.store());
    return { { "posteName", device.posteName }, { "posteCode", device.posteCode },
        { "autoLockMinutes", device.autoLockMinutes }, { "serverUrl", device.serverUrl.value_or("") },
        { "syncKey", "" }, { "keyStored", device.syncKey.has_value() && !device.syncKey->empty() },
        { "accountMode", device.accountMode.value_or(false) }, { "deviceCode", device.deviceCode } };
}

// The posted form in the same shape. With personal accounts the address and key are not the form's.
Json draftValues(Exchange& exchange)
{
    const auto& request = exchange.request;
    auto values = storedValues(exchange);
    auto posted = [&](const char* name) { return request.form.contains(name); };
    if (posted("posteName"))
        values["posteName"] = request.formValue("posteName");
    if (posted("posteCode"))
        values["posteCode"] = normalisePosteCode(request.formValue("posteCode"));
    for (const auto& [minutes, label] : kLockDelays) {
        if (request.formValue("autoLockMinutes") == std::to_string(minutes))
            values["autoLockMinutes"] = minutes;
    }
    if (!values["accountMode"].get<bool>()) {
        if (posted("serverUrl"))
            values["serverUrl"] = text::trim(request.formValue("serverUrl"));
        if (posted("syncKey"))
            values["syncKey"] = request.formValue("syncKey");
    }
    return values;
}

// The key the form stands for: the one typed, else the one stored.
std::string effectiveKey(Exchange& exchange, const Json& values)
{
    auto typed = values["syncKey"].get<std::string>();
    return typed.empty() ? getDevice(exchange.app.store()).syncKey.value_or("") : typed;
}

// The test needs an address and a key of 8 characters, typed or already stored.
bool canTest(const Json& values)
{
    auto typed = values["syncKey"].get<std::string>();
    return !values["serverUrl"].get<std::string>().empty()
        && (typed.empty() ? values["keyStored"].get<bool>() : isSchoolKey(typed));
}

Json codeHint(const std::optional<std::string>& error)
{
    if (error)
        return { { "text", *error }, { "error", true } };
    return { { "text",
        "Reçu de Moranda : collez-le ici, l’adresse et la clé se remplissent seules. Sinon, saisissez-les "
        "ci-dessous." } };
}

// What the template shows beside the values: the lock choices, the code hints, the test button.
Json presentValues(Json values)
{
    Json options = Json::array();
    for (const auto& [minutes, label] : kLockDelays)
        options.push_back(
            { { "minutes", minutes }, { "label", label }, { "selected", values["autoLockMinutes"] == minutes } });
    values["lockOptions"] = options;
    auto deviceCode = values["deviceCode"].get<std::string>();
    if (deviceCode.empty())
        deviceCode = "XXXX";
    values["codeHint"]
        = "Identifie ce poste dans le journal de caisse et les clôtures. Les reçus sont numérotés par appareil : "
        + deviceCode + "-000001, " + deviceCode + "-000002…";
    values["code"] = codeHint(std::nullopt);
    values["canTest"] = canTest(values);
    return values;
}

std::vector<FieldError> saveDraft(Exchange& exchange, const Json& draft)
{
    Device device = getDevice(exchange.app.store());
    std::vector<FieldError> errors;
    const auto name = text::trim(draft["posteName"].get<std::string>());
    if (name.empty())
        errors.push_back({ "posteName", "Nom du poste", "Nom du poste obligatoire." });
    const auto code = draft["posteCode"].get<std::string>();
    if (code.empty())
        errors.push_back({ "posteCode", "Code du poste", "De 1 à 4 lettres ou chiffres, sans espace (ex. P1, D1)." });

    const bool accountMode = device.accountMode.value_or(false);
    std::optional<ServerBinding> binding;
    const auto url = draft["serverUrl"].get<std::string>();
    if (!accountMode && !url.empty()) {
        if (auto problem = serverAddressProblem(url))
            errors.push_back({ "serverUrl", "Adresse du serveur", *problem });
        binding = ServerBinding { url, effectiveKey(exchange, draft) };
        if (!isSchoolKey(binding->key))
            errors.push_back({ "syncKey", "Clé de l'établissement", "8 caractères minimum." });
    }
    if (!errors.empty())
        return errors;

    Json patch = { { "posteName", name }, { "posteCode", code }, { "autoLockMinutes", draft["autoLockMinutes"] } };
    if (!accountMode)
        patch.update(bindingPatch(device, binding));
    updateDevice(exchange.app.store(), patch);
    // A new address or key: synchronisation starts again from nothing, now.
    if (patch.contains("pullCursor"))
        exchange.app.sync().requestRun();
    return {};
}

}

SettingsSection syncSection()
{
    SettingsForm form;
    form.values = storedValues;
    form.draft = draftValues;
    form.present = presentValues;
    form.save = saveDraft;
    form.savedText = "Paramètres du poste enregistrés";
    SettingsSection section { "synchronisation", "Synchronisation", {}, kConfigure, "settings/sync", form, {} };
    return section;
}

namespace {

// The set-up code, read at every keystroke: a recognised code fills the address and the key.
Response postSetupCode(Exchange& exchange)
{
    auto values = draftValues(exchange);
    const auto text = exchange.request.formValue("setupCode");
    Response response;
    if (removeWhiteSpace(text).empty()) {
        values["code"] = codeHint(std::nullopt);
    } else if (auto reading = readSetupCode(text); reading.binding) {
        values["serverUrl"] = reading.binding->url;
        values["syncKey"] = reading.binding->key;
        values["filled"] = true;
        values["code"] = { { "text", "Code reconnu : l’adresse et la clé sont remplies." } };
        // The fields changed without a keystroke of their own: the form counts its changes again.
        response.headers.emplace_back("HX-Trigger-After-Settle", "input");
    } else {
        values["code"] = codeHint(reading.error);
    }
    values["canTest"] = canTest(values);
    response.body = render("settings/sync_answer", { { "values", values }, { "errors", Json::object() } });
    return response;
}

// The test button follows the address and the key as they are typed.
Response postServer(Exchange& exchange)
{
    auto values = draftValues(exchange);
    values["canTest"] = canTest(values);
    return exchange.fragment("settings/sync_test", values);
}

Response postServerTest(Exchange& exchange)
{
    auto values = draftValues(exchange);
    ServerBinding binding { values["serverUrl"].get<std::string>(), effectiveKey(exchange, values) };
    ConnectionResult result;
    if (isSchoolKey(binding.key))
        result = testConnection(binding);
    else
        result.error = "8 caractères minimum.";
    return exchange.fragment(
        "settings/sync_result", { { "ok", result.ok }, { "name", result.name }, { "error", result.error } });
}

}

void addSyncRoutes(Router& router)
{
    router.post(kSection + "/code", kConfigure, postSetupCode);
    router.post(kSection + "/serveur", kConfigure, postServer);
    router.post(kSection + "/test", kConfigure, postServerTest);
}

}
