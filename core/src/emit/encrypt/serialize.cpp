/*
 * Builds the whole encrypted PDF as one string: a header, every parsed object with its dictionary
 * text and stream ciphertext, a security handler dictionary as the last object, then a classic
 * cross-reference table and trailer. write records the byte offset of each object as it appends
 * it, so the table that write_xref builds afterwards points at positions in the same string. The
 * helpers in the anonymous namespace format integers, hex strings and references. The caller
 * passes objects whose streams already carry ciphertext, and a trailer whose size becomes the
 * number of the new dictionary.
 */
#include "emit/encrypt/serialize.hpp"

#include <charconv>
#include <vector>

#include "emit/pdf/writer.hpp"
#include "error.hpp"

namespace zelvo::emit::encrypt::serialize {

namespace {

// Upper-case digits indexed by a nibble, 0 to 15.
constexpr char kHex[] = "0123456789ABCDEF";

// Plain decimal without padding; 24 characters hold any uint64_t, which has at most 20 digits.
void push_uint(std::string& out, uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// Each byte becomes two digits, high nibble first: byte 0x3A gives "3A".
void push_hex(std::string& out, std::span<const uint8_t> bytes) {
  out += '<';
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  out += '>';
}

// Cross-reference entries need exactly ten zero-padded digits, filled from the right, so offset
// 1234 gives "0000001234"; anything above ten digits panics.
void push_offset(std::string& out, uint64_t offset) {
  if (offset > 9999999999u) error::panic("cross-reference offsets fit ten digits");
  char digits[10];
  for (int k = 9; k >= 0; --k, offset /= 10) digits[k] = static_cast<char>('0' + offset % 10);
  out.append(digits, 10);
}

// Appends, for example, " /Root 5 0 R"; the key carries its own surrounding spaces and the
// generation is always 0.
void push_ref(std::string& out, std::string_view key, uint32_t number) {
  out += key;
  push_uint(out, number);
  out += " 0 R";
}

}  // namespace

std::string hex_string(std::string_view bytes) {
  std::string out;
  // Two digits per byte plus the two angle brackets.
  out.reserve(2 * bytes.size() + 2);
  push_hex(out, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return out;
}

void push_named_hex(std::string& out, std::string_view key, std::span<const uint8_t> bytes) {
  out += key;
  push_hex(out, bytes);
}

void push_int(std::string& out, int32_t value) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// One entry per index of offsets, starting at object 0. Entry 0 and every negative offset get the
// free form with generation 65535; the others get a ten-digit offset with generation 00000. Each
// entry is 20 bytes including its space and line feed.
void write_xref(std::string& out, std::span<const int64_t> offsets) {
  out += "xref\n0 ";
  push_uint(out, offsets.size());
  out += '\n';
  for (size_t n = 0; n < offsets.size(); ++n) {
    if (n == 0 || offsets[n] < 0) {
      out += "0000000000 65535 f \n";
      continue;
    }
    push_offset(out, static_cast<uint64_t>(offsets[n]));
    out += " 00000 n \n";
  }
}

void write(std::string& out, std::span<const parse::Object> objects, const parse::Trailer& trailer,
           const SecurityValues& values) {
  // The security dictionary takes number trailer.size, so parsed objects must lie in 1..size-1 and
  // the new table has size+1 entries.
  const uint32_t security = trailer.size;
  if (security < 1 || security > static_cast<uint32_t>(pdf::kMaxObjectNumber))
    error::panic("indirect reference out of valid range");
  // Slots start at -1 so that numbers with no parsed object become free entries; slot `security`
  // is filled after the objects.
  std::vector<int64_t> offsets(static_cast<size_t>(security) + 1, -1);

  out += "%PDF-1.7\n%\x80\x80\x80\x80\n\n";
  for (const auto& object : objects) {
    if (object.number < 1 || object.number >= security) error::panic("object numbers lie below the trailer's /Size");
    // The offset is taken before the "N 0 obj" header, because the table must point at the start
    // of the object.
    offsets[object.number] = static_cast<int64_t>(out.size());
    push_uint(out, object.number);
    out += " 0 obj";
    // The dictionary text keeps the line ends the writer put around it.
    const std::string& dict = object.dict;
    if (dict.empty() || dict.front() != '\n') out += '\n';
    if (object.stream || object.ciphertext) {
      if (!object.ciphertext) error::panic("a stream is encrypted before it is written");
      // Only the /Length value is replaced: the text before and after its span is copied
      // unchanged. For example, "<< /Length 10 >>" with 16 bytes of ciphertext becomes "<< /Length
      // 16 >>".
      const auto length = parse::length_value(dict);
      if (!length) error::panic("a stream dict has /Length");
      out.append(dict, 0, length->start);
      push_uint(out, object.ciphertext->size());
      out.append(dict, length->start + length->size);
      if (dict.empty() || dict.back() != '\n') out += '\n';
      out += "stream\n";
      out += *object.ciphertext;
      out += "\nendstream\nendobj\n";
    } else {
      out += dict;
      if (dict.empty() || dict.back() != '\n') out += '\n';
      out += "endobj\n";
    }
  }

  // The security dictionary is written last, with AES-256 settings (/V 5, /R 6), the handler's
  // values as hex strings and /P as signed decimal.
  offsets[security] = static_cast<int64_t>(out.size());
  push_uint(out, security);
  out += " 0 obj\n";
  out += "<< /Filter /Standard /V 5 /R 6 /Length 256";
  out += " /CF << /StdCF << /CFM /AESV3 /AuthEvent /DocOpen /Length 32 >> >>";
  out += " /StmF /StdCF /StrF /StdCF /EncryptMetadata true";
  push_named_hex(out, " /U ", values.u);
  push_named_hex(out, " /UE ", values.ue);
  push_named_hex(out, " /O ", values.o);
  push_named_hex(out, " /OE ", values.oe);
  push_named_hex(out, " /Perms ", values.perms);
  out += " /P ";
  push_int(out, values.p);
  out += " >>\nendobj\n";

  // startxref must give the offset of the "xref" keyword, so it is taken before the table is
  // appended.
  const size_t xref = out.size();
  write_xref(out, offsets);
  out += "trailer\n<< /Size ";
  // /Size is security + 1: the parsed size plus the new dictionary.
  push_uint(out, offsets.size());
  push_ref(out, " /Root ", trailer.root);
  if (trailer.info) push_ref(out, " /Info ", *trailer.info);
  push_ref(out, " /Encrypt ", security);
  // Both /ID entries get the same bytes.
  out += " /ID [";
  push_hex(out, values.id);
  out += ' ';
  push_hex(out, values.id);
  out += "] >>\nstartxref\n";
  push_uint(out, xref);
  out += "\n%%EOF\n";
}

}  // namespace zelvo::emit::encrypt::serialize
