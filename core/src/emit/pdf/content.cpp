/*
 * Serializes content-stream operators into the public `data` string: each operator writes its
 * operands through operand(), which ends each with a space, then its name and a line feed through
 * op(). Glyph runs differ: begin_glyph_run, run_glyph, run_glyphs, run_adjustment and
 * end_glyph_run build one TJ array piece by piece and share in_glyph_string_ to know whether a
 * hexadecimal string is open, so they must be called begin first and end last, with no other
 * operator between.
 */
#include "emit/pdf/content.hpp"

#include <algorithm>

#include <bit>
#include <charconv>

#include "emit/pdf/object.hpp"

namespace zelvo::emit::pdf {

void Content::operand(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  // Direct-mapped lookup: the float's bits are folded by two shifts and masked, which needs the
  // cache size to be a power of two; a hit compares all 32 bits, so different bit patterns never
  // share text.
  CachedReal& slot = real_cache_[(bits ^ (bits >> 11) ^ (bits >> 22)) & (real_cache_.size() - 1)];
  if (slot.size != 0 && slot.bits == bits) {
    data.append(slot.text, slot.size);
  } else {
    const size_t start = data.size();
    append_real(data, value);
    const size_t size = data.size() - start;
    // Text longer than the slot's 23 bytes is written but not cached; a size of 0 marks a slot
    // empty, so nothing empty is ever stored.
    if (size > 0 && size <= sizeof slot.text) {
      slot.bits = bits;
      slot.size = static_cast<uint8_t>(size);
      data.copy(slot.text, size, start);
    }
  }
  data += ' ';
}

void Content::op(std::string_view name) {
  data += name;
  data += '\n';
}

void Content::set_fill_rgb(float r, float g, float b) {
  operand(r), operand(g), operand(b);
  op("rg");
}

void Content::set_fill_cmyk(float c, float m, float y, float k) {
  operand(c), operand(m), operand(y), operand(k);
  op("k");
}

void Content::rectangle(float x, float y, float width, float height) {
  operand(x), operand(y), operand(width), operand(height);
  op("re");
}

void Content::fill() { op("f"); }
void Content::clip() { op("W n"); }
void Content::save_state() { op("q"); }
void Content::restore_state() { op("Q"); }

void Content::concat_matrix(float a, float b, float c, float d, float e, float f) {
  operand(a), operand(b), operand(c), operand(d), operand(e), operand(f);
  op("cm");
}

void Content::set_graphics_state(std::string_view resource) {
  append_name(data, resource);
  data += ' ';
  op("gs");
}

void Content::draw_xobject(std::string_view resource) {
  append_name(data, resource);
  data += ' ';
  op("Do");
}

void Content::begin_text() { op("BT"); }
void Content::end_text() { op("ET"); }

void Content::set_font(std::string_view resource, float size) {
  append_name(data, resource);
  data += ' ';
  operand(size);
  op("Tf");
}

void Content::set_text_matrix(float a, float b, float c, float d, float e, float f) {
  operand(a), operand(b), operand(c), operand(d), operand(e), operand(f);
  op("Tm");
}

void Content::show_glyph(uint16_t code) {
  constexpr char kHex[] = "0123456789ABCDEF";
  // Code 0x0041 is written as "<0041> Tj".
  char buf[] = {'<', kHex[code >> 12], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15], kHex[code & 15], '>', ' '};
  data.append(buf, sizeof buf);
  op("Tj");
}

void Content::begin_glyph_run() {
  data += '[';
  in_glyph_string_ = false;
}

void Content::run_glyph(uint16_t code) {
  constexpr char kHex[] = "0123456789ABCDEF";
  const char buf[] = {'<', kHex[code >> 12], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15], kHex[code & 15]};
  // The '<' only when the glyph opens a string.
  const size_t skip = in_glyph_string_ ? 1 : 0;
  data.append(buf + skip, sizeof buf - skip);
  in_glyph_string_ = true;
}

void Content::run_glyphs(std::span<const uint16_t> codes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr size_t kBatch = 64;
  // Codes go out in batches of 64 through a stack buffer of one '<' plus four digits per code;
  // only the first batch can need the '<'. An empty span writes nothing and leaves the string
  // state as it was.
  for (size_t from = 0; from < codes.size(); from += kBatch) {
    char buf[1 + 4 * kBatch];
    size_t n = 0;
    if (!in_glyph_string_) buf[n++] = '<';
    in_glyph_string_ = true;
    for (uint16_t code : codes.subspan(from, std::min(kBatch, codes.size() - from))) {
      buf[n++] = kHex[code >> 12];
      buf[n++] = kHex[(code >> 8) & 15];
      buf[n++] = kHex[(code >> 4) & 15];
      buf[n++] = kHex[code & 15];
    }
    data.append(buf, n);
  }
}

void Content::run_adjustment(float thousandths) {
  // Closes any open string, then leaves the number without its trailing space so the next glyph's
  // '<' follows it directly: begin_glyph_run, run_glyphs({0x41}), run_adjustment(-12.5),
  // run_glyph(0x42), end_glyph_run gives "[<0041>-12.5<0042>] TJ". It reads the last byte written,
  // so a run must be open.
  if (in_glyph_string_) data += '>';
  in_glyph_string_ = false;
  // Numbers inside the array are separated by spaces, as operands are.
  if (data.back() != '[' && data.back() != '>') data += ' ';
  operand(thousandths);
  data.pop_back();  // operand's trailing space
}

void Content::end_glyph_run() {
  if (in_glyph_string_) data += '>';
  in_glyph_string_ = false;
  data += "] ";
  op("TJ");
}

void Content::begin_marked_content(std::string_view tag) {
  append_name(data, tag);
  data += ' ';
  op("BMC");
}

void Content::begin_marked_content_id(std::string_view tag, int32_t mcid) {
  append_name(data, tag);
  // With tag "P" and mcid 3 this writes "/P <</MCID 3>> BDC".
  data += " <</MCID ";
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mcid);
  data.append(buf, end);
  data += ">> ";
  op("BDC");
}

void Content::end_marked_content() { op("EMC"); }

}  // namespace zelvo::emit::pdf
