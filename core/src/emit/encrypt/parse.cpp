/*
 * Recovers the objects of a finished PDF by working back from its tail. read finds the last
 * startxref, collects the offsets of the in-use cross-reference entries, sorts them and cuts the
 * file into slices that run from each offset to the next, the last one ending at the table.
 * parse_object splits each slice into its number, its dictionary text and any stream data, and
 * find_strings records the dictionary's strings. scan_literal and scan_hex are shared by
 * dict_close, length_value and find_strings, so brackets, "<<" or "/Length" inside a string are
 * never read as syntax. A layout that cannot be read ends in error::panic and is never returned as
 * an error.
 */
#include "emit/encrypt/parse.hpp"

#include <algorithm>
#include <limits>

#include "error.hpp"

namespace zelvo::emit::encrypt::parse {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// NUL counts as white space here, alongside space, line feed, carriage return, tab and form feed.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Only length_value uses this, to decide where a name ends: /Length followed by a delimiter or by
// space is the key itself, while /Length1 is not.
bool is_delimiter(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// Returns -1 for anything that is not a hexadecimal digit, so scan_hex can skip spaces and other
// bytes inside <...>.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accumulates the digits of `text`, skipping any other character; saturates.
template <typename T>
T digits_value(std::string_view text) {
  T value = 0;
  for (char c : text) {
    if (!is_digit(c)) continue;
    const auto digit = static_cast<T>(c - '0');
    // The test runs before the multiply, so nothing wraps: for uint32_t with digit 6 the limit is
    // (4294967295-6)/10 = 429496728, so a value of 429496729 returns the maximum instead of
    // overflowing.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::numeric_limits<T>::max();
    value = value * 10 + digit;
  }
  return value;
}

// Reads the literal string whose "(" is at `open`; returns the position just
// after its closing ")" (the end of the text when it has none) and appends
// its decoded bytes to `out` when given.
size_t scan_literal(std::string_view s, size_t open, std::string* out) {
  // Parentheses nest, so only the ")" that brings depth back to zero closes the string: "(a(b)c)"
  // decodes to a(b)c, inner brackets included.
  int depth = 1;
  size_t i = open + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      // A backslash as the last byte leaves the string open, so the rest of the text is consumed.
      if (i + 1 >= s.size()) return s.size();
      const char e = s[i + 1];
      i += 2;
      char decoded = e;
      switch (e) {
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        // Any other escaped character stands for itself, which covers \( \) and \\. One to three
        // octal digits give a byte, so \101 gives 65. Only the low byte is kept, so \777 (511)
        // gives 0xFF.
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int more = 0; more < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++more, ++i)
              value = value * 8 + static_cast<unsigned>(s[i] - '0');
            decoded = static_cast<char>(value & 0xFF);
          }
      }
      if (out) *out += decoded;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
    if (out) *out += c;
    ++i;
  }
  return s.size();
}

// Reads the hexadecimal string whose "<" is at `open`, like scan_literal.
size_t scan_hex(std::string_view s, size_t open, std::string* out) {
  // high holds a first nibble until its partner arrives, and bytes that are not hex digits are
  // skipped: "<4 1 42>" yields "AB".
  int high = -1;
  size_t i = open + 1;
  for (; i < s.size() && s[i] != '>'; ++i) {
    const int v = hex_value(s[i]);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      if (out) *out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  // An odd digit count makes the last nibble a high half over zero, so "<7>" yields 0x70.
  if (high >= 0 && out) *out += static_cast<char>(high << 4);
  // Without a closing ">" the scan reaches the end, and the end of the text is returned.
  return i < s.size() ? i + 1 : s.size();
}

// Just after the ">>" that closes the dictionary at the start of `body`
// (after spaces); npos when the body holds no complete dictionary there.
size_t dict_close(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && is_space(body[i])) ++i;
  if (body.substr(i, 2) != "<<") return std::string_view::npos;
  // depth counts "<<" against ">>" so that nested dictionaries are stepped over. "<<" is tested
  // before a lone "<", which starts a hexadecimal string. Strings are skipped whole so that
  // delimiters inside them never count.
  size_t depth = 0;
  while (i < body.size()) {
    if (body.substr(i, 2) == "<<") {
      ++depth;
      i += 2;
    } else if (body.substr(i, 2) == ">>") {
      i += 2;
      if (--depth == 0) return i;
    } else if (body[i] == '(') {
      i = scan_literal(body, i, nullptr);
    } else if (body[i] == '<') {
      i = scan_hex(body, i, nullptr);
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

Object parse_object(std::string_view text) {
  Object object;
  // The number is the digits before the first space, so "12 0 obj" gives 12; the generation number
  // is not kept.
  object.number = digits_value<uint32_t>(text.substr(0, text.find(' ')));
  const size_t obj = text.find("obj");
  if (obj == std::string_view::npos) error::panic("object starts with `obj`");
  const size_t body_start = obj + 3;
  // The last "endobj" in the slice ends the body; when there is none after "obj", the body runs to
  // the end of the slice.
  size_t body_end = text.rfind("endobj");
  if (body_end == std::string_view::npos || body_end < body_start) body_end = text.size();
  const std::string_view body = text.substr(body_start, body_end - body_start);

  // A stream keyword counts only right after the object's dictionary.
  size_t keyword = std::string_view::npos;
  size_t data_start = 0;
  // The word "stream" counts only when white space separates it from the closing ">>" and an LF or
  // a CR LF follows it. The data start just after that line end.
  if (const size_t close = dict_close(body); close != std::string_view::npos) {
    size_t j = close;
    while (j < body.size() && is_space(body[j])) ++j;
    if (j > close && body.substr(j, 6) == "stream") {
      if (body.substr(j + 6, 1) == "\n") keyword = j, data_start = j + 7;
      else if (body.substr(j + 6, 2) == "\r\n") keyword = j, data_start = j + 8;
    }
  }
  // Without a stream, the whole body is the dictionary text.
  if (keyword == std::string_view::npos) {
    object.dict = body;
    object.strings = find_strings(object.dict);
    return object;
  }

  object.dict = body.substr(0, keyword);
  object.strings = find_strings(object.dict);
  // The last "endstream" of the body is used, so the same word earlier inside the data does not
  // cut them short.
  const size_t endstream = body.rfind("endstream");
  if (endstream == std::string_view::npos || endstream < data_start) error::panic("stream has endstream");
  // The data are the /Length bytes when the line end before "endstream"
  // follows them, so that data ending in a carriage return keep it;
  // otherwise they run to the line end before "endstream".
  size_t data_end = endstream;
  // One LF and then one CR are dropped before endstream, so "abc\r\nendstream" gives "abc".
  if (data_end > data_start && body[data_end - 1] == '\n') --data_end;
  if (data_end > data_start && body[data_end - 1] == '\r') --data_end;
  // /Length wins when it fits and only a line end, or nothing, lies between its bytes and
  // endstream. For data "ab\r\n" with /Length 3, the gap is "\n" and the data stay "ab\r", where
  // the stripping above would give "ab".
  if (const auto length = length_value(object.dict)) {
    const auto announced = digits_value<uint64_t>(object.dict.substr(length->start, length->size));
    // The comparison keeps the substr below inside the data.
    if (announced <= endstream - data_start) {
      const std::string_view gap = body.substr(data_start + announced, endstream - data_start - announced);
      if (gap == "\n" || gap == "\r\n" || gap.empty()) data_end = data_start + announced;
    }
  }
  object.stream = std::string(body.substr(data_start, data_end - data_start));
  return object;
}

}  // namespace

// Only spaces are skipped after the key, and reading stops at the first non-digit: "/Root 3 0 R"
// gives 3, and "/Size/" gives 0.
std::optional<uint32_t> ref_after(std::string_view text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + key.size();
  while (i < text.size() && text[i] == ' ') ++i;
  size_t end = i;
  while (end < text.size() && is_digit(text[end])) ++end;
  return digits_value<uint32_t>(text.substr(i, end - i));
}

// Fields are split on spaces and carriage returns, and a fourth field rejects the line.
// "0000000015 00000 n" gives 15, while a free "f" entry or a two-field subsection header such as
// "0 7" gives nothing.
std::optional<uint64_t> xref_entry_offset(std::string_view line) {
  std::string_view fields[3];
  size_t count = 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\r')) ++i;
    if (i == line.size()) break;
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\r') ++end;
    if (count == 3) return std::nullopt;
    fields[count++] = line.substr(i, end - i);
    i = end;
  }
  if (count != 3 || fields[2] != "n") return std::nullopt;
  return digits_value<uint64_t>(fields[0]);
}

std::vector<uint64_t> parse_xref_entries(std::string_view text) {
  std::vector<uint64_t> offsets;
  size_t i = 0;
  // Using <= lets a last line without a newline be read; when the text ends in a newline, the
  // final empty slice yields nothing.
  while (i <= text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    if (auto offset = xref_entry_offset(text.substr(i, end - i))) offsets.push_back(*offset);
    i = end + 1;
  }
  return offsets;
}

// Strings are skipped whole so that "/Length" inside one is not found, and "<<" is stepped over
// before the lone "<" test. The value may follow only spaces: "/Length 42" gives the run of the 4
// and the 2, size 2, while "/Length/Filter" gives nothing.
std::optional<DigitRun> length_value(std::string_view dict) {
  size_t i = 0;
  while (i < dict.size()) {
    const char c = dict[i];
    if (c == '(') {
      i = scan_literal(dict, i, nullptr);
    } else if (dict.substr(i, 2) == "<<") {
      i += 2;
    } else if (c == '<') {
      i = scan_hex(dict, i, nullptr);
    } else if (dict.substr(i, 7) == "/Length" &&
               (i + 7 == dict.size() || is_space(dict[i + 7]) || is_delimiter(dict[i + 7]))) {
      size_t start = i + 7;
      while (start < dict.size() && dict[start] == ' ') ++start;
      size_t end = start;
      while (end < dict.size() && is_digit(dict[end])) ++end;
      if (end == start) return std::nullopt;
      return DigitRun{start, end - start};
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// Positions are in the dictionary text, in order and without overlap, which lets encrypt_objects
// replace the strings from the last to the first.
std::vector<StringSpan> find_strings(std::string_view dict) {
  std::vector<StringSpan> strings;
  size_t i = 0;
  while (i < dict.size()) {
    const char c = dict[i];
    if (c == '(') {
      StringSpan span;
      span.start = i;
      span.end = scan_literal(dict, i, &span.bytes);
      i = span.end;
      strings.push_back(std::move(span));
    } else if (c == '<' && dict.substr(i, 2) == "<<") {
      i += 2;
    } else if (c == '<') {
      StringSpan span;
      span.start = i;
      span.end = scan_hex(dict, i, &span.bytes);
      i = span.end;
      strings.push_back(std::move(span));
    } else {
      ++i;
    }
  }
  return strings;
}

File read(std::string_view pdf) {
  // The last startxref is used, and its offset is the first run of digits after it.
  const size_t startxref = pdf.rfind("startxref");
  if (startxref == std::string_view::npos) error::panic("a PDF tail has startxref");
  size_t i = startxref + 9;
  while (i < pdf.size() && !is_digit(pdf[i])) ++i;
  size_t end = i;
  while (end < pdf.size() && is_digit(pdf[end])) ++end;
  const auto xref = digits_value<uint64_t>(pdf.substr(i, end - i));
  // At least four bytes must follow the offset; these are skipped as the keyword before the
  // entries are read.
  if (xref > pdf.size() || pdf.size() - xref < 4) error::panic("the cross-reference table lies inside the file");

  std::vector<uint64_t> offsets = parse_xref_entries(pdf.substr(xref + 4));
  // Sorting restores file order, so each object runs up to the next offset and the last one up to
  // the table; an offset past the table panics.
  std::sort(offsets.begin(), offsets.end());
  File file;
  file.objects.reserve(offsets.size());
  for (size_t k = 0; k < offsets.size(); ++k) {
    const uint64_t begin = offsets[k];
    const uint64_t stop = k + 1 < offsets.size() ? offsets[k + 1] : xref;
    if (begin > stop || stop > xref) error::panic("the objects lie before the cross-reference table");
    file.objects.push_back(parse_object(pdf.substr(begin, stop - begin)));
  }

  // The last "trailer" word is used; /Size and /Root are required, and /Info may be missing.
  const size_t trailer = pdf.rfind("trailer");
  if (trailer == std::string_view::npos) error::panic("a PDF has a trailer");
  const std::string_view text = pdf.substr(trailer);
  const auto size = ref_after(text, "/Size");
  if (!size) error::panic("trailer has /Size");
  const auto root = ref_after(text, "/Root");
  if (!root) error::panic("trailer has /Root");
  file.trailer = {*size, *root, ref_after(text, "/Info")};
  return file;
}

}  // namespace zelvo::emit::encrypt::parse
