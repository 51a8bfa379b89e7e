/*
 * Reads UTF-8 text one character at a time and builds the engine's text helpers on that reading:
 * white-space tests, trimming, ASCII case folding and comparison, and splitting into words. decode
 * turns a malformed byte into U+FFFD with length 1, so every loop that advances by its length
 * moves forward and resynchronises on the next byte.
 */
#include "style/chars.hpp"

namespace zelvo::style::chars {

// Reads text[at] without a check, so `at` must be below text.size().
Decoded decode(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {U'\uFFFD', 1};
  }
  if (at + length > text.size()) return {U'\uFFFD', 1};
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) return {U'\uFFFD', 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, below the
  // minimum 0x80, so it gives U+FFFD; E2 80 A8 builds 2, then 0x80, then 0x2028, with length 3.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {U'\uFFFD', 1};
  return {cp, length};
}

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The byte length of the white-space character at `at`, or 0 at the end or before any other
// character, so the result doubles as a loop condition.
size_t white_space_at(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const auto d = decode(text, at);
  return is_white_space(d.code_point) ? d.length : 0;
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (size_t n = white_space_at(text, begin)) begin += n;
  size_t end = text.size();
  // Walk back to the start of the last character, then test it.
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const auto d = decode(text, start);
    if (start + d.length != end || !is_white_space(d.code_point)) {
      // Not a white-space character ending here (or a stray byte).
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Runs of white space yield no empty words, and each word views `text`, so it must outlive the
// result.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0, start = 0;
  while (i < text.size()) {
    if (size_t n = white_space_at(text, i)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      i += decode(text, i).length;
    }
  }
  if (i > start) words.push_back(text.substr(start, i - start));
  return words;
}

}  // namespace zelvo::style::chars
