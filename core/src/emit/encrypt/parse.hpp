#pragma once
// Reads back a file written by the PDF object writer: its objects, their
// strings and stream data, and the trailer facts. It relies on that
// writer's layout (one classic cross-reference table, "n 0 obj" ...
// "endobj", streams announcing /Length) rather than on general PDF syntax.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::emit::encrypt::parse {

// One string of an object's dictionary text.
struct StringSpan {
  std::string bytes;  // decoded
  size_t start = 0;   // position of the opening delimiter in the dictionary text
  size_t end = 0;     // just after the closing delimiter
};

// One object of the file.
struct Object {
  std::string dict;  // between "obj" and "endobj", or for a stream between "obj" and "stream"
  std::optional<std::string> stream;      // stream data as found
  std::optional<std::string> ciphertext;  // encrypted stream data
  std::vector<StringSpan> strings;        // in order of position
  uint32_t number = 0;
};

struct Trailer {
  uint32_t size = 0;  // /Size
  uint32_t root = 0;  // /Root object number
  std::optional<uint32_t> info;
};

struct File {
  std::vector<Object> objects;  // in file order
  Trailer trailer;
};

// The number after the first `key` in `text` and its spaces: nothing when
// the key does not occur, 0 when no digit follows it.
std::optional<uint32_t> ref_after(std::string_view text, std::string_view key);

// The byte offset of one cross-reference line of three fields whose third
// is "n"; nothing for any other line.
std::optional<uint64_t> xref_entry_offset(std::string_view line);

// The offsets of the in-use entries of the text after "xref", in order.
std::vector<uint64_t> parse_xref_entries(std::string_view text);

// Where the digits of a dictionary's /Length value lie (the first /Length
// key outside strings; /Length1 and the like do not count).
struct DigitRun {
  size_t start = 0;
  size_t size = 0;
};
std::optional<DigitRun> length_value(std::string_view dict);

// The literal and hexadecimal strings of a dictionary text, decoded.
std::vector<StringSpan> find_strings(std::string_view dict);

// Reads the whole file; a layout the writer never produces is a broken
// invariant.
File read(std::string_view pdf);

}  // namespace zelvo::emit::encrypt::parse
