/*
 * Sets up an in-process workstation for UI tests. A temporary folder holds the data and cache
 * folders, and an App in browser mode answers requests. The constructor creates the school through
 * the wizard's createSchool with both cycles, then adds one user for every role except the
 * founder, each logging in with the role key and kPassword. Tests write records through founder(),
 * choose who is logged in with logIn, and send requests with get and post, which call App::handle
 * directly without any network.
 */
#pragma once

// A workstation answering requests in-process: a school set up as the wizard does, one member of staff per
// role (password kPassword), and whoever a test logs in.

#include "core/permissions.h"
#include "core/secrets.h"
#include "core/session.h"
#include "core/typed.h"
#include "structure/setup.h"
#include "tests/support/test_school.h"
#include "ui/app.h"

#include <gtest/gtest.h>

namespace moranda::support {

// Every user this workstation creates shares this password, including the founder.
inline constexpr const char* kPassword = "Une petite phrase du matin";

struct TestWorkstation {
    TempFolder folder;
    std::unique_ptr<ui::App> app;
    std::string founderId;

    TestWorkstation()
    {
        // Both folders live under the temporary folder, so each workstation starts on empty data.
        app = std::make_unique<ui::App>(
            ui::AppOptions { folder.path() / "donnees", folder.path() / "cache", ui::HostMode::Browser, {} });
        SetupInput input = defaultSetupInput(app->clock().today());
        input.identity.name = "Lycée Sainte-Marie";
        input.identity.acronym = "LSM";
        input.identity.cycles = { "college", "lycee" };
        input.founder.firstName = "Mamadou";
        input.founder.lastName = "Diallo";
        input.founder.login = "fondateur";
        input.founder.password = kPassword;
        input.founder.passwordConfirmation = kPassword;
        // createSchool returns the founder's id, which founder() uses as the acting user.
        founderId = createSchool(app->store(), app->localEntries(), input);
        Context byFounder = founder();
        for (const auto& role : roles()) {
            // The founder already exists from createSchool, so that role is skipped.
            if (std::string_view(role.key) == "fondateur")
                continue;
            // Login and role are both the role key, so a test logs in as "directeur" or
            // "secretaire".
            addUser(byFounder, std::string(role.key), std::string(role.key));
        }
    }

    Context founder() { return Context { app->store(), Actor { founderId, "M. Diallo", "fondateur" } }; }

    // A member whose login is `login`; a provisional password must be changed at the first login.
    void addUser(Context& ctx, const std::string& login, const std::string& role, bool provisional = false)
    {
        // The record id is "u-" followed by the login.
        Json user = { { "id", "u-" + login }, { "login", login }, { "role", role }, { "civility", "Mme" },
            { "firstName", "Awa" }, { "lastName", "SOW" }, { "active", true }, { "mustChangePassword", provisional } };
        // passwordFields adds the stored form of kPassword to the user record.
        user.update(passwordFields(kPassword));
        saveRecord(ctx, "users", user);
    }

    void logIn(const std::string& login)
    {
        // Logging out first makes the new login replace whoever was logged in before.
        app->session().logout();
        // A fatal assertion here ends the calling test when the login does not succeed.
        ASSERT_EQ(app->session().login(login, kPassword, StayConnected::No).outcome, LoginResult::Outcome::Ok) << login;
    }

    // The address may carry a query ("/eleves/e1?onglet=notes"); its values are taken as written, undecoded.
    ui::Response get(const std::string& address, bool htmx = false)
    {
        ui::Request request;
        request.method = "GET";
        request.target = address;
        auto question = address.find('?');
        request.path = address.substr(0, question);
        // Each pass takes the text between start and the next '&'. For "/eleves/e1?onglet=notes&x"
        // this gives the path "/eleves/e1", onglet set to "notes", and x with an empty value.
        for (auto start = question; start != std::string::npos;) {
            auto end = address.find('&', start + 1);
            auto pair = address.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
            auto equals = pair.find('=');
            request.query.emplace(pair.substr(0, equals), equals == std::string::npos ? std::string() : pair.substr(equals + 1));
            start = end;
        }
        // The header makes the application treat the request as coming from htmx, so it answers
        // with a piece of a screen.
        if (htmx)
            request.headers["hx-request"] = "true";
        return app->handle(request);
    }

    ui::Response post(const std::string& path, std::multimap<std::string, std::string> form)
    {
        ui::Request request;
        request.method = "POST";
        // The target equals the path, and no query is parsed from it; fields are passed only in
        // form.
        request.path = request.target = path;
        request.form = std::move(form);
        return app->handle(request);
    }
};

// Returns the first Location header's value, or an empty string when the response has none.
inline std::string location(const ui::Response& response)
{
    for (const auto& [name, value] : response.headers)
        if (name == "Location")
            return value;
    return {};
}

}
