#pragma once
// A PDF file in memory: header, numbered indirect objects, streams, and the
// cross-reference table with its trailer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emit/pdf/object.hpp"

namespace zelvo::emit::pdf {

// Object numbers must lie in 1..kMaxObjectNumber.
inline constexpr int32_t kMaxObjectNumber = 2147483646;

// `data` compressed as the writer compresses streams.
std::string compress(std::string_view data);

class Writer {
 public:
  // Writes the header: "%PDF-<version>", a binary comment and a blank line.
  explicit Writer(std::string_view version = "1.7", size_t capacity = 8192);

  // Starts indirect object `number` ("n 0 obj" and a line feed); the
  // returned writer appends its value. end_object closes it.
  ObjectWriter begin_object(int32_t number);
  void end_object();

  // Starts a stream object of `length` bytes: its dictionary opens with
  // /Length (so that it is the first key that starts with "/Length"), and
  // the returned writer adds further keys. end_stream closes the dictionary
  // and writes the data unfiltered; they must be `length` bytes long.
  ObjectWriter begin_stream(int32_t number, size_t length);
  void end_stream(std::string_view data);

  // A stream whose dictionary holds /Length alone.
  void stream_object(int32_t number, std::string_view data);

  // A stream of `data` compressed with zlib at a fixed level (the same bytes
  // for the same data on every run): /Length of the compressed data and
  // /Filter /FlateDecode open its dictionary, the returned writer adds
  // further keys, end_compressed_stream writes the data.
  ObjectWriter begin_compressed_stream(int32_t number, std::string_view data);
  void end_compressed_stream();
  // A compressed stream with no further keys.
  void compressed_stream_object(int32_t number, std::string_view data);
  // The same for data compressed beforehand with `compress`.
  ObjectWriter begin_precompressed_stream(int32_t number, const std::string& compressed);

  // Appends the cross-reference table, the trailer (/Size, /Root, /Info and
  // /ID when given), "startxref", its offset and "%%EOF" (no final line
  // feed), and hands back the file. Numbers never written are free entries.
  std::string finish(int32_t root, std::optional<int32_t> info,
                     const std::optional<std::array<uint8_t, 16>>& id = std::nullopt) &&;

  size_t size() const { return out_.size(); }
  // Makes room for about `bytes` more output at once.
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }

 private:
  void start(int32_t number);
  std::string out_;
  const std::string* compressed_ = nullptr;  // the pending compressed stream's data
  std::vector<int64_t> offsets_;  // by object number; -1 when not written
  size_t stream_length_ = 0;
};

}  // namespace zelvo::emit::pdf
