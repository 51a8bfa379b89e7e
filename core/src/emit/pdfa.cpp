/*
 * Produces the PDF/A and PDF/UA identification pieces: XMP packets built as text, with every
 * caller string passed through the XML escapers, a 16-byte file identifier hashed from the same
 * options, and the output intent, whose ICC profile comes from bytes linked into the program.
 * write_objects writes the profile stream first and then the PDF/A metadata stream, so the caller
 * gives it two object numbers. The catalog must list the output intent, built by
 * write_output_intent with the same `icc` number. write_metadata alone serves any other packet,
 * such as ua_packet's.
 */
#include "emit/pdfa.hpp"

#include <optional>

// The profile bytes lie between these two symbols, supplied at link time; srgb_profile takes their
// difference as the length.
extern "C" const uint8_t zelvo_srgb_profile[];
extern "C" const uint8_t zelvo_srgb_profile_end[];

namespace zelvo::emit::pdfa {

namespace {

// Written as the producer in the packet and also hashed into the file identifier, so both use the
// same string.
constexpr std::string_view kProducer = "zelvo-pdf";
constexpr std::string_view kOutputCondition = "sRGB IEC61966-2.1";
constexpr std::string_view kPacketStart =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
constexpr std::string_view kMetaStart = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
constexpr std::string_view kRdfStart = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";

// The 64-bit FNV-1a offset basis and prime. Each step xors one byte into the hash and then
// multiplies by the prime, wrapping modulo 2^64.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// The alternate space of the profile: calibrated RGB with the sRGB
// primaries and a D65 white point.
constexpr float kWhitePoint[] = {0.9505f, 1.0f, 1.0888f};
constexpr float kGamma[] = {2.2f, 2.2f, 2.2f};
constexpr float kMatrix[] = {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.715f, 0.1192f, 0.1805f, 0.0722f, 0.9505f};

void fnv(uint64_t& h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
}

// Hashes the eight bytes of `value` most significant first, so the identifier does not depend on
// the machine's byte order.
void fnv_big_endian(uint64_t& h, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    h ^= (value >> shift) & 0xFF;
    h *= kFnvPrime;
  }
}

// Stores `value` as eight bytes, most significant first; `out` must have room for all eight.
void put_big_endian(uint8_t* out, uint64_t value) {
  for (int k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(value >> (56 - 8 * k));
}

// When `text` is absent, nothing is written, not even the tags; a present but empty string still
// gives an empty element.
void escaped_element(std::string& out, std::string_view open, const std::optional<std::string>& text,
                     std::string_view close) {
  if (!text) return;
  out += open;
  push_escaped(out, *text);
  out += close;
  out += '\n';
}

}  // namespace

std::span<const uint8_t> srgb_profile() {
  return {zelvo_srgb_profile, static_cast<size_t>(zelvo_srgb_profile_end - zelvo_srgb_profile)};
}

void push_escaped(std::string& out, std::string_view text) {
  push_xml_text(out, text, true);
}

namespace {

// The length in bytes of a character at `i` that XML cannot hold (a C0
// control other than tab, line feed and carriage return, or U+FFFE or
// U+FFFF, whose UTF-8 forms are EF BF BE and EF BF BF); 0 for any other.
size_t unrepresentable_at(std::string_view text, size_t i) {
  const char c = text[i];
  // Tab, line feed and carriage return are the only C0 controls kept; the carriage return is later
  // written as a character reference.
  if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return 1;
  // This needs two more bytes, so an EF BF pair at the very end of the text is not skipped here.
  if (c == '\xEF' && i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
    return 3;
  return 0;
}

}  // namespace

void push_xml_text(std::string& out, std::string_view text, bool escape_quotes) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (const size_t skip = unrepresentable_at(text, i)) {
      // Skips the whole character: with a skip of 3 at i = 4, i becomes 6, and the loop's
      // increment moves on to 7.
      i += skip - 1;
      continue;
    }
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // With escape_quotes false, as ua_packet's title uses, quotes stay literal, which element
      // content allows.
      case '"': out += escape_quotes ? "&quot;" : "\""; break;
      case '\'': out += escape_quotes ? "&apos;" : "'"; break;
      // A parser reads a raw carriage return as a line feed.
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
}

// Applies the same skipping as push_xml_text but escapes nothing, so the result holds exactly the
// characters the packet keeps.
std::string xml_representable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (const size_t skip = unrepresentable_at(text, i)) i += skip - 1;
    else out += text[i];
  }
  return out;
}

std::string xmp_date(int64_t unix_seconds) {
  // pdf_date gives "D:YYYYMMDDHHmmSSZ".
  const std::string d = pdf::pdf_date(unix_seconds);
  std::string out;
  out.reserve(20);
  // Fixed positions of that form: characters 2 to 5 are the year, 6 to 7 the month, 8 to 9 the
  // day, 10 to 11 the hour, 12 to 13 the minute and 14 to 15 the second, so this relies on a
  // four-digit year.
  out.append(d, 2, 4).append("-").append(d, 6, 2).append("-").append(d, 8, 2);
  out.append("T").append(d, 10, 2).append(":").append(d, 12, 2).append(":").append(d, 14, 2).append("Z");
  return out;
}

std::string pdfa_packet(const EmitOptions& options) {
  // An absent creation date falls back to kDefaultCreationDate, the same fallback file_identifier
  // hashes, so the packet's dates and the identifier come from one time.
  const std::string date = xmp_date(options.creation_date.value_or(kDefaultCreationDate));
  std::string out;
  out.reserve(1024);
  out.append(kPacketStart).append("\n");
  out.append(kMetaStart).append("\n");
  out.append(kRdfStart).append("\n");
  out += "<rdf:Description rdf:about=\"\"\n";
  out += "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n";
  out += "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n";
  out += "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n";
  out += "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
  // The pdfuaid namespace is declared only when its identification is written below; either way,
  // this closes the Description start tag.
  out += options.pdf_ua ? "\nxmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n" : ">\n";
  // A tagged file names a title even when the caller gives none.
  const std::optional<std::string> untitled = options.pdf_ua ? std::optional<std::string>("Untitled") : std::nullopt;
  // Title, author, subject and keywords each appear only when present, through escaped_element, so
  // they are escaped with quotes as entities.
  escaped_element(out, "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">", options.title ? options.title : untitled,
                  "</rdf:li></rdf:Alt></dc:title>");
  escaped_element(out, "<dc:creator><rdf:Seq><rdf:li>", options.author, "</rdf:li></rdf:Seq></dc:creator>");
  escaped_element(out, "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">", options.subject,
                  "</rdf:li></rdf:Alt></dc:description>");
  // Both dates carry the one time computed at the top.
  out.append("<xmp:CreateDate>").append(date).append("</xmp:CreateDate>\n");
  out.append("<xmp:ModifyDate>").append(date).append("</xmp:ModifyDate>\n");
  out += "<pdf:Producer>";
  push_escaped(out, kProducer);
  out += "</pdf:Producer>\n";
  escaped_element(out, "<pdf:Keywords>", options.keywords, "</pdf:Keywords>");
  // Fixed identification: part 2, conformance B.
  out += "<pdfaid:part>2</pdfaid:part>\n";
  out += "<pdfaid:conformance>B</pdfaid:conformance>\n";
  if (options.pdf_ua) out += "<pdfuaid:part>1</pdfuaid:part>\n";
  out += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return out;
}

std::string ua_packet(const EmitOptions& options) {
  std::string out;
  out.reserve(640);
  // Unlike pdfa_packet, this packet has no line feeds anywhere, so the whole packet is one line.
  out.append(kPacketStart).append(kMetaStart).append(kRdfStart);
  out += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
  out += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">";
  // Only the characters that element content must escape.
  push_xml_text(out, options.title ? std::string_view(*options.title) : std::string_view("Untitled"), false);
  out += "</rdf:li></rdf:Alt></dc:title></rdf:Description>";
  // The PDF/UA identification sits in a second Description with its own namespace declaration.
  out += "<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">";
  out += "<pdfuaid:part>1</pdfuaid:part></rdf:Description>";
  out += "</rdf:RDF></x:xmpmeta><?xpacket end=\"r\"?>";
  return out;
}

std::array<uint8_t, 16> file_identifier(const EmitOptions& options) {
  uint64_t h = kFnvOffsetBasis;
  // Each field, present or not, is followed by one zero byte, so ("ab", none) and ("a", "b") hash
  // differently; an absent field and an empty one hash alike.
  for (const auto* field : {&options.title, &options.author, &options.subject, &options.keywords}) {
    if (*field) fnv(h, **field);
    fnv(h, std::string_view("\0", 1));
  }
  fnv(h, kProducer);
  // The creation time is hashed as the eight big-endian bytes of its two's-complement value, with
  // the same default as pdfa_packet.
  fnv_big_endian(h, static_cast<uint64_t>(options.creation_date.value_or(kDefaultCreationDate)));
  // The first half is the hash so far. The second half continues the same hash over those eight
  // bytes, so equal options always give an equal identifier.
  const uint64_t h1 = h;
  fnv_big_endian(h, h1);
  std::array<uint8_t, 16> id{};
  put_big_endian(id.data(), h1);
  put_big_endian(id.data() + 8, h);
  return id;
}

void write_output_intent(pdf::ObjectWriter& w, int32_t icc) {
  // One condition string fills the identifier, the condition and the info; /DestOutputProfile
  // points at the stream that write_objects writes under the same `icc`.
  w.begin_dict().key("Type").name("OutputIntent").key("S").name("GTS_PDFA1");
  w.key("OutputConditionIdentifier").text_string(kOutputCondition);
  w.key("OutputCondition").text_string(kOutputCondition);
  w.key("Info").text_string(kOutputCondition);
  w.key("DestOutputProfile").ref(icc).end_dict();
}

void write_objects(pdf::Writer& writer, int32_t icc, int32_t metadata, const EmitOptions& options) {
  const auto profile = srgb_profile();
  // The length given here must be the profile's size, because end_stream writes the bytes
  // unchanged and unfiltered after a /Length of this value.
  auto w = writer.begin_stream(icc, profile.size());
  // /N 3 gives three colour components. The alternate is a CalRGB array holding one dictionary
  // built from the constants above.
  w.key("N").integer(3).key("Alternate").begin_array().name("CalRGB").begin_dict();
  w.key("WhitePoint").begin_array();
  for (float v : kWhitePoint) w.real(v);
  w.end_array().key("Gamma").begin_array();
  for (float v : kGamma) w.real(v);
  w.end_array().key("Matrix").begin_array();
  for (float v : kMatrix) w.real(v);
  w.end_array().end_dict().end_array();
  w.key("Range").begin_array();
  // Three 0 1 pairs, one range for each of the three components.
  for (int k = 0; k < 3; ++k) w.integer(0).integer(1);
  w.end_array();
  writer.end_stream({reinterpret_cast<const char*>(profile.data()), profile.size()});

  // The metadata stream is written right after the profile stream.
  write_metadata(writer, metadata, pdfa_packet(options));
}

void write_metadata(pdf::Writer& writer, int32_t number, std::string_view packet) {
  auto w = writer.begin_stream(number, packet.size());
  w.key("Type").name("Metadata").key("Subtype").name("XML");
  writer.end_stream(packet);
}

}  // namespace zelvo::emit::pdfa
