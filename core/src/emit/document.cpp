#include "emit/document.hpp"

#include "emit/encrypt/rewrite.hpp"
#include "emit/fonts.hpp"
#include "emit/page.hpp"
#include "emit/pdf/content.hpp"
#include "emit/pdf/writer.hpp"
#include "emit/watermark.hpp"
#include "error.hpp"

namespace zelvo::emit::document {

namespace {

constexpr float kPtPerPx = 0.75f;

int32_t checked(int64_t number) {
  if (number < 1 || number > pdf::kMaxObjectNumber) error::panic("indirect reference out of valid range");
  return static_cast<int32_t>(number);
}

// The /Font and /XObject entries every page lists (and the watermark's
// graphics state), written once for all pages.
std::string resources_text(const Plan& plan, const EmitOptions& options) {
  std::string text;
  pdf::ObjectWriter w(text);
  w.begin_dict().key("Font").begin_dict();
  for (size_t k = 0; k < plan.fonts.size(); ++k) w.key("F" + std::to_string(k)).ref(plan.fonts[k]);
  w.end_dict().key("XObject").begin_dict();
  for (size_t j = 0; j < plan.images.size(); ++j) w.key("Im" + std::to_string(j)).ref(plan.images[j]);
  w.end_dict();
  if (options.watermark && !options.pdf_a) {
    const float opacity = std::visit([](const auto& m) { return m.opacity; }, *options.watermark);
    w.key("ExtGState").begin_dict().key("GSwm").begin_dict().key("Type").name("ExtGState").key("ca").real(opacity)
        .end_dict().end_dict();
  }
  w.end_dict();
  return text;
}

void draw_watermark(pdf::Content& content, const EmitOptions& options, const fonts::FontStore& store, float width,
                    float height) {
  if (options.pdf_ua) content.begin_marked_content("Artifact");
  content.save_state();
  if (!options.pdf_a) content.set_graphics_state("GSwm");
  if (const auto* text = std::get_if<watermark::TextWatermark>(&*options.watermark))
    watermark::draw_text(content, *text, store, width, height, options.cmyk);
  // An image watermark is drawn from the image store; without one there is
  // nothing to draw.
  content.restore_state();
  if (options.pdf_ua) content.end_marked_content();
}

}  // namespace

Plan make_plan(size_t page_count, size_t font_count, const EmitOptions& options) {
  Plan plan;
  plan.pdf_a = options.pdf_a;
  plan.pdf_ua = options.pdf_ua;
  const auto n = static_cast<int64_t>(page_count);
  plan.pages.reserve(page_count);
  for (int64_t i = 0; i < n; ++i) plan.pages.emplace_back(checked(3 + 2 * i), checked(4 + 2 * i));
  plan.first_font = checked(3 + 2 * n);
  for (size_t k = 0; k < font_count; ++k) plan.fonts.push_back(checked(plan.first_font + 5 * static_cast<int64_t>(k)));
  if (font_count) checked(int64_t{plan.fonts.back()} + 4);
  plan.first_image = checked(plan.first_font + 5 * static_cast<int64_t>(font_count));
  plan.info = plan.first_image;
  plan.annots.assign(page_count, {});
  return plan;
}

std::string build(std::span<const paginate::Page> pages, const EmitOptions& options,
                  const image::ImageResolver& resolver) {
  (void)resolver;  // images are embedded once the image store exists
  fonts::FontStore store = fonts::FontStore::collect(pages);
  if (options.watermark) {
    if (const auto* text = std::get_if<watermark::TextWatermark>(&*options.watermark)) {
      auto& used = store.fonts[store.face_index(text->face)];
      for (const auto& g : text->face.shape(text->text)) used.glyphs.insert(g.glyph_id);
    }
  }
  store.prepare();

  const Plan plan = make_plan(pages.size(), store.fonts.size(), options);
  pdf::Writer writer("1.7", 8192);

  writer.begin_object(1).begin_dict().key("Type").name("Catalog").key("Pages").ref(2).end_dict();
  writer.end_object();

  auto tree = writer.begin_object(2);
  tree.begin_dict().key("Type").name("Pages").key("Kids").begin_array();
  for (const auto& [page, content] : plan.pages) tree.ref(page);
  tree.end_array().key("Count").integer(static_cast<int64_t>(pages.size())).end_dict();
  writer.end_object();

  // One allocation for the whole file: each painted glyph takes about 40
  // bytes of content, each font its program and tables.
  size_t estimate = 40 * store.painted_glyphs + 1024 * pages.size();
  for (const auto& used : store.fonts) estimate += used.embedding.program.size() + 8 * used.glyphs.size() + 2048;
  writer.reserve(estimate);

  const std::string resources = resources_text(plan, options);
  pdf::Content content;
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& page = pages[i];
    const float width = page.geometry.width * kPtPerPx;
    const float height = page.geometry.height * kPtPerPx;
    auto obj = writer.begin_object(plan.pages[i].first);
    obj.begin_dict().key("Type").name("Page").key("Parent").ref(2);
    obj.key("MediaBox").begin_array().integer(0).integer(0).real(width).real(height).end_array();
    obj.key("Contents").ref(plan.pages[i].second);
    if (options.pdf_ua) obj.key("StructParents").integer(static_cast<int64_t>(i));
    obj.key("Resources").raw(resources);
    if (!plan.annots[i].empty()) {
      obj.key("Annots").begin_array();
      for (int32_t a : plan.annots[i]) obj.ref(a);
      obj.end_array();
    }
    obj.end_dict();
    writer.end_object();

    content.data.clear();
    if (options.watermark) draw_watermark(content, options, store, width, height);
    const page::PaintContext context{&store, height, options.cmyk};
    int32_t mcid = 0;
    int32_t* counter = options.pdf_ua ? &mcid : nullptr;
    for (const auto& f : page.body) page::paint_fragment(content, f, context, counter, false);
    for (const auto& f : page.header) page::paint_fragment(content, f, context, counter, true);
    for (const auto& f : page.footer) page::paint_fragment(content, f, context, counter, true);
    for (const auto& f : page.footnotes) page::paint_fragment(content, f, context, counter, false);
    if (!content.data.empty() && content.data.back() == '\n') content.data.pop_back();
    writer.stream_object(plan.pages[i].second, content.data);
  }

  store.write(writer, plan.first_font);

  auto info = writer.begin_object(plan.info);
  info.begin_dict().key("Producer").text_string("zelvo-pdf");
  if (options.title) info.key("Title").text_string(*options.title);
  if (options.author) info.key("Author").text_string(*options.author);
  if (options.subject) info.key("Subject").text_string(*options.subject);
  if (options.keywords) info.key("Keywords").text_string(*options.keywords);
  info.key("CreationDate").date(options.creation_date.value_or(kDefaultCreationDate)).end_dict();
  writer.end_object();

  std::string file = std::move(writer).finish(1, plan.info);
  if (options.encryption) return encrypt::rewrite(std::move(file), *options.encryption);
  return file;
}

}  // namespace zelvo::emit::document
