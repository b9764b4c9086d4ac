/*
 * Implements the Request lookups and Response builders. A single query or form value comes from
 * one matching entry or is an empty string, so a missing field reads the same as an empty one,
 * while formValues returns every repeated value. currentPage recovers the path the request was
 * made from, and htmlEscape replaces the five characters that are significant in HTML.
 */
#include "ui/http.h"


namespace moranda::ui {

namespace {

std::string first(const std::multimap<std::string, std::string>& values, const std::string& name)
{
    auto it = values.find(name);
    // On a key that appears more than once, multimap::find may return any of the matching entries.
    return it == values.end() ? std::string() : it->second;
}

}

std::string Request::queryValue(const std::string& name) const { return first(query, name); }

std::string Request::formValue(const std::string& name) const { return first(form, name); }

std::vector<std::string> Request::formValues(const std::string& name) const
{
    std::vector<std::string> out;
    auto [begin, end] = form.equal_range(name);
    for (auto it = begin; it != end; ++it)
        out.push_back(it->second);
    return out;
}

std::string Request::header(const std::string& name) const
{
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Header names are stored in lower case, so the lookup must use "hx-request".
bool Request::fromHtmx() const { return header("hx-request") == "true"; }

Response Response::redirect(const std::string& location)
{
    Response response;
    // 303 makes the browser follow with a GET, even after a POST.
    response.status = 303;
    response.headers.emplace_back("Location", location);
    return response;
}

Response Response::text(int status, std::string body)
{
    Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::move(body);
    return response;
}

std::string currentPage(const Request& request)
{
    auto address = request.header("hx-current-url");
    if (address.empty())
        address = request.header("referer");
    auto expected = "http://" + request.header("host") + "/";
    if (!address.starts_with(expected))
        return "/";
    // Cutting at one before the end of the prefix keeps the leading slash.
    return address.substr(expected.size() - 1);
}

std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}


}
