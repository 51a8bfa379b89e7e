#pragma once
// Content-stream operators: each call appends its operands, the operator
// and a line feed.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelvo::emit::pdf {

class Content {
 public:
  std::string data;

  void set_fill_rgb(float r, float g, float b);           // rg
  void set_fill_cmyk(float c, float m, float y, float k);  // k
  void rectangle(float x, float y, float width, float height);  // re
  void fill();                                             // f
  void clip();                                             // W n: clip to the path, paint nothing
  void save_state();                                       // q
  void restore_state();                                    // Q
  void concat_matrix(float a, float b, float c, float d, float e, float f);  // cm
  void set_graphics_state(std::string_view resource);      // gs
  void draw_xobject(std::string_view resource);            // Do
  void begin_text();                                       // BT
  void end_text();                                         // ET
  void set_font(std::string_view resource, float size);    // Tf
  void set_text_matrix(float a, float b, float c, float d, float e, float f);  // Tm
  // Tj with a two-byte code (Identity-H), as a hexadecimal string.
  void show_glyph(uint16_t code);
  // One TJ array: begin_glyph_run, then glyph codes (two bytes each, runs
  // of them sharing one hexadecimal string) and position adjustments in
  // thousandths of text space, then end_glyph_run.
  void begin_glyph_run();
  void run_glyph(uint16_t code);
  // run_glyph for each code in turn, appended at once.
  void run_glyphs(std::span<const uint16_t> codes);
  void run_adjustment(float thousandths);
  void end_glyph_run();
  void begin_marked_content(std::string_view tag);              // BMC
  void begin_marked_content_id(std::string_view tag, int32_t mcid);  // BDC with << /MCID n >>
  void end_marked_content();                                    // EMC

 private:
  // Recently written operands and their text: the glyphs of one line share
  // their baseline and size, and the lines and rows of a document their
  // margins, columns and colours, so most numbers repeat. Enough slots to
  // hold a document's recurring numbers (32 KiB).
  struct CachedReal {
    uint32_t bits = 0;
    uint8_t size = 0;  // 0: empty slot
    char text[23] = {};
  };
  std::array<CachedReal, 1024> real_cache_{};

  bool in_glyph_string_ = false;

  void operand(float value);
  void op(std::string_view name);
};

}  // namespace zelvo::emit::pdf
