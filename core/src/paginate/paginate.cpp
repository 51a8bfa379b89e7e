#include "paginate/paginate.hpp"

#include <utility>

namespace zelvo::paginate {

namespace {

using footnotes::PageFragments;
using layout::fragment::Fragment;

bool same_reservations(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

PageSide side_of(uint32_t number) {
  if (number == 1) return PageSide::First;
  return number % 2 == 0 ? PageSide::Even : PageSide::Odd;
}

}  // namespace

std::vector<Page> paginate_with_footnotes(const Fragment& root, const geometry::PageGeometry& geometry,
                                          const std::vector<footnotes::Note>& notes,
                                          error::Diagnostics& diagnostics) {
  const float body_h = geometry.body_height();
  const std::span<const Fragment> flow(root.children);

  // Every pass raises the same walker lints again; only the final pass's
  // lints are kept.
  error::Diagnostics pass_lints;
  PageFragments pages = footnotes::walk_pass(flow, {}, pass_lints, body_h);
  std::vector<float> reservations = footnotes::measure_reservation(pages, notes, body_h);
  bool settled = false;
  for (int pass = 1; pass < kMaxPasses && !settled; ++pass) {
    pass_lints = error::Diagnostics{};
    pages = footnotes::walk_pass(flow, reservations, pass_lints, body_h);
    std::vector<float> measured = footnotes::measure_reservation(pages, notes, body_h);
    settled = same_reservations(measured, reservations);
    reservations = std::move(measured);
  }
  for (const auto& lint : pass_lints.lints()) diagnostics.push(lint);
  if (!settled)
    diagnostics.push(error::Lint{"footnote/body layout did not converge within the iteration cap", error::Span{},
                                 error::LintCode::FootnoteConvergence});

  footnotes::Assembly assembly = footnotes::assemble(std::move(pages), notes, body_h);
  auto& bands = assembly.bands;
  auto& bodies = assembly.pages;
  if (bodies.size() >= 2 && bodies.back().empty() && bands.back().fragments.empty()) {
    bodies.pop_back();
    bands.pop_back();
  }

  std::vector<Page> result;
  result.reserve(bodies.size());
  const float body_top = geometry.margin_top + geometry.header_height;
  const float band_base = geometry.height - geometry.margin_bottom - geometry.footer_height;
  for (size_t i = 0; i < bodies.size(); ++i) {
    Page page;
    page.body = std::move(bodies[i]);
    for (Fragment& f : page.body) f.translate(geometry.margin_left, body_top);
    page.footnotes = std::move(bands[i].fragments);
    const float band_top = band_base - bands[i].height;
    for (Fragment& f : page.footnotes) f.translate(geometry.margin_left, band_top);
    page.geometry = geometry;
    page.number = static_cast<uint32_t>(i + 1);
    page.side = static_cast<uint8_t>(side_of(page.number));
    result.push_back(std::move(page));
  }
  return result;
}

}  // namespace zelvo::paginate
