/*
 * Renders a fragment tree as text, one line per fragment, each indented two spaces per level of
 * depth. to_text walks the tree depth-first, and describe writes each line: the fragment's kind
 * (decorated box, text, marker or image), its source id and rect, then that kind's own fields.
 * Break, row-group, orphans, widows, cross-reference and alt values are added only when they are
 * set or differ from 2.
 */
#include "layout/dump.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "numeric.hpp"

namespace zelvo::layout::dump {

namespace {

std::string num(float v) { return numeric::format_shortest(v); }

std::string hex(const value::Rgba& c) {
  // Eight hex digits, two for each channel in r, g, b, a order, plus the terminating null.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
  return buf;
}

void describe(const fragment::Fragment& f, std::string& out) {
  std::string rect = "rect=(" + num(f.rect.x) + "," + num(f.rect.y) + " " + num(f.rect.width) + "x" +
                     num(f.rect.height) + ")";
  if (const auto* d = f.decoration()) {
    out += "box #" + std::to_string(f.source_id);
    if (f.role != fragment::kNoRole) out += " role=" + std::to_string(f.role);
    if (f.role == fragment::role::Heading) out += " level=" + std::to_string(f.heading_level);
    out += " " + rect;
    if (d->background) out += " bg=" + hex(*d->background);
    const auto& b = d->borders;
    // The border widths are printed only when some side has one, in the order of the borders
    // array.
    if (b[0].width || b[1].width || b[2].width || b[3].width)
      out += " border=" + std::to_string(b[0].width) + "," + std::to_string(b[1].width) + "," +
             std::to_string(b[2].width) + "," + std::to_string(b[3].width);
    if (d->radius != 0) out += " radius=" + num(d->radius);
  } else if (const auto* t = f.text()) {
    out += "text #" + std::to_string(f.source_id) + " " + rect + " size=" + num(t->size) + " face=" + (t->face ? t->face->name : std::string("none")) +
           " glyphs=" + std::to_string(t->glyphs.size());
    if (!t->glyphs.empty()) out += " x0=" + num(t->glyphs.front().x) + " base=" + num(t->glyphs.front().y);
    out += " color=" + hex(t->color);
  } else if (const auto* m = f.marker()) {
    out += "marker #" + std::to_string(f.source_id) + " kind=" + std::to_string(m->kind) + " " + rect;
  } else if (const auto* i = f.image()) {
    out += "image #" + std::to_string(f.source_id) + " " + rect + " src=" + i->source;
  }
  if (f.break_before) out += " break-before=" + std::to_string(f.break_before);
  if (f.break_after) out += " break-after=" + std::to_string(f.break_after);
  // A value of 2 is left out here, as are orphans and widows of 2, so only values other than 2
  // appear.
  if (f.row_group != 2) out += " row-group=" + std::to_string(f.row_group);
  if (f.orphans != 2) out += " orphans=" + std::to_string(f.orphans);
  if (f.widows != 2) out += " widows=" + std::to_string(f.widows);
  if (f.xref.id) out += " id=" + *f.xref.id;
  if (f.xref.link) out += " link=" + *f.xref.link;
  if (f.alt) out += " alt=" + *f.alt;
}

}  // namespace

std::string to_text(const fragment::Fragment& root) {
  std::string out;
  // An explicit stack of (fragment, depth) pairs, so the walk's depth does not grow the call
  // stack.
  std::vector<std::pair<const fragment::Fragment*, size_t>> work{{&root, 0}};
  while (!work.empty()) {
    auto [f, depth] = work.back();
    work.pop_back();
    out.append(depth * 2, ' ');
    describe(*f, out);
    out += '\n';
    // Children are pushed last to first so the first child is popped next and lines keep document
    // order: children a, b, c are pushed as c, b, a.
    for (size_t i = f->children.size(); i-- > 0;) work.emplace_back(&f->children[i], depth + 1);
  }
  return out;
}

}  // namespace zelvo::layout::dump
