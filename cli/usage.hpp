#pragma once

// The command line's own texts in the user's language: the --help layout (within 80 columns,
// headings and descriptions through the catalogue) and the usage errors of the parser.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace orvex::cli {

// `text` broken into lines of at most `width` characters (UTF-8 characters, not bytes) at
// spaces; the line feeds of `text` are kept, and a word longer than `width` stands alone.
std::string wrap(std::string_view text, std::size_t width);

// Gives `app` the help layout: translated headings, descriptions wrapped to fit 80 columns.
// Call before the options are added, so that they join the translated group.
void use_translated_help(CLI::App& app);

// The message for a usage error of the parser about the options of `app`, translated, with
// what the user wrote made terminal-safe: an unknown long option with the option likely meant
// ("did you mean --priority?"); the parser's own English text only for a kind this does not
// know.
std::string usage_error_message(const CLI::ParseError& error, const CLI::App& app);

// The long option of `names` ("--priority") that the mistyped `word` ("--prio", "--priorty",
// "--prority=err") most likely means: the one option that begins so, else the nearest within a
// few slips of a letter; std::nullopt when none is near enough or `word` is no long option.
std::optional<std::string> closest_option(std::string_view word,
                                          const std::vector<std::string>& names);

}  // namespace orvex::cli
