#include "cli/HelpFormatter.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

namespace cli {

namespace {

constexpr std::size_t lineWidth = 80;
constexpr std::size_t nameColumn = 28;

// The text broken into lines of at most `width` characters, at spaces; its own line breaks
// are kept.
std::string wrapped(std::string_view text, std::size_t width)
{
    std::string result;
    std::size_t lineStart = 0;
    std::size_t lastSpace = std::string::npos;
    for (char c : text) {
        if (c == '\n') {
            result += c;
            lineStart = result.size();
            lastSpace = std::string::npos;
            continue;
        }
        if (c == ' ')
            lastSpace = result.size();
        result += c;
        if (result.size() - lineStart > width && lastSpace != std::string::npos) {
            result[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            lastSpace = std::string::npos;
        }
    }
    return result;
}

bool takesSeveral(const CLI::Option* option)
{
    return option->get_expected_max() >= CLI::detail::expected_max_vector_size;
}

std::string positionalName(const CLI::Option* option)
{
    const std::string& name = option->get_type_name();
    const bool plainWord = name.find_first_of(" [.") == std::string::npos;
    return takesSeveral(option) && plainWord ? name + "..." : name;
}

// "(default: text)", "Not with --duration.": what the option's settings say, in words.
std::string notes(const CLI::Option* option)
{
    std::string text;
    if (!option->get_default_str().empty() && option->get_description().find("default:") == std::string::npos)
        text += " (default: " + option->get_default_str() + ")";
    for (const CLI::Option* other : option->get_excludes())
        text += " (not with " + other->get_name() + ")";
    for (const CLI::Option* other : option->get_needs())
        text += " (needs " + other->get_name() + ")";
    return text;
}

} // namespace

HelpFormatter::HelpFormatter()
{
    column_width(nameColumn);
    label("SUBCOMMAND", "COMMAND");
    label("Positionals", "Arguments");
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const
{
    return positional ? positionalName(option) : CLI::Formatter::make_option_name(option, false);
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const
{
    if (option->get_positional() || option->get_type_size() == 0 || option->get_type_name().empty())
        return {};
    // The name alone: a check's own description ("FORMAT:{text,csv}") is said in words.
    const std::string name = option->get_type_name();
    return " " + name.substr(0, name.find(':'));
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const
{
    std::string description = option->get_description();
    const std::size_t firstBreak = description.find('\n');
    description.insert(firstBreak == std::string::npos ? description.size() : firstBreak, notes(option));
    return wrapped(description, lineWidth - nameColumn);
}

std::string HelpFormatter::make_option_usage(const CLI::Option* option) const
{
    if (!option->get_option_text().empty())
        return option->get_option_text();
    const std::string name = positionalName(option);
    return option->get_required() || name.starts_with('[') ? name : "[" + name + "]";
}

std::string HelpFormatter::make_description(const CLI::App* app) const
{
    const std::string& description = app->get_description();
    return description.empty() ? std::string() : wrapped(description, lineWidth) + "\n";
}

std::string HelpFormatter::make_footer(const CLI::App* app) const
{
    std::string footer = app->get_footer();
    if (footer.empty())
        return {};
    std::replace(footer.begin(), footer.end(), '\n', ' ');
    return wrapped(footer, lineWidth) + "\n";
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const
{
    std::ostringstream out;
    CLI::detail::format_help(out, command->get_name(),
                             wrapped(command->get_description(), lineWidth - nameColumn), nameColumn);
    return out.str();
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const
{
    if (mode != CLI::AppFormatMode::All)
        return CLI::Formatter::make_help(app, name, mode);
    std::string text = CLI::Formatter::make_help(app, name, CLI::AppFormatMode::Normal);
    for (const CLI::App* command : app->get_subcommands({}))
        text += "\n" + make_expanded(command);
    return text;
}

std::string HelpFormatter::make_expanded(const CLI::App* command) const
{
    // Each heading is followed at once by its lines: the manual page makes it a section.
    const std::string& name = command->get_name();
    const std::string program = command->get_parent() ? command->get_parent()->get_name() + " " : "";
    std::string text = "Command " + name + ":\n";
    for (const std::string& line :
         CLI::detail::split(wrapped(command->get_description(), lineWidth - 2), '\n'))
        text += "  " + line + "\n";
    text += "\n";
    text += make_usage(command, program + name);
    const auto positionals = command->get_options([](const CLI::Option* o) { return o->get_positional(); });
    if (!positionals.empty())
        text += "\nArguments of " + name + ":\n";
    for (const CLI::Option* option : positionals)
        text += make_option(option, true);
    const auto options = command->get_options([command](const CLI::Option* o) {
        return o->nonpositional() && o != command->get_help_ptr() && o != command->get_help_all_ptr();
    });
    if (!options.empty())
        text += "\nOptions of " + name + ":\n";
    for (const CLI::Option* option : options)
        text += make_option(option, false);
    // The program's own footer (exit status) is said once, at the end.
    if (command->get_footer() != command->get_parent()->get_footer())
        text += "\n" + make_footer(command);
    return text;
}

} // namespace cli
