#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "append.hpp"
#include "emit/document.hpp"
#include "image.hpp"
#include "layout/layout.hpp"
#include "options.hpp"
#include "paginate/geometry.hpp"
#include "paginate/paginate.hpp"
#include "render/endnotes.hpp"
#include "render/notes.hpp"
#include "render/running_bands.hpp"
#include "stack.hpp"
#include "style/parser.hpp"
#include "style/style.hpp"
#include "teardown.hpp"
#include "template/markup.hpp"

namespace zelvo::pipeline {

namespace {

// Layouts with per-page footnote marks at most; the marks of a page settle
// in one or two unless calls sit right at a page's foot.
constexpr size_t kPerPageRounds = 4;

// The caller's interrupted(), asked at most once per kInterruptPoll; its
// first true answer holds for the rest of the render.
class Interrupts {
 public:
  explicit Interrupts(std::function<bool()> poll)
      : poll_(std::move(poll)), next_(std::chrono::steady_clock::now() + kInterruptPoll) {}

  bool requested() {
    if (stopped_ || !poll_) return stopped_;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + kInterruptPoll;
    stopped_ = poll_();
    return stopped_;
  }
  bool stopped() const { return stopped_; }
  // Whether anything can interrupt the render at all.
  bool polled() const { return static_cast<bool>(poll_); }

  static error::CompileError fault() { return error::CompileError{kInterruptedMessage, {}, error::ErrorCode::Render}; }

  // The template engine's checkpoint: an interrupt ends the render.
  template_::engine::Checkpoint checkpoint() {
    return [this]() -> std::optional<template_::engine::Fault> {
      if (!requested()) return std::nullopt;
      return template_::engine::Fault::make(template_::engine::FaultKind::InvalidOperation, kInterruptedMessage);
    };
  }

 private:
  std::function<bool()> poll_;
  std::chrono::steady_clock::time_point next_;
  bool stopped_ = false;
};

std::optional<error::CompileError> place_bands(const render::RegionContext& context, std::vector<paginate::Page>& pages,
                                               error::Diagnostics& diagnostics, Interrupts& interrupts) {
  const auto total = static_cast<uint32_t>(pages.size());
  for (auto& page : pages) {
    if (interrupts.requested()) return Interrupts::fault();
    render::PageInfo info{page.number, total, page.number == 1, page.number == total};
    for (auto name : {template_::kHeaderTemplate, template_::kFooterTemplate})
      if (auto fault = render::place_band(context, page, info, name, diagnostics)) return fault;
  }
  return std::nullopt;
}

}  // namespace

error::Result<std::shared_ptr<const template_::Program>> compile(const std::string& source) {
  auto compiled = template_::compile(source, options::CompileOptions{});
  if (!compiled.ok()) return std::move(compiled).error();
  return std::make_shared<const template_::Program>(std::move(compiled.value().program));
}

bool has_header(const template_::Program& program) { return program.has_header; }
bool has_footer(const template_::Program& program) { return program.has_footer; }

std::shared_ptr<const text::registry::FontRegistry> load_fonts(const std::vector<std::vector<uint8_t>>& files) {
  return std::make_shared<const text::registry::FontRegistry>(text::registry::FontRegistry::load(files));
}

std::optional<error::CompileError> conformance_fault(const Conformance& conformance, bool appending) {
  auto fault = [](std::string message) {
    return error::CompileError{std::move(message), {}, error::ErrorCode::Render};
  };
  if (conformance.pdf_a && conformance.encryption)
    return fault("PDF/A forbids encryption: pdf_a cannot be combined with encryption");
  if (conformance.pdf_a && conformance.cmyk)
    return fault("PDF/A forbids device CMYK colours under its sRGB output intent: pdf_a cannot be combined with cmyk");
  if ((conformance.pdf_a || conformance.pdf_ua) && appending)
    return fault("appended pages cannot be known to conform to PDF/A or PDF/UA: pdf_a and pdf_ua cannot be "
                 "combined with append_pdfs");
  return std::nullopt;
}

namespace {

error::Result<RenderOutput> run_stages(const template_::Program& program, RenderArgs args,
                                       std::optional<std::vector<std::vector<uint8_t>>> append_pdfs) {
  // Cascade, and the at-rules of the author sheet for the page geometry.
  const style::cascade::Cascade cascade = style::build_cascade(args.css, "", {});
  const std::vector<style::parser::AtRule> at_rules = style::parser::parse_at_rules(args.css);
  std::shared_ptr<const text::registry::FontRegistry> fonts =
      args.fonts ? args.fonts : std::make_shared<const text::registry::FontRegistry>(text::registry::FontRegistry::new_());

  // A JSON data tree is freed on the way out, without allocating (the JSON
  // library's own teardown allocates), like the values made from it: freed
  // right after conversion, the heap it held would be handed back to the
  // system and faulted in again by the rest of the render.
  struct FreeData {
    Json& tree;
    ~FreeData() { teardown::dismantle_json(tree); }
  } free_data{args.data};
  auto data = args.data_value ? template_::engine::Outcome<template_::engine::Value>(std::move(*args.data_value))
                              : template_::engine::Value::from_json(args.data);
  args.data_value.reset();
  if (!data.ok()) return template_::map_render_err(data.fault());
  size_t template_steps = 0;
  Interrupts interrupts(std::move(args.interrupted));
  const template_::engine::Checkpoint interrupt_checkpoint = interrupts.checkpoint();
  // Templates look for an interrupt only when something can interrupt.
  const template_::engine::Checkpoint* checkpoint = interrupts.polled() ? &interrupt_checkpoint : nullptr;
  render::RegionContext context{args.now, &program, &data.value(), &cascade, &at_rules, fonts.get(), &template_steps};
  context.checkpoint = checkpoint;
  if (interrupts.polled()) cascade.work->interrupted = [&interrupts] { return interrupts.requested(); };
  // A template fault that an interrupt caused is reported as the interrupt.
  auto interrupted_or = [&](error::CompileError fault) { return interrupts.stopped() ? Interrupts::fault() : fault; };
  RenderOutput out;
  error::Diagnostics& diagnostics = out.diagnostics;

  // Main template and markup.
  std::vector<node::Node> nodes;
  {
    auto html =
        template_::render(program, template_::kMainTemplate, data.value(), args.now, &template_steps, checkpoint);
    if (!html.ok()) return interrupted_or(std::move(html).error());
    auto parsed = template_::markup::parse(html.value());
    if (!parsed.ok()) return std::move(parsed).error();
    nodes = std::move(parsed.value());
  }
  if (interrupts.requested()) return Interrupts::fault();
  nodes = endnotes::expand(std::move(nodes));

  // Footnote sources and the numbering mode (the first reset value decides).
  std::vector<render::FootnoteSrc> sources;
  for (const auto& n : nodes) render::collect_footnotes_node(n, sources);
  bool per_page = false;
  for (const auto& n : nodes) {
    if (auto reset = render::find_reset_node(n)) {
      per_page = *reset == "page";
      break;
    }
  }

  auto resolved = paginate::geometry::resolve_geometry(at_rules, paginate::geometry::PageGeometry{});
  if (!resolved.ok()) return std::move(resolved).error();
  paginate::geometry::PageGeometry geometry = resolved.value();

  // The body with each footnote call followed by its mark, styled and laid
  // out; per-page numbering lays it out again with the marks of each page.
  const image::NoImages no_images;
  const float body_height = geometry.body_height();
  // Taken as width - right - left: content_width() subtracts in the other
  // order, which can differ in the last bit with unequal side margins and
  // move a line break.
  const float content_width = geometry.width - geometry.margin_right - geometry.margin_left;
  auto lay_out_body = [&](std::vector<node::Node> body, error::Diagnostics& lints) {
    auto styled = style::cascade::style_tree(body, cascade);
    body.clear();
    return layout::layout_with_images(std::move(styled), *fonts, layout::ImageSettings{body_height, &no_images}, lints,
                                      content_width);
  };
  // In per-page numbering the first layout and pagination only decide the
  // marks; their lints would repeat those of the second.
  error::Diagnostics first_round;
  error::Diagnostics& first_lints = per_page ? first_round : diagnostics;
  std::vector<std::string> marks = render::continuous_marks(sources);
  layout::fragment::Fragment root = lay_out_body(
      per_page ? render::mark_calls(nodes, marks) : render::mark_calls(std::move(nodes), marks), first_lints);
  if (!per_page) nodes.clear();

  // Band heights from one measuring render of each region.
  if (interrupts.requested()) return Interrupts::fault();
  const render::PageInfo first_page{1, 1, true, true};
  for (auto name : {template_::kHeaderTemplate, template_::kFooterTemplate}) {
    auto region = render::render_region(context, name, first_page, diagnostics);
    if (!region.ok()) return interrupted_or(std::move(region).error());
    if (!region.value()) continue;
    const float height = region.value()->rect.height;
    if (name == template_::kHeaderTemplate)
      geometry.header_height = std::isnan(geometry.margin_top) ? height : std::min(height, geometry.margin_top);
    else
      geometry.footer_height = std::isnan(geometry.margin_bottom) ? height : std::min(height, geometry.margin_bottom);
  }
  if (auto fault = paginate::geometry::check_body_height(geometry)) return std::move(*fault);

  // Notes and pages; per-page numbering repaginates once, with the body and
  // the notes laid out again with the marks of the first pagination.
  auto notes = render::flow_notes(cascade, *fonts, sources, marks, geometry, first_lints);
  // Making the pieces of split boxes can take long on hostile input: it asks
  // whether to stop.
  std::function<bool()> interrupted;
  if (interrupts.polled()) interrupted = [&interrupts] { return interrupts.requested(); };
  std::vector<paginate::Page> pages =
      paginate::paginate_with_footnotes(std::move(root), geometry, notes, first_lints, interrupted);
  if (interrupts.requested()) return Interrupts::fault();
  if (per_page) {
    // The per-page marks change the widths of the calls and the heights of
    // the notes, which can move a call to another page; the marks are taken
    // again from the new pages until they hold for the pages they give, so
    // that each page numbers its own notes from 1 without repeating one.
    error::Diagnostics round_lints;
    for (size_t round = 0; round < kPerPageRounds; ++round) {
      if (interrupts.requested()) return Interrupts::fault();
      std::vector<std::string> next = render::page_reset_marks(sources, pages);
      if (round > 0 && next == marks) break;
      marks = std::move(next);
      pages.clear();
      round_lints = error::Diagnostics{};
      root = lay_out_body(render::mark_calls(nodes, marks), round_lints);
      notes = render::flow_notes(cascade, *fonts, sources, marks, geometry, round_lints);
      pages = paginate::paginate_with_footnotes(std::move(root), geometry, notes, round_lints, interrupted);
    }
    nodes.clear();
    for (const auto& lint : round_lints.lints()) diagnostics.push(lint);
  }

  if (auto fault = place_bands(context, pages, diagnostics, interrupts)) return interrupted_or(std::move(*fault));
  if (interrupts.requested()) return Interrupts::fault();
  notes.clear();
  sources.clear();
  root = layout::fragment::Fragment{};

  out.page_count = static_cast<uint32_t>(pages.size());
  // An encrypted render stays encrypted when pages are appended to it: the
  // appender opens it with its user password and keeps its encryption.
  const std::string user_password = args.emit.encryption ? args.emit.encryption->user_password : std::string();
  out.pdf = emit::document::build_and_free(std::move(pages), args.emit, no_images);
  pages.clear();
  if (append_pdfs && !append_pdfs->empty()) {
    std::vector<uint8_t> bytes(out.pdf.begin(), out.pdf.end());
    out.pdf.clear();
    auto merged = merge_appended(std::move(bytes), *append_pdfs, user_password);
    if (!merged.ok()) return error::CompileError{merged.error(), {}, error::ErrorCode::Render};
    out.pdf.assign(merged.value().begin(), merged.value().end());
  }
  return out;
}

}  // namespace

std::optional<error::CompileError> small_stack_fault() {
  const size_t left = stack::left();
  if (left >= stack::kReserve) return std::nullopt;
  return error::CompileError{"the thread's stack is too small to render: " + std::to_string(left >> 10) +
                                 " KiB of it are left, and rendering needs more than " +
                                 std::to_string(stack::kReserve >> 10) + " KiB",
                             {}, error::ErrorCode::Render};
}

error::Result<RenderOutput> run_pipeline(const template_::Program& program, RenderArgs args,
                                         std::optional<std::vector<std::vector<uint8_t>>> append_pdfs) {
  if (auto fault = small_stack_fault()) return std::move(*fault);
  try {
    return run_stages(program, std::move(args), std::move(append_pdfs));
  } catch (const error::TooDeep&) {
    return error::CompileError{error::kTooDeepMessage, {}, error::ErrorCode::Render};
  } catch (const error::TooLarge& fault) {
    return error::CompileError{fault.message, {}, error::ErrorCode::Render};
  } catch (const error::Interrupted&) {
    return Interrupts::fault();
  }
}

error::Result<std::vector<uint8_t>, std::string> merge_appended(std::vector<uint8_t> pdf,
                                                                const std::vector<std::vector<uint8_t>>& extras,
                                                                std::string_view base_password) {
  if (extras.empty()) return pdf;
  std::vector<std::span<const uint8_t>> views(extras.begin(), extras.end());
  auto joined = append::append_pdfs(pdf, views, base_password);
  if (!joined.ok()) return joined.error().message();
  return std::move(joined.value());
}

}  // namespace zelvo::pipeline
