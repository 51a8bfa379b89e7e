/*
 * Decodes UTF-8 one code point at a time, forward from a position or backward from an end, and
 * yields kReplacement for malformed bytes. Each call moves its position past what it consumed, so
 * callers can loop without stalling. trim_white_space uses both directions to cut Unicode white
 * space from the ends of a view.
 */
#include "text/utf8.hpp"

#include <cstdint>

namespace zelvo::text::utf8 {

// Needs pos < text.size(). On a bad continuation byte, pos stops on that byte, so the next call
// decodes it afresh. For example, E2 41 returns a replacement with pos on 41.
char32_t decode(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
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
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (size_t k = 1; k < length; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return kReplacement;
    }
    const uint8_t b = byte(i);
    const uint8_t lo = k == 1 ? second_lo : 0x80;
    const uint8_t hi = k == 1 ? second_hi : 0xBF;
    if (b < lo || b > hi) {
      pos = i;
      return kReplacement;
    }
    value = (value << 6) | (b & 0x3F);
  }
  pos = i;
  return value;
}

// Needs end > 0.
char32_t decode_backward(std::string_view text, size_t& end) {
  // Step back over at most three continuation bytes to a lead byte, then
  // check that decoding forward from it ends exactly at `end`.
  size_t start = end - 1;
  // Example: for "é" (C3 A9) with end 2, start steps back from 1 to 0 over A9, and decoding C3 A9
  // ends at 2, so end becomes 0.
  for (int k = 0; k < 3 && start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80; ++k) --start;
  size_t pos = start;
  const char32_t c = decode(text, pos);
  if (pos == end) {
    end = start;
    return c;
  }
  // On a mismatch only one byte is dropped, so each stray byte gives its own replacement.
  --end;
  return kReplacement;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_white_space(decode(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  // Stopping at begin means text that is all white space trims to an empty view.
  while (end > begin) {
    size_t prev = end;
    if (!is_white_space(decode_backward(text, prev))) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zelvo::text::utf8
