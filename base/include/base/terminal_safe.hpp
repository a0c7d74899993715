#pragma once

// Text from the log, and any other text from outside (names given on the command line, names
// inside archives), is written so that it cannot act on a terminal nor hide from the reader.
// Escaped, each in one readable form used everywhere:
//   C0 controls     \t \n \r, the others \xHH (ESC is \x1b)
//   DEL             \x7f
//   C1 controls     \u0080 ... \u009f (U+009B would start a control sequence)
//   hidden format characters (see is_hidden_format): \uHHHH, above U+FFFF \u{HHHHH}
//   a byte that is not part of valid UTF-8: \xHH (some terminals read 0x9B alone as CSI)
// A backslash is doubled only where it would otherwise read as the start of one of these
// forms: before x, u, n, r, t, another backslash, or a character that is itself escaped.
// Everything else, printable text in any script above all, passes unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex::base {

// The format characters (Unicode category Cf) that can reorder or hide text: the soft hyphen,
// the direction marks and embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), the zero-width characters and invisible operators
// (U+180E, U+200B-U+200D, U+2060-U+2064, U+206A-U+206F, U+FEFF), the interlinear annotation
// marks, the format controls of hieroglyphs, shorthand and musical notation, and the tag
// characters (U+E0001, U+E0020-U+E007F), which can carry a whole text unseen. The
// prepended concatenation marks of category Cf (U+0600-U+0605 and the like) are visible signs
// and pass.
bool is_hidden_format(char32_t cp) noexcept;

// Appends the escaped form of the character `cp` from U+0080 on: \uHHHH, \u{HHHHH} above U+FFFF.
void append_code_point_escape(std::string& out, char32_t cp);

// True when `text` passes unchanged.
bool is_terminal_safe(std::string_view text);

// Appends `text` in its terminal-safe form.
void append_terminal_safe(std::string& out, std::string_view text);

std::string terminal_safe(std::string_view text);

// Appends the JSON text `json` (valid JSON) with the characters that JSON lets stand raw in
// strings but a terminal would act on or hide — DEL, the C1 controls, the hidden format
// characters — written as \uXXXX escapes (a surrogate pair above U+FFFF), which a JSON reader
// decodes to the same text. (C0 controls cannot stand raw in valid JSON.)
void append_json_terminal_safe(std::string& out, std::string_view json);

// `text` for a message: terminal-safe, in single quotes, cut after about `limit` bytes at a
// character boundary with "..." after the closing quote.
std::string quoted(std::string_view text, std::size_t limit = 80);

}  // namespace orvex::base
