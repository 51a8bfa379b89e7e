/*
 * Uppercases UTF-8 text one decoded code point at a time through a small hand-written case table.
 * Code points the table doesn't cover come back unchanged.
 */
#include "template/utf8.hpp"

#include "unicode.hpp"

namespace zelvo::template_::utf8 {

namespace {

char32_t upper_of(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0x80) return c;
  if (c == 0xB5) return 0x39C;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  // In this range a lowercase letter sits at an odd code point, one above its capital, so 0x101
  // becomes 0x100 while 0x100 stays.
  if (c >= 0x100 && c <= 0x137 && c != 0x131) return (c % 2 == 1) ? c - 1 : c;
  if (c == 0x131) return 'I';
  if (c >= 0x139 && c <= 0x148) return (c % 2 == 0) ? c - 1 : c;
  if (c >= 0x14A && c <= 0x177) return (c % 2 == 1) ? c - 1 : c;
  if (c >= 0x179 && c <= 0x17E) return (c % 2 == 0) ? c - 1 : c;
  if (c == 0x17F) return 'S';
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unicode::Decoded d = unicode::decode(text, at);
    // A 0xFFFD result whose bytes differ from the literal three-byte sequence is treated as
    // undecodable input and copied byte for byte.
    if (d.code_point == 0xFFFD && text.substr(at, d.length) != "\xEF\xBF\xBD") {
      out.append(text.substr(at, d.length));  // keep invalid bytes as they were
    } else if (d.code_point == 0xDF) {
      // 0xDF becomes two letters, so the output can be longer than the reserved size.
      out += "SS";
    } else {
      unicode::append(out, upper_of(d.code_point));
    }
    at += d.length;
  }
  return out;
}

}  // namespace zelvo::template_::utf8
