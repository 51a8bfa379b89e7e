#pragma once
// Direct PDF values written as text into a byte buffer: numbers, names,
// strings, dates, references, arrays and dictionaries. Knows nothing of the
// document it serves.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::emit::pdf {

// A real in plain decimal: integral values as integers, others in the
// shortest form that reads back as the same 32-bit float. Never an exponent,
// "nan" or "inf": non-finite values are 0, magnitudes below 1e-6 are 0 and
// magnitudes are clamped to the range of a PDF integer.
void append_real(std::string& out, float value);
std::string format_real(float value);

// "/" and the name's bytes; bytes outside "!".."~", delimiters and "#" as #XX.
void append_name(std::string& out, std::string_view name);
// A literal string: backslash and both parentheses always escaped, bytes
// outside the printable ASCII range written as octal escapes.
void append_literal_string(std::string& out, std::string_view bytes);
// "<" two upper-case hexadecimal digits per byte ">".
void append_hex_string(std::string& out, std::string_view bytes);
// A text string: a literal string when every byte is printable ASCII (32 to
// 126), otherwise a hexadecimal string of the UTF-16BE byte-order mark and
// the text in UTF-16BE (invalid UTF-8 becomes U+FFFD).
void append_text_string(std::string& out, std::string_view utf8);
// "D:YYYYMMDDHHmmSSZ" for a Unix time (UTC); years are clamped to 0..9999.
std::string pdf_date(int64_t unix_seconds);

// Appends tokens of direct objects to a buffer, one space between tokens.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(&out) {}

  ObjectWriter& name(std::string_view name);
  ObjectWriter& integer(int64_t value);
  ObjectWriter& real(float value);
  ObjectWriter& boolean(bool value);
  ObjectWriter& null();
  ObjectWriter& ref(int32_t number);  // "n 0 R"
  ObjectWriter& literal_string(std::string_view bytes);
  ObjectWriter& hex_string(std::string_view bytes);
  ObjectWriter& text_string(std::string_view utf8);
  ObjectWriter& date(int64_t unix_seconds);
  ObjectWriter& begin_dict();
  ObjectWriter& end_dict();
  ObjectWriter& begin_array();
  ObjectWriter& end_array();
  // Already-formed PDF text, written as one token.
  ObjectWriter& raw(std::string_view text);
  // A dictionary key: the same as a name.
  ObjectWriter& key(std::string_view k) { return name(k); }

  std::string& buffer() { return *out_; }

 private:
  void separate();
  std::string* out_;
  bool need_space_ = false;
};

}  // namespace zelvo::emit::pdf
