/*
 * Serves the joining of an existing school: a form prefilled from the stored device, a code check
 * on each keystroke, a submit that validates, binds the store and starts a sync run, and a
 * preparation page shown until that run ends. Submit and preparation are linked by a run count
 * kept in the window entries under kJoinRuns: startRun writes it, preparationScreen compares
 * against it, and it is removed once joining succeeds.
 */
#include "ui/sync/join_screen.h"

#include "core/device.h"
#include "core/key_values.h"
#include "core/local_keys.h"
#include "core/store.h"
#include "core/text.h"
#include "sync/join.h"
#include "sync/server_client.h"
#include "sync/setup_code.h"
#include "sync/sync_engine.h"

namespace moranda::ui {

namespace {

    const std::string kCodeHint
        = "Reçu de Moranda : collez-le ici, l’adresse et la clé se remplissent seules. Sinon, saisissez-les ci-dessous.";

    JoinInput postedInput(const Request& form)
    {
        return { form.formValue("url"), form.formValue("key"), form.formValue("posteName"),
            normalisePosteCode(form.formValue("posteCode")) };
    }

    Json formData(const JoinInput& input, const std::vector<std::pair<std::string, std::string>>& problems)
    {
        // A second problem for the same field replaces the first message.
        Json errors = Json::object();
        for (const auto& [field, message] : problems)
            errors[field] = message;
        return { { "url", input.url }, { "key", input.key }, { "posteName", input.posteName },
            { "posteCode", input.posteCode }, { "errors", errors }, { "codeText", kCodeHint }, { "codeError", false } };
    }

    Response formPage(Exchange& exchange, const Json& data)
    {
        return exchange.page(Page { .title = "Installation", .view = "sync/join", .data = data });
    }

    // Asks the engine for the first run and remembers which run will have been it.
    void startRun(Exchange& exchange)
    {
        auto& engine = exchange.app.sync();
        // The count is saved before the request. If it were read afterwards, a run finishing in
        // between would already be counted and the page would wait for one more. With 3 completed
        // runs, "3" is stored and preparation ends when the engine reports 4.
        exchange.app.windowEntries().set(localkeys::kJoinRuns, std::to_string(engine.completedRuns()));
        engine.requestRun();
    }

}

namespace {

Response joinScreen(Exchange& exchange)
{
    Device device = getDevice(exchange.app.store());
    // The key is never prefilled; the name and code are shown only once the device has a server
    // address.
    JoinInput input { device.serverUrl.value_or(""), "", device.serverUrl ? device.posteName : "", device.serverUrl ? device.posteCode : "" };
    return formPage(exchange, formData(input, {}));
}

// The set-up code, checked at every keystroke: recognised, it fills the address and the key.
Response postJoinCode(Exchange& exchange)
{
    auto code = exchange.request.formValue("code");
    Json data = { { "codeText", kCodeHint }, { "codeError", false } };
    // Blank or whitespace-only input keeps the hint without an error, so clearing the field resets
    // the message.
    if (!text::trim(code).empty()) {
        auto reading = readSetupCode(code);
        if (reading.binding) {
            data["codeText"] = "Code reconnu : l’adresse et la clé sont remplies.";
            data["url"] = reading.binding->url;
            data["key"] = reading.binding->key;
            data["oob"] = true;
        } else {
            data["codeText"] = reading.error;
            data["codeError"] = true;
        }
    }
    return exchange.fragment("sync/join_code_answer", data);
}

Response postJoin(Exchange& exchange)
{
    auto input = postedInput(exchange.request);
    auto problems = joinProblems(input);
    Json data = formData(input, problems);
    if (exchange.request.formValue("action") == "tester") {
        // Testing needs only the address and key, so problems with the name or code are dropped
        // and the connection is tried only once those two are valid.
        std::erase_if(problems, [](const auto& p) { return p.first != "url" && p.first != "key"; });
        data = formData(input, problems);
        if (problems.empty()) {
            auto result = testConnection({ joinAddress(input), input.key });
            data["tested"] = result.ok ? "Connexion réussie : " + result.name : result.error;
            data["testOk"] = result.ok;
        }
        return formPage(exchange, data);
    }
    if (!problems.empty())
        return formPage(exchange, data);
    // The binding is stored before the run is requested, since startRun passes no address or key
    // of its own.
    bindForJoining(exchange.app.store(), input);
    startRun(exchange);
    return Response::redirect("/installation/rejoindre/preparation");
}

Response postJoinRetry(Exchange& exchange)
{
    // Keeps the binding already stored; it only saves a new count and requests another run.
    startRun(exchange);
    return Response::redirect("/installation/rejoindre/preparation");
}

Response preparationScreen(Exchange& exchange)
{
    auto& engine = exchange.app.sync();
    auto asked = exchange.app.windowEntries().get(localkeys::kJoinRuns);
    // No saved count means no run was requested from this window, so the form is shown again.
    if (!asked)
        return Response::redirect("/installation/rejoindre");
    auto status = engine.status();
    Json data = Json::object();
    // Until the completed runs pass the saved count, the run is still going; initial progress of
    // 120 out of 500 shows as "120 / 500".
    if (engine.completedRuns() <= std::stoull(*asked)) {
        data["running"] = true;
        if (status.initial) {
            data["progress"] = std::to_string(status.initial->done) + " / " + std::to_string(status.initial->total);
            data["done"] = std::to_string(status.initial->done);
            data["total"] = std::to_string(status.initial->total);
        }
        data["slow"] = status.slow;
        return exchange.page(Page { .title = "Installation", .view = "sync/join_progress", .data = data });
    }
    // Success clears the saved count, so a later visit starts from the form. A failure stays on
    // this page, from which the retry route can start another run.
    auto outcome = finishJoining(exchange.app.store(), exchange.app.localEntries(), status);
    if (outcome.schoolName) {
        exchange.app.windowEntries().remove(localkeys::kJoinRuns);
        exchange.notify("Ce poste a rejoint « " + *outcome.schoolName + " ». Connectez-vous avec votre compte.", Tone::Success);
        return goTo(exchange.request, "/connexion");
    }
    data["failure"] = outcome.failure;
    return exchange.page(Page { .title = "Installation", .view = "sync/join_progress", .data = data });
}

}

void addJoinRoutes(Router& router)
{
    router.add({ "GET", "/installation/rejoindre", Gate::Setup, {}, joinScreen });
    router.add({ "POST", "/installation/rejoindre/code", Gate::Setup, {}, postJoinCode });
    router.add({ "POST", "/installation/rejoindre", Gate::Setup, {}, postJoin });
    router.add({ "POST", "/installation/rejoindre/reessayer", Gate::Setup, {}, postJoinRetry });
    router.add({ "GET", "/installation/rejoindre/preparation", Gate::Setup, {}, preparationScreen });
}

}
