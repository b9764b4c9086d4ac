// How a document reaches the user: through the system's reader in the window, as a PDF answer in the
// browser, with the failures of the reader shown as notices.

#include "core/clock.h"
#include "core/errors.h"
#include "core/session.h"
#include "structure/setup.h"
#include "tests/support/test_school.h"
#include "ui/app.h"

#include <gtest/gtest.h>

using namespace moranda;
using moranda::support::TempFolder;

namespace {

// The same phrase serves as the founder's password, its confirmation and the login that follows,
// so set-up and session agree on it.
const char* kPassword = "Une petite phrase du matin";

// A workstation with its school set up and its founder logged in.
struct SetUpWorkstation {
    TempFolder folder;
    std::unique_ptr<ui::App> app;

    // The openPdf callback is given to the App as the workstation's reader; the tests use it to
    // capture or refuse what window mode hands over. The school is created directly in the store
    // and the founder then logged in, so every request runs as an authenticated founder.
    SetUpWorkstation(ui::HostMode mode, std::function<void(const std::string&, const std::string&)> openPdf)
    {
        app = std::make_unique<ui::App>(
            ui::AppOptions { folder.path() / "donnees", folder.path() / "cache", mode, std::move(openPdf) });
        // Set-up starts from the defaults for today on the app's own clock; only identity and
        // founder are overridden.
        SetupInput input = defaultSetupInput(app->clock().today());
        input.identity.name = "Lycée Sainte-Marie";
        // The acronym is what the tests later find in the file name, Apercu_en-tete_LSM.pdf.
        input.identity.acronym = "LSM";
        input.identity.cycles = { "lycee" };
        input.founder.firstName = "Mamadou";
        input.founder.lastName = "Diallo";
        input.founder.login = "m.diallo";
        input.founder.password = kPassword;
        input.founder.passwordConfirmation = kPassword;
        createSchool(app->store(), app->localEntries(), input);
        app->session().login("m.diallo", kPassword, StayConnected::No);
    }

    // Asks for the header preview as an htmx request; path and target are equal because there is
    // no query.
    ui::Response preview()
    {
        ui::Request request;
        request.method = "GET";
        request.path = request.target = "/parametres/identite/apercu";
        request.headers["hx-request"] = "true";
        return app->handle(request);
    }
};

// Returns the first header whose name matches exactly, case included, or an empty string, so a
// missing header compares as empty.
std::string header(const ui::Response& response, const std::string& name)
{
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

}

// In window mode the PDF goes to the callback and the answer is an empty 204, which leaves the
// page where it is.
TEST(PdfOutput, InTheWindowTheReaderReceivesThePdfUnderAPlainName)
{
    std::string name, pdf;
    SetUpWorkstation station(ui::HostMode::Window, [&](const std::string& fileName, const std::string& bytes) {
        name = fileName;
        pdf = bytes;
    });
    auto response = station.preview();
    EXPECT_EQ(response.status, 204);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(name, "Apercu_en-tete_LSM.pdf");
    // Only the PDF signature is checked; on failure the first 16 bytes are printed.
    EXPECT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 16);
}

TEST(PdfOutput, AReaderThatFailsIsShownAsANotice)
{
    // A reader that throws a UserError does not fail the request: it is still a 204, with the
    // message carried in HX-Trigger as a danger notice.
    SetUpWorkstation station(ui::HostMode::Window, [](const std::string&, const std::string&) {
        throw UserError("Le PDF n’a pas pu s’ouvrir : aucun lecteur PDF ne répond sur cet ordinateur.");
    });
    auto response = station.preview();
    EXPECT_EQ(response.status, 204);
    // Parsed without exceptions, so a missing or malformed header yields a discarded value and the
    // assertion below stops the test.
    auto trigger = Json::parse(header(response, "HX-Trigger"), nullptr, false);
    ASSERT_TRUE(trigger.is_object()) << header(response, "HX-Trigger");
    const auto& notice = trigger["moranda:notices"]["list"][0];
    EXPECT_EQ(notice["tone"], "danger");
    EXPECT_EQ(notice["message"], "Le PDF n’a pas pu s’ouvrir : aucun lecteur PDF ne répond sur cet ordinateur.");
}

TEST(PdfOutput, TheBrowserReceivesThePdfItself)
{
    bool handed = false;
    // In browser mode the callback must stay uncalled; the PDF is the body itself, with an inline
    // disposition so the browser shows it under the same name.
    SetUpWorkstation station(ui::HostMode::Browser, [&](const std::string&, const std::string&) { handed = true; });
    auto response = station.preview();
    EXPECT_FALSE(handed) << "the reader of the workstation is not the browser's";
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "application/pdf");
    EXPECT_EQ(header(response, "Content-Disposition"), "inline; filename=\"Apercu_en-tete_LSM.pdf\"");
    EXPECT_TRUE(response.body.starts_with("%PDF-"));
}
