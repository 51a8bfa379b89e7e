#include "emit/xref.hpp"

#include "error.hpp"

namespace zelvo::emit::xref {

namespace {

constexpr float kPtPerPx = 0.75f;
constexpr int kPrintFlag = 4;

}  // namespace

void walk(const layout::fragment::Fragment& fragment, size_t page_index, std::map<std::string, Place>& anchors,
          std::vector<Link>& links, float page_height) {
  std::vector<const layout::fragment::Fragment*> stack{&fragment};
  while (!stack.empty()) {
    const auto* f = stack.back();
    stack.pop_back();
    if (f->xref.id) anchors.try_emplace(*f->xref.id, Place{page_index, f->rect.x, f->rect.y, page_height});
    if (f->xref.link) links.push_back({*f->xref.link, f->rect, page_height});
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

void write_dests(pdf::Writer& writer, int32_t number, const Xref& xref, std::span<const int32_t> page_objects) {
  auto w = writer.begin_object(number);
  w.begin_dict();
  for (const auto& [name, place] : xref.anchors) {
    if (place.page >= page_objects.size()) error::panic("anchor on a page that is not written");
    w.key(name).begin_array().ref(page_objects[place.page]).name("XYZ");
    w.real(place.x * kPtPerPx).real(place.page_height - place.y * kPtPerPx).null().end_array();
  }
  w.end_dict();
  writer.end_object();
}

void write_annotations(pdf::Writer& writer, const Xref& xref, std::span<const int32_t> numbers, bool printable) {
  size_t next = 0;
  for (const auto& page : xref.links) {
    for (const auto& link : page) {
      if (next >= numbers.size()) error::panic("one ref per link");
      const auto& r = link.rect;
      const float h = link.page_height;
      auto w = writer.begin_object(numbers[next++]);
      w.begin_dict().key("Type").name("Annot").key("Subtype").name("Link");
      if (printable) w.key("F").integer(kPrintFlag);
      w.key("Rect").begin_array().real(r.x * kPtPerPx).real(h - (r.y + r.height) * kPtPerPx);
      w.real((r.x + r.width) * kPtPerPx).real(h - r.y * kPtPerPx).end_array();
      w.key("Border").begin_array().integer(0).integer(0).integer(0).end_array();
      w.key("A").begin_dict().key("S").name("GoTo").key("D").name(link.target).end_dict();
      w.end_dict();
      writer.end_object();
    }
  }
}

}  // namespace zelvo::emit::xref
