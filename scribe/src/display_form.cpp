/*
 * Renders event values as display text: a top-level string as it is, and other values in a literal
 * form with quoted strings, True, False, None and shortest round-trip fractions. append_quoted
 * escapes controls, backslashes, the chosen quote and invisible code points, so that the shown
 * text matches what is stored. append_container walks nested lists and mappings with an explicit
 * stack and polls check_interrupt while it does. describe and describe_text shorten these forms
 * for messages, and describe falls back to kind_name when a value has no display form.
 * Capitalising and character counting use their own ASCII fast paths and case maps, not locale
 * tables.
 */
#include "display_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <base/terminal_safe.hpp>
#include <base/utf8.hpp>
#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

namespace orvex::display {

namespace {

using ObjectT = OrvexEvent::object_t;
using ArrayT = OrvexEvent::array_t;

using base::CodePoint;

CodePoint decode(std::string_view s, std::size_t i) { return base::decode_utf8(s, i); }

using base::append_utf8;

// Case mapping without the C library's locale tables, which depend on the process locale:
// ASCII, Latin-1, Greek and Cyrillic, the scripts that event keys realistically use.
char32_t to_upper(char32_t cp) {
  // Each range maps by a fixed offset; in Latin-1 it is 0x20 (U+00E0 to U+00C0), with U+00F7, the
  // division sign, left out.
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if (cp < 0x80) return cp;
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  // The capital of U+00FF lies outside Latin-1, at U+0178.
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) return cp - 0x20;
  // Final sigma has no capital of its own and takes the capital sigma U+03A3.
  if (cp == 0x3C2) return 0x3A3;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
  // The Cyrillic letters U+0450 to U+045F have their capitals 0x50 lower, at U+0400 to U+040F.
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
  return cp;
}

char32_t to_lower(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0x80) return cp;
  // Mirrors to_upper; U+00D7, the multiplication sign, is left out, and final sigma does not
  // round-trip because U+03A3 lowers to U+03C3.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  return cp;
}

// Characters that would vanish, move text around or act on the terminal: C1 controls and the
// hidden format characters, escaped wherever text is shown (base::is_hidden_format), and
// inside quoted items the spaces other than the plain one too, so that what is displayed is
// what is stored.
bool is_invisible(char32_t cp) {
  return (cp >= 0x80 && cp <= 0xA0) || base::is_hidden_format(cp) || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

void append_hex_escape(std::string& out, std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // A hidden format character has the form it has outside quoted items (U+00AD: \u00ad).
  if (base::is_hidden_format(value)) {
    base::append_code_point_escape(out, value);
    return;
  }
  int width;
  if (value <= 0xFF) {
    out += "\\x";
    width = 2;
  } else if (value <= 0xFFFF) {
    out += "\\u";
    width = 4;
  } else {
    out += "\\U";
    width = 8;
  }
  // Nibbles are written from the most significant down, so the digits are zero-padded to the
  // width.
  for (int shift = 4 * (width - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

template <typename Int>
void append_integer(std::string& out, Int value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The shortest digits that read back to `value`, in fixed notation with at least one digit
// after the point, or in exponent notation below 1e-4 and from 1e16.
void append_fraction(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[40];
  // Scientific form: [-]d[.ddd]e(+|-)XX, the exponent in at least two digits.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t e_pos = text.find('e');
  int exponent = 0;
  // The exponent is read after the 'e' and skips a '+', which from_chars does not accept for
  // integers; a '-' is read as the sign.
  std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  // Outside -4 to 15 the scientific text is kept as to_chars wrote it, e.g. 1e+16 or 1.5e-05.
  if (exponent < -4 || exponent >= 16) {
    out.append(text);
    return;
  }
  std::string_view mantissa = text.substr(0, e_pos);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  char digits[24];
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  // Example 0.00123: 1.23e-03 gives the digits 123 and the exponent -3, so "0.", then two zeros,
  // then 123.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
    return;
  }
  // Example 1234.5: 1.2345e+03 gives four integer digits, so "1234.5"; 100.0 is 1e+02, a single
  // digit padded with zeros to "100" and given ".0".
  auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (count <= integer_digits) {
    out.append(digits, count);
    out.append(integer_digits - count, '0');
    out += ".0";
  } else {
    out.append(digits, integer_digits);
    out += '.';
    out.append(digits + integer_digits, count - integer_digits);
  }
}

[[noreturn]] void throw_not_displayable(const OrvexEvent& value, std::string_view field) {
  throw TypeError("field " + base::quoted(field) + " holds " + kind_name(value) +
                  ", which has no display form");
}

// A scalar as an item of a list or mapping.
void append_scalar_item(std::string& out, const OrvexEvent& value, std::string_view field) {
  using Type = OrvexEvent::value_t;
  switch (value.type()) {
    case Type::string:
      append_quoted(out, *value.get_ptr<const OrvexEvent::string_t*>());
      return;
    case Type::number_integer:
      append_integer(out, *value.get_ptr<const OrvexEvent::number_integer_t*>());
      return;
    case Type::number_unsigned:
      append_integer(out, *value.get_ptr<const OrvexEvent::number_unsigned_t*>());
      return;
    case Type::number_float:
      append_fraction(out, *value.get_ptr<const OrvexEvent::number_float_t*>());
      return;
    case Type::boolean:
      out += *value.get_ptr<const OrvexEvent::boolean_t*>() ? "True" : "False";
      return;
    case Type::null:
      out += "None";
      return;
    default:
      throw_not_displayable(value, field);
  }
}

// Lists and mappings are written with an explicit stack: a deeply nested value must not
// exhaust the call stack.
void append_container(std::string& out, const OrvexEvent& value, std::string_view field) {
  struct Frame {
    const ObjectT* object;
    const ArrayT* array;
    std::size_t next;
  };
  std::vector<Frame> stack;
  // Writes the opening bracket and pushes a frame at item 0; any value that is not a mapping is
  // taken as a list, and only lists and mappings reach here.
  auto open = [&](const OrvexEvent& container) {
    if (const auto* object = container.get_ptr<const ObjectT*>()) {
      out += '{';
      stack.push_back({object, nullptr, 0});
    } else {
      out += '[';
      stack.push_back({nullptr, container.get_ptr<const ArrayT*>(), 0});
    }
  };
  open(value);
  std::size_t step = 0;
  while (!stack.empty()) {
    // A value of a million items stays interruptible while it is written.
    if ((++step & 0xFFF) == 0) check_interrupt();
    Frame& frame = stack.back();
    std::size_t size = frame.object ? frame.object->size() : frame.array->size();
    // A finished frame closes its bracket and is popped, and the parent's next item comes on the
    // next pass.
    if (frame.next == size) {
      out += frame.object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (frame.next > 0) out += ", ";
    const OrvexEvent* item;
    if (frame.object) {
      const auto& entry = *(frame.object->begin() + static_cast<std::ptrdiff_t>(frame.next));
      append_quoted(out, entry.first);
      out += ": ";
      item = &entry.second;
    } else {
      item = &(*frame.array)[frame.next];
    }
    ++frame.next;
    if (item->is_object() || item->is_array()) {
      // frame.next was advanced first because push_back may reallocate the stack; the next pass
      // takes stack.back(), which is the child.
      open(*item);  // invalidates `frame`
    } else {
      append_scalar_item(out, *item, field);
    }
  }
}

}  // namespace

void append_display_form(std::string& out, const OrvexEvent& value, std::string_view field) {
  // Text at the top level is shown raw, without quotes or escapes; only text inside a list or
  // mapping is quoted.
  if (const auto* text = value.get_ptr<const OrvexEvent::string_t*>()) {
    out += *text;
  } else if (value.is_object() || value.is_array()) {
    append_container(out, value, field);
  } else {
    append_scalar_item(out, value, field);
  }
}

void append_quoted(std::string& out, std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  // Single quotes unless the text has a single quote and no double one: it's becomes "it's"; text
  // with both kinds keeps ' and escapes each one inside.
  char quote = has_single && !has_double ? '"' : '\'';
  out += quote;
  std::size_t run = 0;  // start of the pending stretch copied as it is
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // Printable ASCII other than the backslash and the quote stays in the pending run, so it needs
    // no copy of its own.
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != static_cast<unsigned char>(quote)) {
      ++i;
      continue;
    }
    // Bytes from 0x80 are decoded as UTF-8; a sequence that is not valid is escaped below.
    CodePoint cp = c < 0x80 ? CodePoint{c, 1, true} : decode(text, i);
    if (cp.valid && cp.value >= 0x80 && !is_invisible(cp.value)) {
      i += cp.length;
      continue;
    }
    // The pending run up to this character is flushed before the character's escape.
    out.append(text, run, i - run);
    switch (cp.value) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other controls, invisible code points and invalid sequences get a hex escape of
        // cp.value.
        if (cp.valid && cp.value == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += quote;
        } else {
          append_hex_escape(out, cp.value);
        }
    }
    i += cp.length;
    run = i;
  }
  out.append(text, run, text.size() - run);
  out += quote;
}

namespace {

std::string shortened(std::string text) {
  constexpr std::size_t kLimit = 80;
  // The limit counts bytes of the already quoted text, so a long value loses its closing quote
  // along with its tail.
  if (text.size() <= kLimit) return text;
  text.resize(base::prefix_at_character(text, kLimit));
  text += "...";
  return text;
}

}  // namespace

std::string describe(const OrvexEvent& value) {
  std::string out;
  if (const auto* text = value.get_ptr<const OrvexEvent::string_t*>()) {
    append_quoted(out, *text);
  } else {
    try {
      append_display_form(out, value, "");
    } catch (const TypeError&) {
      // Any partial output is replaced by the kind, e.g. a mapping that holds binary data becomes
      // "a mapping".
      out = kind_name(value);
    }
  }
  return shortened(std::move(out));
}

std::string describe_text(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return shortened(std::move(out));
}

const char* kind_name(const OrvexEvent& value) {
  using Type = OrvexEvent::value_t;
  switch (value.type()) {
    case Type::string:
      return "text";
    case Type::number_integer:
    case Type::number_unsigned:
      return "an integer";
    case Type::number_float:
      return "a fraction";
    case Type::boolean:
      return "a boolean";
    case Type::null:
      return "null";
    case Type::array:
      return "a list";
    case Type::object:
      return "a mapping";
    case Type::binary:
      return "binary data";
    case Type::discarded:
      break;
  }
  return "a discarded value";
}

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  // OR-ing every byte leaves the high bit set when any byte is not ASCII; empty text counts as
  // ASCII.
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

std::size_t character_count(std::string_view text) {
  return is_ascii(text) ? text.size() : base::character_count(text);
}

void append_capitalized(std::string& out, std::string_view text) {
  // Most keys are short ASCII: changed in a buffer on the stack, appended at once.
  char changed[64];
  // ASCII keys of up to 64 bytes are changed in the stack buffer, longer ASCII in place after it
  // is appended, and anything else decoded.
  if (text.size() <= sizeof changed && is_ascii(text)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // Flipping bit 0x20 raises the first letter and lowers the rest: "hOST" becomes "Host".
      const bool flip = i == 0 ? c >= 'a' && c <= 'z' : c >= 'A' && c <= 'Z';
      changed[i] = flip ? static_cast<char>(c ^ 0x20) : c;
    }
    out.append(changed, text.size());
    return;
  }
  if (is_ascii(text)) {
    const std::size_t start = out.size();
    out.append(text);
    for (std::size_t i = start; i < out.size(); ++i) {
      const char c = out[i];
      if (i == start ? c >= 'a' && c <= 'z' : c >= 'A' && c <= 'Z') out[i] = c ^ 0x20;
    }
    return;
  }
  for (std::size_t i = 0; i < text.size();) {
    CodePoint cp = decode(text, i);
    if (!cp.valid) {
      // A byte that does not decode is copied unchanged, without any case mapping.
      out += text[i];
    } else {
      append_utf8(out, i == 0 ? to_upper(cp.value) : to_lower(cp.value));
    }
    i += cp.length;
  }
}

}  // namespace orvex::display
