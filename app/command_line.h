#pragma once

// The command line speaks French, as the rest of Moranda: help, usage line and errors of `moranda`,
// `moranda-server` and `moranda-bench`. Call frenchCommandLine on the program's App before adding its
// subcommands, which take their help flag, formatter and error messages from their parent.

#include <CLI/CLI.hpp>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace moranda::app {

namespace detail {

    class FrenchFormatter final : public CLI::Formatter {
    public:
        FrenchFormatter()
        {
            // The usage line and the group titles are followed by ":" as written; the label carries the space
            // French puts before it.
            label("Usage", "Utilisation ");
            label("OPTIONS", "OPTIONS");
            label("SUBCOMMAND", "SOUS-COMMANDE");
            label("SUBCOMMANDS", "SOUS-COMMANDES");
            label("Positionals", "Arguments");
            label("REQUIRED", "OBLIGATOIRE");
            label("Env", "Variable");
            label("Needs", "Nécessite");
            label("Excludes", "Exclut");
            label("TEXT", "TEXTE");
            label("INT", "ENTIER");
            label("UINT", "ENTIER");
            label("FLOAT", "NOMBRE");
        }

        std::string make_group(std::string group, bool isPositional, std::vector<const CLI::Option*> opts) const override
        {
            return CLI::Formatter::make_group(group + " ", isPositional, opts);
        }

        // Validated values read "ENTIER entre 0 et 65535", and the environment variable of an option is named
        // as such.
        std::string make_option_opts(const CLI::Option* opt) const override
        {
            std::string out = CLI::Formatter::make_option_opts(opt);
            static const std::regex range(R"(([A-Z]+):[A-Z]+ in \[([^\]]+) - ([^\]]+)\])");
            std::smatch match;
            if (std::regex_search(out, match, range))
                out = match.prefix().str() + get_label(match[1].str()) + " entre " + match[2].str() + " et "
                    + match[3].str() + match.suffix().str();
            const std::string env = "(" + get_label("Env") + ":";
            if (auto at = out.find(env); at != std::string::npos)
                out.replace(at, env.size(), "(variable d'environnement ");
            return out;
        }

        std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override
        {
            std::string out = CLI::Formatter::make_subcommands(app, mode);
            const std::string english = "\nSubcommands:\n";
            if (auto at = out.find(english); at != std::string::npos)
                out.replace(at, english.size(), "\nSous-commandes :\n");
            return out;
        }
    };

    // The options named in one of the parser's messages, which are the only part of it worth keeping.
    inline std::string optionsNamed(const std::string& message)
    {
        std::istringstream words(message);
        std::string word, out;
        while (words >> word) {
            while (!word.empty() && (word.back() == ':' || word.back() == ',' || word.back() == '.'))
                word.pop_back();
            if (word.size() > 1 && word[0] == '-' && out.find(word) == std::string::npos)
                out += (out.empty() ? "" : ", ") + word;
        }
        return out;
    }

    template <class Kind> bool isA(const CLI::Error& error) { return dynamic_cast<const Kind*>(&error) != nullptr; }

    // Errors are told apart by their type: CLI11 names some of them after the command instead.
    inline std::string frenchError(const CLI::Error& error)
    {
        const std::string message = error.what();
        const std::string options = optionsNamed(message);
        if (isA<CLI::ExtrasError>(error)) {
            auto colon = message.find(": ");
            return "Argument non reconnu : " + (colon == std::string::npos ? message : message.substr(colon + 2));
        }
        if (isA<CLI::ConversionError>(error) || isA<CLI::ValidationError>(error))
            return options.empty() ? "Valeur refusée." : "Valeur refusée pour " + options + ".";
        if (isA<CLI::ArgumentMismatch>(error))
            return options.empty() ? "Valeur manquante." : "Valeur manquante pour " + options + ".";
        if (isA<CLI::RequiredError>(error))
            return options.empty() ? "Indiquez une sous-commande." : "Option obligatoire manquante : " + options + ".";
        if (isA<CLI::RequiresError>(error) || isA<CLI::ExcludesError>(error))
            return "Ces options ne vont pas ensemble : " + options + ".";
        return "Ligne de commande invalide.";
    }

}

inline void frenchCommandLine(CLI::App& app)
{
    app.set_help_flag("-h,--help", "Affiche cette aide et quitte");
    app.formatter(std::make_shared<detail::FrenchFormatter>());
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "Erreur : " + detail::frenchError(error) + "\nLancez la commande avec --help pour voir ses options.\n";
    });
}

}
