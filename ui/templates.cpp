/*
 * Renders a named embedded template with JSON data. The template text is loaded from the resources
 * and the JSON is converted recursively into mustache data. A context serves values from that data
 * and reads partials from the resources on demand. A missing or invalid template throws
 * std::logic_error instead of producing a page.
 */
#include "ui/templates.h"

#include "resources/resources.h"

#include <kainjow/mustache.hpp>

#include <map>
#include <memory>
#include <stdexcept>

namespace moranda::ui {

namespace mustache = kainjow::mustache;

namespace {

std::string templateText(const std::string& name)
{
    // A name with no embedded template throws, both for the page itself and for any partial it
    // includes.
    auto text = resources::find("ui/" + name + ".mustache");
    if (!text)
        throw std::logic_error("modèle d'écran introuvable : " + name);
    return std::string(*text);
}

mustache::data toData(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        mustache::data out { mustache::data::type::object };
        for (const auto& [key, item] : value.items())
            out.set(key, toData(item));
        return out;
    }
    case Json::value_t::array: {
        mustache::data out { mustache::data::type::list };
        for (const auto& item : value)
            out.push_back(toData(item));
        return out;
    }
    // An empty text reads as absent, so "{{#error}}…{{/error}}" shows nothing for no error.
    case Json::value_t::string:
        return value.get_ref<const std::string&>().empty() ? mustache::data(false) : mustache::data(value.get<std::string>());
    case Json::value_t::boolean: return mustache::data(value.get<bool>());
    case Json::value_t::null: return mustache::data(false);
    // Numbers land here and render as their JSON text, so 3 gives "3".
    default: return mustache::data(value.dump());
    }
}

// Looks values up in the data and partials among the embedded templates.
class TemplateContext final : public mustache::basic_context<std::string> {
public:
    explicit TemplateContext(const mustache::data* root) : m_values(root) { }

    void push(const mustache::data* data) override { m_values.push(data); }
    void pop() override { m_values.pop(); }
    const mustache::data* get(const std::string& name) const override { return m_values.get(name); }

    const mustache::data* get_partial(const std::string& name) const override
    {
        // operator[] inserts an empty slot on first use, which is then filled. Each partial is
        // therefore read once per render, and it lives as long as the context, since the returned
        // pointer points into this map.
        auto& partial = m_partials[name];
        if (!partial)
            partial = std::make_unique<mustache::data>(templateText(name));
        return partial.get();
    }

private:
    mustache::context<std::string> m_values;
    // Mutable because get_partial is const in the base class, yet it fills this cache.
    mutable std::map<std::string, std::unique_ptr<mustache::data>> m_partials;
};

}

std::string render(const std::string& name, const Json& data)
{
    mustache::mustache view { templateText(name) };
    if (!view.is_valid())
        throw std::logic_error("modèle d'écran invalide " + name + " : " + view.error_message());
    auto values = toData(data);
    TemplateContext context(&values);
    auto out = view.render(context);
    // Validity is checked again after rendering, because errors met while rendering are also
    // reported through the view.
    if (!view.is_valid())
        throw std::logic_error("modèle d'écran invalide " + name + " : " + view.error_message());
    return out;
}

}
