#pragma once

// The settings screen: one frame with the menu of sections, each section a page of its own at
// /parametres/<section>. A section is either a form (its values, a draft read from the posted form, and a
// save that answers with the problems of the fields) handled by the frame — unsaved-change count, refusal
// line, read-only mode, leaving with unsaved changes — or a page with its own actions.

#include "ui/app.h"

namespace moranda::ui {

// One field in error: the field's name in the form, its label and the message shown under it.
struct FieldError {
    std::string field;
    std::string label;
    std::string message;
};

struct SettingsForm {
    // The stored values, as the form shows them.
    std::function<Json(Exchange&)> values;
    // The values of the posted form, in the same shape.
    std::function<Json(Exchange&)> draft;
    // What the template shows of the values (lists and choices derived from them); none: the values.
    std::function<Json(const Json& values)> present;
    // Saves the draft; the field errors when it is refused.
    std::function<std::vector<FieldError>(Exchange&, const Json& draft)> save;
    // The notice after a save; empty: the frame's own.
    std::string savedText;
    // The notice after a save when it depends on the workstation; takes precedence over savedText.
    std::function<std::string(Exchange&)> savedNotice;
};

struct SettingsSection {
    std::string slug;
    std::string label;
    // Needed to see the section, besides settings.view (any of them); none: everyone who sees the settings.
    std::vector<std::string> see;
    // Needed to change it (any of them).
    std::vector<std::string> edit = { "settings.edit" };
    // A form section: its template receives `values`, `errors` (field → message), `readOnly`.
    std::string view;
    std::optional<SettingsForm> form;
    // A page section answers by itself.
    std::function<Response(Exchange&)> page;
};

// The sections of the settings, in menu order.
const std::vector<SettingsSection>& settingsSections();

// A page section's content inside the settings frame.
Response settingsPage(Exchange& exchange, const std::string& slug, const std::string& view, Json data);
bool canEditSection(const Exchange& exchange, const std::string& slug);

void addSettingsRoutes(Router& router);

}
