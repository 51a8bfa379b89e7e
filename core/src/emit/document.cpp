#include "emit/document.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "emit/encrypt/rewrite.hpp"
#include "emit/fonts.hpp"
#include "emit/graphics.hpp"
#include "emit/page.hpp"
#include "emit/pdf/content.hpp"
#include "emit/pdf/writer.hpp"
#include "emit/pdfa.hpp"
#include "emit/ua.hpp"
#include "emit/watermark.hpp"
#include "emit/xref.hpp"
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

void draw_watermark(pdf::Content& content, const EmitOptions& options, const fonts::FontStore& store,
                    const image::ImageStore& images, float width, float height) {
  if (options.pdf_ua) ua::begin_artifact(content);
  content.save_state();
  if (!options.pdf_a) content.set_graphics_state("GSwm");
  if (const auto* text = std::get_if<watermark::TextWatermark>(&*options.watermark))
    watermark::draw_text(content, *text, store, width, height, options.cmyk);
  if (const auto* picture = std::get_if<watermark::ImageWatermark>(&*options.watermark))
    watermark::draw_image(content, *picture, images, width, height);
  content.restore_state();
  if (options.pdf_ua) content.end_marked_content();
}

// Whether a running region's fragments reach out of its band, the page's
// rows from `top` to `bottom` (px).
bool reaches_out_of_band(const std::vector<layout::fragment::Fragment>& region, float top, float bottom) {
  constexpr float kSlack = 0.5f;  // rounding of the band's measured height
  std::vector<const layout::fragment::Fragment*> work;
  for (const auto& f : region) work.push_back(&f);
  while (!work.empty()) {
    const auto* f = work.back();
    work.pop_back();
    if (!(f->rect.y >= top - kSlack && f->rect.y + f->rect.height <= bottom + kSlack)) return true;
    for (const auto& c : f->children) work.push_back(&c);
  }
  return false;
}

// Paints a running region into its band, the page's rows from `top` down by
// `band_height` (px). A region taller than its band is clipped to it, so that
// it never prints over the body or off the page.
void paint_band(pdf::Content& content, const std::vector<layout::fragment::Fragment>& region, float top,
                float band_height, float page_width_pt, const page::PaintContext& context, int32_t* counter) {
  if (region.empty()) return;
  const bool clipped = reaches_out_of_band(region, top, top + band_height);
  if (clipped) {
    const float height_pt = std::max(0.0f, band_height * kPtPerPx);
    graphics::begin_clip(content, {0, context.page_height - top * kPtPerPx - height_pt, page_width_pt, height_pt});
  }
  page::paint_fragments(content, region, context, counter, true);
  if (clipped) graphics::end_clip(content);
}

// The anchors of all pages and the links of each page, walking body,
// header, footer and footnotes in that order.
xref::Xref collect_links(std::span<const paginate::Page> pages) {
  xref::Xref result;
  result.links.resize(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& page = pages[i];
    const float height = page.geometry.height * kPtPerPx;
    for (const auto* list : {&page.body, &page.header, &page.footer, &page.footnotes})
      for (const auto& f : *list) xref::walk(f, i, result.anchors, result.links[i], height);
  }
  return result;
}

// Plans the structure of the body and footnotes of every page (header and
// footer are artifacts: only their links get elements, in the order the
// links are collected); returns each page's number of MCIDs.
std::vector<int32_t> plan_structure(std::span<const paginate::Page> pages, ua::TreeBuilder& builder) {
  std::vector<int32_t> counts;
  counts.reserve(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    int32_t counter = 0;
    // A piece of a fragment split over pages goes inside that fragment's
    // element, one for all its pages.
    const auto& page = pages[i];
    for (size_t k = 0; k < page.body.size(); ++k) {
      const uint32_t split = k < page.body_enclosures.size() ? page.body_enclosures[k] : paginate::kNoEnclosure;
      builder.walk(page.body[k], i, builder.enclosure(page.enclosures, split, i), counter);
    }
    for (const auto& f : pages[i].header) builder.walk_artifact_links(f, i);
    for (const auto& f : pages[i].footer) builder.walk_artifact_links(f, i);
    for (const auto& f : pages[i].footnotes) builder.walk(f, i, std::nullopt, counter);
    counts.push_back(counter);
  }
  return counts;
}

void write_catalog(pdf::Writer& writer, const Plan& plan, int32_t ua_metadata, const EmitOptions& options) {
  auto w = writer.begin_object(1);
  w.begin_dict().key("Type").name("Catalog").key("Pages").ref(2);
  if (plan.has_dests) w.key("Dests").ref(plan.dests);
  if (plan.pdf_a) {
    w.key("Metadata").ref(plan.metadata).key("OutputIntents").begin_array();
    pdfa::write_output_intent(w, plan.icc);
    w.end_array();
  }
  if (plan.pdf_ua) {
    w.key("StructTreeRoot").ref(plan.structure);
    w.key("MarkInfo").begin_dict().key("Marked").boolean(true).end_dict();
    if (!plan.pdf_a) w.key("Metadata").ref(ua_metadata);
    w.key("Lang").text_string(options.lang.value_or("en-US"));
    w.key("ViewerPreferences").begin_dict().key("DisplayDocTitle").boolean(true).end_dict();
  }
  w.end_dict();
  writer.end_object();
}

}  // namespace

Plan make_plan(const Counts& counts, const EmitOptions& options) {
  Plan plan;
  plan.pdf_a = options.pdf_a;
  plan.pdf_ua = options.pdf_ua;
  const auto n = static_cast<int64_t>(counts.pages);
  plan.pages.reserve(counts.pages);
  for (int64_t i = 0; i < n; ++i) plan.pages.emplace_back(checked(3 + 2 * i), checked(4 + 2 * i));
  plan.first_font = checked(3 + 2 * n);
  for (size_t k = 0; k < counts.fonts; ++k) plan.fonts.push_back(checked(plan.first_font + 5 * static_cast<int64_t>(k)));
  if (counts.fonts) checked(int64_t{plan.fonts.back()} + 4);
  plan.first_image = checked(plan.first_font + 5 * static_cast<int64_t>(counts.fonts));
  int64_t next = plan.first_image;
  for (bool alpha : counts.image_has_alpha) {
    plan.images.push_back(checked(next));
    next += alpha ? 2 : 1;
  }
  plan.info = checked(next++);
  plan.has_dests = counts.has_dests;
  if (plan.has_dests) plan.dests = checked(next++);
  plan.annots.assign(counts.pages, {});
  for (size_t i = 0; i < counts.links.size() && i < counts.pages; ++i) {
    for (size_t k = 0; k < counts.links[i]; ++k) {
      plan.links.push_back(checked(next++));
      plan.annots[i].push_back(plan.links.back());
    }
  }
  if (plan.pdf_a) {
    plan.icc = checked(next++);
    plan.metadata = checked(next++);
  }
  if (plan.pdf_ua) plan.structure = checked(next);  // the tagging plan numbers from here on
  return plan;
}

namespace {

// Empties a painted page: its fragments are not read again.
void release(paginate::Page& page) {
  std::vector<layout::fragment::Fragment>().swap(page.body);
  std::vector<layout::fragment::Fragment>().swap(page.header);
  std::vector<layout::fragment::Fragment>().swap(page.footer);
  std::vector<layout::fragment::Fragment>().swap(page.footnotes);
}

// Writes the document; `owned`, when not null, holds the same pages, each
// released once painted.
std::string write_document(std::span<const paginate::Page> pages, const EmitOptions& options,
                           const zelvo::image::ImageResolver& resolver, std::vector<paginate::Page>* owned) {
  fonts::FontStore store = fonts::FontStore::collect(pages);
  image::ImageStore images = image::ImageStore::collect(pages, resolver);
  if (options.watermark) {
    if (const auto* text = std::get_if<watermark::TextWatermark>(&*options.watermark)) {
      const size_t font = store.face_index(text->face);
      const text::font::ShapedGlyphs shaped = text->face.shape_shared(text->text);
      for (const auto& g : *shaped) store.fonts[font].glyphs.insert(g.glyph_id);
      store.record_texts(font, shaped);
    }
    // An image watermark carries its own encoded bytes, which also key it.
    if (const auto* picture = std::get_if<watermark::ImageWatermark>(&*options.watermark))
      images.record_bytes(watermark::image_key(*picture), picture->data);
  }
  store.prepare();

  xref::Xref links = collect_links(pages);
  std::optional<ua::UaPlan> tagging;
  ua::TreeBuilder structure;
  std::vector<int32_t> mcid_counts;
  if (options.pdf_ua) mcid_counts = plan_structure(pages, structure);

  Counts counts{pages.size(), store.fonts.size(), {}, {}, !links.anchors.empty()};
  for (const auto& used : images.images) counts.image_has_alpha.push_back(used.image.alpha.has_value());
  for (const auto& page_links : links.links) counts.links.push_back(page_links.size());
  const Plan plan = make_plan(counts, options);
  if (options.pdf_ua) tagging = ua::make_plan(std::move(structure), std::move(mcid_counts), plan.structure);
  pdf::Writer writer("1.7", 8192);

  write_catalog(writer, plan, tagging ? tagging->metadata : 0, options);

  auto tree = writer.begin_object(2);
  tree.begin_dict().key("Type").name("Pages").key("Kids").begin_array();
  for (const auto& [page, content] : plan.pages) tree.ref(page);
  tree.end_array().key("Count").integer(static_cast<int64_t>(pages.size())).end_dict();
  writer.end_object();

  // One allocation for the whole file, from what compressed output measures:
  // about 2 bytes per painted glyph, 400 per page for its objects, and each
  // font's compressed program with its tables.
  size_t estimate = 2 * store.painted_glyphs + 400 * pages.size() + 4096;
  for (const auto& used : store.fonts) estimate += used.embedding->compressed_program.size() + 8 * used.glyphs.size() + 2048;
  writer.reserve(estimate);

  // The text of each link's annotation, read from its fragments before the
  // pages are painted and possibly released.
  std::optional<xref::AnnotationTags> annotation_tags;
  if (options.pdf_ua) {
    annotation_tags.emplace();
    annotation_tags->first_key = static_cast<int64_t>(pages.size());
    for (const auto& page_links : links.links)
      for (const auto& link : page_links) annotation_tags->contents.push_back(xref::link_text(link, store));
  }

  const std::string resources = resources_text(plan, options);
  // The page content buffer is kept by the thread between renders.
  thread_local std::string content_buffer;
  pdf::Content content;
  content.data = std::move(content_buffer);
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
      // Tagged: annotations are visited in structure order.
      if (options.pdf_ua) obj.key("Tabs").name("S");
    }
    obj.end_dict();
    writer.end_object();

    content.data.clear();
    if (options.watermark) draw_watermark(content, options, store, images, width, height);
    const page::PaintContext context{&store, &images, height, options.cmyk};
    int32_t mcid = 0;
    int32_t* counter = options.pdf_ua ? &mcid : nullptr;
    page::paint_fragments(content, page.body, context, counter, false);
    const auto& g = page.geometry;
    paint_band(content, page.header, g.margin_top, g.header_height, width, context, counter);
    paint_band(content, page.footer, g.height - g.margin_bottom - g.footer_height, g.footer_height, width, context,
               counter);
    page::paint_fragments(content, page.footnotes, context, counter, false);
    if (!content.data.empty() && content.data.back() == '\n') content.data.pop_back();
    writer.compressed_stream_object(plan.pages[i].second, content.data);
    if (owned) release((*owned)[i]);
  }

  // A buffer grown by an exceptional page is not kept.
  if (content.data.capacity() <= (size_t{16} << 20)) content_buffer = std::move(content.data);

  store.write(writer, plan.first_font);
  int32_t next_image = plan.first_image;
  images.write(writer, next_image);

  auto info = writer.begin_object(plan.info);
  info.begin_dict().key("Producer").text_string("zelvo-pdf");
  // Under PDF/A the entries must say what the XMP packet says, which cannot
  // hold every character.
  const auto info_text = [&](const std::string& text) {
    return options.pdf_a ? pdfa::xml_representable(text) : text;
  };
  if (options.title) info.key("Title").text_string(info_text(*options.title));
  if (options.author) info.key("Author").text_string(info_text(*options.author));
  if (options.subject) info.key("Subject").text_string(info_text(*options.subject));
  if (options.keywords) info.key("Keywords").text_string(info_text(*options.keywords));
  info.key("CreationDate").date(options.creation_date.value_or(kDefaultCreationDate)).end_dict();
  writer.end_object();

  std::vector<int32_t> page_objects;
  for (const auto& numbers : plan.pages) page_objects.push_back(numbers.first);
  if (plan.has_dests) xref::write_dests(writer, plan.dests, links, page_objects);
  xref::write_annotations(writer, links, plan.links, options.pdf_a, annotation_tags ? &*annotation_tags : nullptr);
  std::optional<std::array<uint8_t, 16>> id;
  if (options.pdf_a) {
    pdfa::write_objects(writer, plan.icc, plan.metadata, options);
    id = pdfa::file_identifier(options);
  }
  if (tagging) {
    ua::write(writer, *tagging, page_objects, plan.annots);
    // With PDF/A the one PDF/A packet carries the PDF/UA identification too.
    if (!options.pdf_a) pdfa::write_metadata(writer, tagging->metadata, pdfa::ua_packet(options));
  }

  std::string file = std::move(writer).finish(1, plan.info, id);
  if (options.encryption) return encrypt::rewrite(std::move(file), *options.encryption);
  return file;
}

}  // namespace

std::string build(std::span<const paginate::Page> pages, const EmitOptions& options,
                  const zelvo::image::ImageResolver& resolver) {
  return write_document(pages, options, resolver, nullptr);
}

std::string build_and_free(std::vector<paginate::Page>&& pages, const EmitOptions& options,
                           const zelvo::image::ImageResolver& resolver) {
  return write_document(pages, options, resolver, &pages);
}

}  // namespace zelvo::emit::document
