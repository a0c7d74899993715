/*
 * Checks, decodes and encodes UTF-8 one code point at a time, and builds on that to count
 * characters, cut text at a character boundary and fold Latin, Greek and Cyrillic capitals to
 * small letters. decode_utf8 is the shared step: a malformed byte comes back alone as an invalid
 * one-byte character, so callers step past it and keep or count it byte by byte.
 */
#include <base/utf8.hpp>

#include <simdjson.h>

namespace orvex::base {

std::optional<std::size_t> find_invalid_utf8(std::string_view bytes) noexcept {
  // The vector check answers most calls; the decoding loop below runs only to find where the first
  // bad byte is.
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::nullopt;
  // Slow path, only for text known to be bad: find where it goes wrong.
  for (std::size_t i = 0; i < bytes.size();) {
    CodePoint cp = decode_utf8(bytes, i);
    if (!cp.valid) return i;
    i += cp.length;
  }
  return std::nullopt;  // the checks disagree: never report valid bytes as bad
}

CodePoint decode_utf8(std::string_view text, std::size_t at) noexcept {
  auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return {c, 1, true};
  std::size_t length;
  char32_t value, min;
  if ((c & 0xE0) == 0xC0) {
    length = 2, value = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, value = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, value = c & 0x07, min = 0x10000;
  } else {
    return {c, 1, false};
  }
  // A sequence cut short by the end of the text is invalid: a lone E2 as the last byte gives
  // {0xE2, 1, false}.
  if (text.size() - at < length) return {c, 1, false};
  for (std::size_t k = 1; k < length; ++k) {
    auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) return {c, 1, false};
    value = (value << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80) and the leads F5 to F7, whose
  // values all exceed U+10FFFF.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {c, 1, false};
  }
  return {value, length, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t character_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_utf8(text, i).length;
  }
  return count;
}

std::size_t prefix_at_character(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return end;
}

namespace {

char32_t small_letter(char32_t c) noexcept {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1, but the sign ×
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  // Ѐ..Џ sit 80 below their small letters U+0450..U+045F.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  return c;
}

}  // namespace

std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = decode_utf8(text, at);
    if (cp.valid) {
      append_utf8(out, small_letter(cp.value));
    } else {
      out += text[at];
    }
    at += cp.length;
  }
  return out;
}

}  // namespace orvex::base
