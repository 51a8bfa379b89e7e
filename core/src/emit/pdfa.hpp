#pragma once
// PDF/A-2B and PDF/UA-1 identification: the XMP metadata packets, the sRGB
// output intent with its embedded profile, and the file identifier.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "emit/options.hpp"
#include "emit/pdf/writer.hpp"

namespace zelvo::emit::pdfa {

// The embedded sRGB profile (ICC version 2), written unchanged.
std::span<const uint8_t> srgb_profile();

// Appends `text` with "&", "<", ">", the double quote and the apostrophe
// written as XML entities, and without the characters XML cannot hold.
void push_escaped(std::string& out, std::string_view text);
// Appends `text` as XML character data: "&", "<" and ">" as entities (and
// the two quotes too when `escape_quotes`), the carriage return as a
// character reference so that it reads back unchanged, and the C0 control
// characters other than tab, line feed and carriage return and the
// non-characters U+FFFE and U+FFFF left out, so that the packet always parses.
void push_xml_text(std::string& out, std::string_view text, bool escape_quotes);
// `text` without the characters that push_xml_text leaves out: what the
// information dictionary holds when it must agree with the PDF/A packet.
std::string xml_representable(std::string_view text);

// The "YYYY-MM-DDTHH:MM:SSZ" form of the date the information dictionary
// writes for `unix_seconds`.
std::string xmp_date(int64_t unix_seconds);

// The PDF/A packet: document information, dates, producer and the PDF/A-2B
// identification; with `pdf_ua` also the PDF/UA-1 identification, as the
// catalog names only this one packet.
std::string pdfa_packet(const EmitOptions& options);
// The one-line PDF/UA-1 packet: the title ("Untitled" when absent) and the
// PDF/UA identification.
std::string ua_packet(const EmitOptions& options);

// The 16-byte file identifier: a 64-bit FNV-1a hash over the document
// information, the producer and the creation time, then the same hash
// continued over its own value.
std::array<uint8_t, 16> file_identifier(const EmitOptions& options);

// The output-intent dictionary that the catalog's /OutputIntents holds,
// naming the profile stream `icc`.
void write_output_intent(pdf::ObjectWriter& w, int32_t icc);
// Writes the profile stream `icc` and the PDF/A metadata stream `metadata`.
void write_objects(pdf::Writer& writer, int32_t icc, int32_t metadata, const EmitOptions& options);
// Writes an XMP packet as a metadata stream.
void write_metadata(pdf::Writer& writer, int32_t number, std::string_view packet);

}  // namespace zelvo::emit::pdfa
