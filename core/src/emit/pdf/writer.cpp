/*
 * Assembles a whole PDF file in one string: the constructor writes the header, start() records the
 * byte offset of each indirect object before its "n 0 obj" line, and finish() turns those offsets
 * into the cross-reference table and trailer and hands the string out. Stream objects announce
 * /Length in a dictionary left open for more keys by begin_stream; end_stream closes it and writes
 * the data, which must be exactly that long. Compressed streams go through one zlib compressor and
 * one scratch buffer per thread, both reused from stream to stream.
 */
#include "emit/pdf/writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <new>

#include "error.hpp"

namespace zelvo::emit::pdf {

namespace {

// The compression level of every generated stream. Content streams come out
// about a fifth larger than at the default level 6, at under half its time.
constexpr int kFlateLevel = 3;

// Scratch buffers that a thread keeps between renders, so that their memory
// is not faulted in anew for every stream; one grown past this is released.
constexpr size_t kKeptScratchBytes = size_t{16} << 20;

std::string& compression_buffer() {
  thread_local std::string buffer;
  return buffer;
}

// A compressor per thread, reset for every stream: starting one anew costs
// more than compressing a small stream (a quarter megabyte of fresh state).
// A reset compressor writes exactly what a new one would. One that could not
// start for want of memory is started again at the next stream.
struct Deflater {
  z_stream z{};
  bool ready = false;
  Deflater() = default;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

void compress_into(std::string& out, std::string_view data) {
  thread_local Deflater deflater;
  if (!deflater.ready) {
    const int started = deflateInit(&deflater.z, kFlateLevel);
    if (started == Z_MEM_ERROR) throw std::bad_alloc();
    if (started != Z_OK) error::panic("zlib could not start a stream");
    deflater.ready = true;
  }
  if (deflateReset(&deflater.z) != Z_OK) error::panic("zlib could not start a stream");
  z_stream& z = deflater.z;
  // deflateBound gives room for the whole output, so `out` never has to grow; the loop feeds
  // pieces of at most 2^30 bytes because avail_in and avail_out are 32-bit counts. Empty data
  // takes a single pass with Z_FINISH.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  // zlib counts in 32 bits: larger data goes in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  size_t read = 0, written = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t in = std::min(kPiece, data.size() - read);
    const size_t room = std::min(kPiece, out.size() - written);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + read));
    z.avail_in = static_cast<uInt>(in);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    z.avail_out = static_cast<uInt>(room);
    // Z_FINISH goes only with the last input piece; earlier pieces use Z_NO_FLUSH so all of it
    // forms one compressed stream.
    const bool last = read + in == data.size();
    status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    read += in - z.avail_in;
    written += room - z.avail_out;
    // With no output room left no progress is possible, so the loop stops and the status check
    // below rejects the unfinished stream.
    if (status == Z_BUF_ERROR && room == 0) break;
  }
  if (status != Z_STREAM_END) error::panic("zlib could not finish a stream");
  out.resize(written);
}

void append_uint(std::string& out, uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

}  // namespace

std::string compress(std::string_view data) {
  std::string out;
  compress_into(out, data);
  return out;
}

Writer::Writer(std::string_view version, size_t capacity) {
  out_.reserve(capacity);
  out_ += "%PDF-";
  out_ += version;
  out_ += "\n%\x80\x80\x80\x80\n\n";
}

void Writer::start(int32_t number) {
  if (number < 1 || number > kMaxObjectNumber) error::panic("indirect reference out of valid range");
  auto index = static_cast<size_t>(number);
  // Numbers skipped so far keep offset -1, which finish() writes as free entries.
  if (offsets_.size() <= index) offsets_.resize(index + 1, -1);
  offsets_[index] = static_cast<int64_t>(out_.size());
  append_uint(out_, static_cast<uint64_t>(number));
  out_ += " 0 obj\n";
}

ObjectWriter Writer::begin_object(int32_t number) {
  start(number);
  return ObjectWriter(out_);
}

void Writer::end_object() { out_ += "\nendobj\n"; }

ObjectWriter Writer::begin_stream(int32_t number, size_t length) {
  start(number);
  ObjectWriter w(out_);
  w.begin_dict().key("Length").integer(static_cast<int64_t>(length));
  stream_length_ = length;
  return w;
}

void Writer::end_stream(std::string_view data) {
  // Checked here because begin_stream has already written /Length.
  if (data.size() != stream_length_) error::panic("stream length announced before its data");
  out_ += " >>\nstream\n";
  out_ += data;
  out_ += "\nendstream\nendobj\n";
}

void Writer::stream_object(int32_t number, std::string_view data) {
  begin_stream(number, data.size());
  end_stream(data);
}

ObjectWriter Writer::begin_compressed_stream(int32_t number, std::string_view data) {
  std::string& buffer = compression_buffer();
  compress_into(buffer, data);
  // The data stays in this thread's scratch buffer until end_compressed_stream, so a second
  // compressed stream begun on the same thread before then would overwrite it.
  compressed_ = &buffer;
  ObjectWriter w = begin_stream(number, buffer.size());
  w.key("Filter").name("FlateDecode");
  return w;
}

ObjectWriter Writer::begin_precompressed_stream(int32_t number, const std::string& compressed) {
  compressed_ = &compressed;
  ObjectWriter w = begin_stream(number, compressed.size());
  w.key("Filter").name("FlateDecode");
  return w;
}

void Writer::end_compressed_stream() {
  if (!compressed_) error::panic("no compressed stream was begun");
  const std::string* data = compressed_;
  compressed_ = nullptr;
  end_stream(*data);
  std::string& scratch = compression_buffer();
  // Only the scratch buffer is released; a precompressed string belongs to its caller and is left
  // alone.
  if (data == &scratch && scratch.capacity() > kKeptScratchBytes) std::string().swap(scratch);
}

void Writer::compressed_stream_object(int32_t number, std::string_view data) {
  begin_compressed_stream(number, data);
  end_compressed_stream();
}

std::string Writer::finish(int32_t root, std::optional<int32_t> info,
                           const std::optional<std::array<uint8_t, 16>>& id) && {
  // Size counts entry 0 and every number up to the highest started: objects 1, 2 and 5 give size
  // 6, with 3 and 4 written as free.
  const size_t size = offsets_.empty() ? 1 : offsets_.size();
  const size_t xref = out_.size();
  out_.reserve(out_.size() + 20 * size + 256);
  out_ += "xref\n0 ";
  append_uint(out_, size);
  // Every entry is exactly 20 bytes (ten offset digits, space, five generation digits, space, n or
  // f, CR LF), which the reserve above counts on.
  out_ += "\n0000000000 65535 f\r\n";
  for (size_t n = 1; n < size; ++n) {
    if (offsets_[n] < 0) {
      out_ += "0000000000 65535 f\r\n";
      continue;
    }
    char digits[10];
    auto offset = static_cast<uint64_t>(offsets_[n]);
    // Digits fill from the right, so offset 1234 is written as 0000001234.
    for (int k = 9; k >= 0; --k, offset /= 10) digits[k] = static_cast<char>('0' + offset % 10);
    out_.append(digits, 10);
    out_ += " 00000 n\r\n";
  }
  out_ += "trailer\n<< /Size ";
  append_uint(out_, size);
  out_ += " /Root ";
  append_uint(out_, static_cast<uint64_t>(root));
  out_ += " 0 R";
  if (info) {
    out_ += " /Info ";
    append_uint(out_, static_cast<uint64_t>(*info));
    out_ += " 0 R";
  }
  if (id) {
    // The same 16 bytes serve as both elements of /ID.
    std::string_view bytes(reinterpret_cast<const char*>(id->data()), id->size());
    out_ += " /ID [";
    append_hex_string(out_, bytes);
    out_ += ' ';
    append_hex_string(out_, bytes);
    out_ += ']';
  }
  out_ += " >>\nstartxref\n";
  append_uint(out_, xref);
  out_ += "\n%%EOF";
  // The function is rvalue-qualified: the buffer is moved out, leaving the writer spent.
  return std::move(out_);
}

}  // namespace zelvo::emit::pdf
