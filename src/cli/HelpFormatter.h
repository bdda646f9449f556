#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// --help as people read it: "--format FORMAT   what it does (default: text)", an option that
// rules another out says so in its description, each positional argument appears once under
// its plain name (PIN..., [REGISTER] VALUE), and lines keep within 80 columns.
// A positional's name is its type name, "..." added where it takes several; it is shown
// in brackets in the usage line when optional, unless its option text gives the usage form.
class HelpFormatter : public CLI::Formatter
{
public:
    HelpFormatter();

    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
    std::string make_option_usage(const CLI::Option* option) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_subcommand(const CLI::App* command) const override;
    // A footer is prose: its lines are filled again to the width.
    std::string make_footer(const CLI::App* app) const override;
    // --help-all: the program's help, then each command's.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
    // In --help-all: each command's whole help under a heading of its own, which the manual
    // page is made of.
    std::string make_expanded(const CLI::App* command) const override;
};

} // namespace cli
