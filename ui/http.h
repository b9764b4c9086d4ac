#pragma once

// The requests and answers the screens deal with, independent of the HTTP library underneath.

#include "core/vocabulary.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moranda::ui {

struct UploadedFile {
    std::string name;
    std::string contentType;
    std::string bytes;
};

struct Request {
    std::string method;
    std::string path;
    // The path and its query, as asked.
    std::string target;
    std::multimap<std::string, std::string> query;
    // The fields of a posted form.
    std::multimap<std::string, std::string> form;
    std::map<std::string, UploadedFile> files;
    // Header names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;

    std::string queryValue(const std::string& name) const;
    std::string formValue(const std::string& name) const;
    std::vector<std::string> formValues(const std::string& name) const;
    std::string header(const std::string& name) const;
    // Asked by htmx (navigation by link or form inside the page, live refresh).
    bool fromHtmx() const;
};

// A notice (toast) raised by a handler. Tones: info, success, warning, danger. A duration of 0 keeps it
// until it is closed; none uses the tone's default.
struct Notice {
    std::string message;
    Tone tone = Tone::Info;
    std::optional<int> durationMs;
};

struct Response {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static Response redirect(const std::string& location);
    static Response text(int status, std::string body);
};

// The page the request was made from (path and query), from htmx's current-address header or the referrer;
// "/" when neither names a page of this server.
std::string currentPage(const Request& request);

std::string htmlEscape(const std::string& text);

}
