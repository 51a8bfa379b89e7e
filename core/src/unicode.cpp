/*
 * Decodes, encodes and classifies UTF-8 text without ever rejecting it. `decode` is the core
 * reader: it checks a lead byte and its continuation bytes against ranges that depend on the lead
 * byte, and returns a code point with its byte length. `decode_backward`, trimming, splitting,
 * counting and `to_upper` all step through text with it. Malformed input yields U+FFFD with the
 * length of the longest valid prefix, so every loop advances by at least one byte. The
 * `keeping_bytes` variant wraps `decode` and `append` so that each byte that starts no valid
 * sequence maps to U+DC00..U+DCFF and is written back unchanged.
 */
#include "unicode.hpp"

#include <cstdint>

namespace zelvo::unicode {

// Requires at < text.size(), since the lead byte is read without a check; only continuation bytes
// are bounds-checked. For example, C3 A9 gives length 2 and value 0x03, then (0x03 << 6) | 0x29 =
// 0xE9.
Decoded decode(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t value = 0;
  // Bounds of the second byte exclude overlong forms, surrogates and values
  // above U+10FFFF.
  uint8_t second_lo = 0x80, second_hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_lo = 0xA0;
    if (lead == 0xED) second_hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_lo = 0x90;
    if (lead == 0xF4) second_hi = 0x8F;
  } else {
    // A continuation byte, C0, C1 or F5..FF as a lead byte reaches this point and consumes one
    // byte.
    return {kReplacement, 1};
  }
  for (size_t k = 1; k < length; ++k) {
    const size_t i = at + k;
    // A truncated sequence returns the k bytes read so far: E2 82 at the end of the text gives
    // U+FFFD with length 2.
    if (i >= text.size()) return {kReplacement, k};
    const uint8_t b = byte(i);
    const uint8_t lo = k == 1 ? second_lo : 0x80;
    const uint8_t hi = k == 1 ? second_hi : 0xBF;
    // The out-of-range byte is not consumed, so the next decode starts at it. E0 80 gives U+FFFD
    // of length 1, because 0x80 is below 0xA0.
    if (b < lo || b > hi) return {kReplacement, k};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length};
}

// For "a" C3 A9 with end 3, this steps back to 1, decodes length 2, and 1 + 2 == 3, so end becomes
// 1 and 0xE9 is returned. For 61 A9 with end 2, it backs up to 0 and decodes 'a' of length 1,
// which does not reach 2. Only the stray byte is consumed, as U+FFFD.
char32_t decode_backward(std::string_view text, size_t& end) {
  // Step back over at most three continuation bytes to a lead byte, then
  // check that decoding forward from it ends exactly at `end`.
  size_t start = end - 1;
  // Three is the most continuation bytes a four-byte sequence has, and stopping at index 0 keeps
  // reads in range.
  for (int k = 0; k < 3 && start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80; ++k) --start;
  const Decoded d = decode(text, start);
  if (start + d.length == end) {
    end = start;
    return d.code_point;
  }
  --end;
  return kReplacement;
}

void append(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no valid UTF-8 form. They become U+FFFD, written as
  // EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  // The thresholds pick 1 to 4 bytes; for example, 0xE9 is written as C3 A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_no_break_space(char32_t c) { return c == 0xA0 || c == 0x2007 || c == 0x202F; }

bool is_default_ignorable(char32_t c) {
  // Every listed value is at least 0xAD, so ASCII returns here without the long test.
  if (c < 0xAD) return false;
  return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

namespace {

// Ideographs, kana, Hangul syllables, and the CJK and full-width punctuation
// and symbols set among them.
bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||    // radicals
         (c >= 0x3001 && c <= 0x303F) ||    // CJK symbols and punctuation (U+3000 is a space)
         (c >= 0x3040 && c <= 0x30FF) ||    // hiragana, katakana
         (c >= 0x3100 && c <= 0x312F) ||    // bopomofo
         (c >= 0x3190 && c <= 0x33FF) ||    // kanbun to CJK compatibility
         (c >= 0x3400 && c <= 0x4DBF) ||    // ideographs, extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||    // unified ideographs
         (c >= 0xAC00 && c <= 0xD7A3) ||    // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
         (c >= 0xFE30 && c <= 0xFE4F) ||    // compatibility forms
         (c >= 0xFF01 && c <= 0xFF9F) ||    // full-width forms, half-width katakana
         (c >= 0xFFE0 && c <= 0xFFE6) ||    // full-width signs
         (c >= 0x20000 && c <= 0x3FFFF);    // ideographs, supplementary planes
}

// Characters that must not start a line: closing brackets and quotes, the
// comma, full stop and other marks that follow what they close, iteration
// marks and the prolonged sound mark.
bool is_cjk_closing(char32_t c) {
  switch (c) {
    case 0x3001: case 0x3002: case 0x3005: case 0x3009: case 0x300B: case 0x300D: case 0x300F:
    case 0x3011: case 0x3015: case 0x3017: case 0x3019: case 0x301B: case 0x301E: case 0x301F:
    case 0x303B: case 0x309D: case 0x309E: case 0x30FB: case 0x30FC: case 0x30FD: case 0x30FE:
    case 0xFF01: case 0xFF09: case 0xFF0C: case 0xFF0E: case 0xFF1A: case 0xFF1B: case 0xFF1F:
    case 0xFF3D: case 0xFF5D: case 0xFF60: case 0xFF61: case 0xFF63: case 0xFF64: case 0xFF65:
      return true;
    default:
      return false;
  }
}

// Characters that must not end a line: opening brackets and quotes.
bool is_cjk_opening(char32_t c) {
  switch (c) {
    case 0x3008: case 0x300A: case 0x300C: case 0x300E: case 0x3010: case 0x3014: case 0x3016:
    case 0x3018: case 0x301A: case 0x301D: case 0xFF08: case 0xFF3B: case 0xFF5B: case 0xFF5F:
    case 0xFF62:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Both sides must be CJK. Two unified ideographs give true, but an opening bracket before the gap
// or a mark from the closing set after it gives false.
bool cjk_break_between(char32_t before, char32_t after) {
  return is_cjk(before) && is_cjk(after) && !is_cjk_opening(before) && !is_cjk_closing(after);
}

size_t white_space_at(std::string_view text, size_t at) {
  // At or past the end this returns 0, which is what ends the loop in `trim_start`.
  if (at >= text.size()) return 0;
  const Decoded d = decode(text, at);
  return is_white_space(d.code_point) ? d.length : 0;
}

std::string_view trim_start(std::string_view text) {
  size_t begin = 0;
  while (size_t n = white_space_at(text, begin)) begin += n;
  return text.substr(begin);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  // Steps back one character at a time. A malformed tail reads as U+FFFD, which is not white
  // space, so trimming stops there.
  while (end > 0) {
    size_t prev = end;
    if (!is_white_space(decode_backward(text, prev))) break;
    end = prev;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  // Most texts begin and end with a visible ASCII character: nothing to decode.
  auto visible_ascii = [](char c) { return c > 0x20 && c < 0x7F; };
  // A visible ASCII byte cannot belong to any multibyte white space, so with one at each end
  // nothing would be trimmed. Empty text falls through and comes back empty.
  if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
  return trim_end(trim_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0, start = 0;
  while (i < text.size()) {
    const Decoded d = decode(text, i);
    if (is_white_space(d.code_point)) {
      // The `i > start` check drops empty words. In "a  b" the second space finds i == start, so
      // only "a" and "b" are pushed.
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + d.length;
    }
    i += d.length;
  }
  // Flushes the last word when the text does not end in white space.
  if (i > start) words.push_back(text.substr(start, i - start));
  return words;
}

size_t count_chars(std::string_view text) {
  size_t count = 0;
  // Advances by the decoded length, so a malformed prefix such as E2 82 counts once.
  for (size_t i = 0; i < text.size(); i += decode(text, i).length) ++count;
  return count;
}

size_t byte_offset_of_char(std::string_view text, size_t count) {
  size_t i = 0;
  // Stops at the end of the text even when `count` is not used up, so the result never exceeds
  // text.size(). A count of 0 gives 0.
  for (; i < text.size() && count > 0; --count) i += decode(text, i).length;
  return i;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // Only 'A'..'Z' change; bytes of multibyte sequences are at least 0x80 and stay intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Texts of different byte lengths never compare equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

char32_t upper_case(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0x80) return c;
  // Latin-1 lower case sits 32 above upper case; 0xF7 is excluded from the shift.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  // In this block, case pairs alternate. Lower case is odd in 0x100..0x137 and 0x14A..0x177, and
  // even in 0x139..0x148 and 0x179..0x17E. So 0x101 gives 0x100 and 0x13A gives 0x139; anything
  // else in the block maps to itself.
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    const bool odd_lower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_lower && (c & 1)) return c - 1;
    if (even_lower && !(c & 1)) return c - 1;
    return c;
  }
  // 0x3C2 maps to 0x3A3, since 0x3A2 is skipped in the upper range that `lower_case` maps back.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 32;
  // Subtracting 37 takes 0x3AD..0x3AF to 0x388..0x38A, the inverse of `lower_case`'s +37.
  if (c >= 0x3AC && c <= 0x3AF) return c == 0x3AC ? 0x386 : c - 37;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

// Mirrors `upper_case`'s offsets for the same ranges. 0xD7 and 0x3A2 are excluded and map to
// themselves, and 0x130 maps to ASCII 'i'.
char32_t lower_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';
    const bool odd_lower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_lower && !(c & 1)) return c + 1;
    if (even_lower && (c & 1)) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    // Reading and writing with `keeping_bytes` keeps malformed bytes as they were. Escaped values
    // fall in no case range, so `upper_case` returns them unchanged.
    const char32_t c = keeping_bytes::next(text, at);
    // Handled here because `upper_case` maps one code point to one, and this one becomes two
    // letters.
    if (c == 0xDF) {
      out += "SS";
    } else {
      keeping_bytes::append(out, upper_case(c));
    }
  }
  return out;
}

namespace keeping_bytes {

namespace {

constexpr char32_t kEscapedByte = 0xDC00;

// Masking off the low 8 bits tests for U+DC00..U+DCFF; for example, 0xDCE2 & ~0xFF == 0xDC00.
bool is_escaped_byte(char32_t c) { return (c & ~char32_t{0xFF}) == kEscapedByte; }

}  // namespace

Decoded decode(std::string_view text, size_t at) {
  const Decoded d = unicode::decode(text, at);
  // A U+FFFD read from a literal EF BF BD is kept. Any other replacement escapes only its first
  // byte, with length 1, so the next bytes are decoded afresh: E2 82 at the end of the text
  // becomes two escaped bytes.
  if (d.code_point == kReplacement && text.substr(at, d.length) != "\xEF\xBF\xBD")
    return {kEscapedByte | static_cast<uint8_t>(text[at]), 1};
  return d;
}

void append(std::string& out, char32_t cp) {
  if (is_escaped_byte(cp)) {
    out.push_back(static_cast<char>(cp & 0xFF));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    unicode::append(out, cp);
  }
}

size_t count_chars(std::string_view text) {
  size_t count = 0;
  // Uses the escaping decode, so each byte of a malformed sequence counts as one character.
  for (size_t i = 0; i < text.size(); i += decode(text, i).length) ++count;
  return count;
}

}  // namespace keeping_bytes

}  // namespace zelvo::unicode
