/*
 * Supplies the help layout, line wrapping and usage-error messages of the command line.
 * TranslatedFormatter is installed by use_translated_help; it takes translated labels, wraps each
 * option's description to the 50 columns right of the description column, and names positionals by
 * their value name alone. After a failed parse, usage_error_message picks a message by the error's
 * dynamic type, then matches the parser's English text against fixed patterns to pull out the
 * option name. For an unknown long option, closest_option offers a suggestion, first by a unique
 * prefix, then by edit distance.
 */
#include "usage.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

#include <base/terminal_safe.hpp>
#include <orvex/messages.hpp>

namespace orvex::cli {

namespace {

constexpr std::size_t kColumns = 80;
// Where the parser starts an option's description (its default column width).
constexpr std::size_t kDescriptionColumn = 30;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (0xC3 0xA9) counts as
// one character.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

class TranslatedFormatter : public CLI::Formatter {
 public:
  TranslatedFormatter() {
    label("Usage", translate("Usage"));
    label("Positionals", translate("Arguments"));
    label("OPTIONS", translate("OPTIONS"));
    column_width(kDescriptionColumn);
  }

  // An empty description gives an empty string, so no blank line is printed for it.
  std::string make_description(const CLI::App* app) const override {
    std::string description = app->get_description();
    return description.empty() ? std::string() : wrap(description, kColumns) + "\n";
  }

  // A positional argument is named by its value's name (FILE) alone.
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->get_positional() ? std::string() : CLI::Formatter::make_option_opts(option);
  }

  // The parser indents each line after a line feed to the description's column itself.
  std::string make_option_desc(const CLI::Option* option) const override {
    // Descriptions get 80 - 30 = 50 columns; the parser indents the continuation lines.
    return wrap(option->get_description(), kColumns - kDescriptionColumn);
  }
};

std::string quoted_values(const std::string& words) { return base::quoted(words, 200); }

// The number of one-character edits (insert, delete, replace, swap of two neighbours) that
// turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; row and
  // column 0 are pure deletions and insertions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // An adjacent swap costs one edit: "ab" against "ba" gives d[0][0] + 1 = 1 rather than 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string wrap(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t line_start = 0;
  // Using <= lets a trailing line feed produce an empty last line, which keeps it: "a\n" comes
  // back as "a\n". Empty text gives "".
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    if (line_start > 0) out += '\n';
    std::size_t column = 0;
    std::size_t word_start = line_start;
    while (word_start < line_end) {
      std::size_t word_end = text.find(' ', word_start);
      if (word_end == std::string_view::npos || word_end > line_end) word_end = line_end;
      std::string_view word = text.substr(word_start, word_end - word_start);
      word_start = word_end + 1;
      // Runs of spaces produce empty words, which are skipped, so the output separates words by
      // single spaces.
      if (word.empty()) continue;
      std::size_t length = characters(word);
      // With width 10, "hello world" becomes "hello\nworld", since 5 + 1 + 5 = 11. At column 0 a
      // word is placed even when it is longer than width.
      if (column > 0 && column + 1 + length > width) {
        out += '\n';
        column = 0;
      } else if (column > 0) {
        out += ' ';
        ++column;
      }
      out += word;
      column += length;
    }
    line_start = line_end + 1;
  }
  return out;
}

void use_translated_help(CLI::App& app) {
  app.formatter(std::make_shared<TranslatedFormatter>());
  // Only options added after this call take the translated group as their default.
  app.option_defaults()->group(translate("Options"));
  app.set_help_flag("-h,--help", translate("Print this help and exit"));
}

std::optional<std::string> closest_option(std::string_view word,
                                          const std::vector<std::string>& names) {
  // "--prority=err" is judged by "--prority"; at least one character must follow the dashes.
  std::string_view typed = word.substr(0, word.find('='));
  if (!typed.starts_with("--") || typed.size() < 3) return std::nullopt;
  // A beginning that only one option has is the likeliest intent: --prio for --priority.
  std::optional<std::string> only;
  for (const std::string& name : names) {
    if (!name.starts_with(typed)) continue;
    // A second option sharing the prefix makes it ambiguous, so the search falls through to edit
    // distance.
    if (only) {
      only.reset();
      break;
    }
    only = name;
  }
  if (only) return only;
  // Else a slip of a letter (two in a long name): the nearest name, when it is near enough to
  // be the one meant rather than another word.
  const std::size_t most = typed.size() - 2 >= 8 ? 2 : 1;
  std::optional<std::string> best;
  // Starting one past the limit admits only names within it; on a tie the earlier name in `names`
  // is kept.
  std::size_t best_distance = most + 1;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(typed.substr(2), std::string_view(name).substr(2));
    if (distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

std::string usage_error_message(const CLI::ParseError& error, const CLI::App& app) {
  std::vector<std::string> long_names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) long_names.push_back("--" + name);
  }
  // The kind by type; the parser's own text only gives the option's name where the kind
  // needs one.
  const std::string text = error.what();
  std::smatch m;
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // The leftover words come from app.remaining(); when that is empty, the word is taken from the
    // error text after ": ".
    std::vector<std::string> words = app.remaining();
    if (words.empty()) {
      std::size_t colon = text.find(": ");
      words.push_back(colon == std::string::npos ? text : text.substr(colon + 2));
    }
    const std::string& word = words.front();
    // A word without a leading dash, or a lone "-", is reported as a stray argument, using the
    // plural form when there are several.
    if (!word.starts_with("-") || word == "-") {
      return fill_message(translate_plural("unexpected argument: %s", "unexpected arguments: %s",
                                           words.size() > 1 ? 2 : 1),
                          {quoted_values(word)});
    }
    if (std::optional<std::string> meant = closest_option(word, long_names)) {
      return fill_message(translate("unknown option %s; did you mean %s?"),
                          {quoted_values(word), *meant});
    }
    return fill_message(translate("unknown option %s"), {quoted_values(word)});
  }
  // The pattern must match the whole error text; its first group is the option's name, made
  // terminal-safe before it is shown.
  auto option_of = [&](const std::regex& form) -> std::optional<std::string> {
    if (!std::regex_match(text, m, form)) return std::nullopt;
    return base::terminal_safe(m.str(1));
  };
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (auto name = option_of(std::regex(R"((\S+): \d+ required .* missing)"))) {
      return fill_message(translate("%s needs a value"), {*name});
    }
    if (auto name = option_of(std::regex(R"(Expected .* arguments to (\S+), got 0)"))) {
      return fill_message(translate("%s needs a value"), {*name});
    }
    if (auto name = option_of(std::regex(R"((\S+) was given a disallowed flag override)"))) {
      return fill_message(translate("%s takes no value"), {*name});
    }
    if (auto name = option_of(std::regex(R"((\S+): At Most \d+ required but received \d+)"))) {
      return fill_message(translate("%s is given more than once"), {*name});
    }
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    if (std::regex_match(text, m, std::regex(R"(Could not convert: (\S+) = (.*))"))) {
      return fill_message(translate("%s: invalid value %s"),
                          {base::terminal_safe(m.str(1)), quoted_values(m.str(2))});
    }
    if (auto name = option_of(std::regex(R"((\S+): (too many inputs for a flag|Should be .*))"))) {
      return fill_message(translate("%s takes no value"), {*name});
    }
  }
  // A kind this does not know: said in our words, with what the parser names.
  return fill_message(translate("invalid command line: %s"), {base::terminal_safe(text)});
}

}  // namespace orvex::cli
