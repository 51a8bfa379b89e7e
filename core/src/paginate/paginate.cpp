#include "paginate/paginate.hpp"

#include <utility>

#include "numeric.hpp"

namespace zelvo::paginate {

namespace {

using footnotes::PageFragments;
using layout::fragment::Fragment;

// Raises every reservation to what the pages of the last pass need; tells
// whether any had to grow. Reservations never shrink between passes, so the
// loop cannot swing back and forth between two layouts.
bool grow_reservations(std::vector<float>& reservations, const std::vector<float>& measured) {
  if (reservations.size() < measured.size()) reservations.resize(measured.size(), 0.0f);
  bool grew = false;
  for (size_t i = 0; i < measured.size(); ++i) {
    if (measured[i] > reservations[i]) {
      reservations[i] = measured[i];
      grew = true;
    }
  }
  return grew;
}

// Puts the painted pieces of the page's split boxes into its list (the
// fragment of each piece, in `painted`, moves there), each before the content
// it is painted under; `placed`, the enclosure of each fragment when the page
// has any, gives a piece that of the fragment after it.
// Afterwards `pieces[k].before + k` is the position of piece k in the list.
void insert_pieces(std::vector<Fragment>& page, const std::vector<walk::Piece>& pieces,
                   std::vector<Fragment>& painted, std::vector<uint32_t>* placed) {
  if (pieces.empty()) return;
  std::vector<Fragment> merged;
  merged.reserve(page.size() + pieces.size());
  std::vector<uint32_t> merged_enclosures;
  const bool enclosed = placed && !placed->empty();
  size_t next = 0;
  for (size_t i = 0; i <= page.size(); ++i) {
    while (next < pieces.size() && pieces[next].before == i) {
      if (enclosed) merged_enclosures.push_back(i < placed->size() ? (*placed)[i] : kNoEnclosure);
      merged.push_back(std::move(painted[next]));
      ++next;
    }
    if (i == page.size()) break;
    if (enclosed) merged_enclosures.push_back((*placed)[i]);
    merged.push_back(std::move(page[i]));
  }
  page = std::move(merged);
  if (enclosed) *placed = std::move(merged_enclosures);
}

PageSide side_of(uint32_t number) {
  if (number == 1) return PageSide::First;
  return number % 2 == 0 ? PageSide::Even : PageSide::Odd;
}

}  // namespace

std::vector<Page> paginate_with_footnotes(Fragment root, const geometry::PageGeometry& geometry,
                                          const std::vector<footnotes::Note>& notes,
                                          error::Diagnostics& diagnostics,
                                          const std::function<bool()>& interrupted) {
  const float body_h = geometry.body_height();
  const std::span<const Fragment> flow(root.children);
  // Which fragments call notes does not change between passes.
  const walk::NoteCalls calls = footnotes::count_note_calls(flow, notes);
  const walk::ForcedBreaks breaks = walk::find_forced_breaks(flow);

  // Every pass raises the same walker lints again; only the final pass's
  // lints are kept. A pass is final when every page has the room its notes
  // need; the first pass reserves nothing, so a body whose pages need no
  // room for notes is walked once.
  // Passes place fragments without making them; the pages of the pass that
  // is kept are then moved out of the body, which is not needed again.
  error::Diagnostics pass_lints;
  walk::PagePlacements placements;
  std::vector<Enclosure> enclosures;
  std::vector<walk::SplitBox> split_boxes;
  std::vector<float> reservations;
  bool settled = false;
  for (int pass = 0; pass < kMaxPasses && !settled; ++pass) {
    pass_lints = error::Diagnostics{};
    placements = footnotes::place_pass(flow, reservations, pass_lints, body_h, calls, &breaks, &enclosures, &split_boxes);
    settled = !grow_reservations(reservations, footnotes::measure_reservation(placements, notes, body_h, calls));
  }
  for (const auto& lint : pass_lints.lints()) diagnostics.push(lint);
  if (!settled)
    diagnostics.push(error::Lint{"footnote/body layout did not converge within the iteration cap", error::Span{},
                                 error::LintCode::FootnoteConvergence});

  // Unsettled or not, a band only takes the room below its page's body: notes
  // that do not fit move on to the next page.
  const std::vector<std::vector<size_t>> called = footnotes::notes_called(placements, notes, calls);
  std::vector<walk::PageEnclosures> page_enclosures = walk::enclosures_by_page(placements, enclosures);
  std::vector<std::vector<walk::Piece>> pieces = walk::pieces_by_page(placements, split_boxes, body_h, &interrupted);
  const walk::SheetMargins sheet{geometry.margin_top + geometry.header_height,
                                 geometry.margin_bottom + geometry.footer_height};
  // Made while the split boxes still hold their decorations, before the
  // pages take the fragments of the body.
  std::vector<std::vector<Fragment>> painted(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    painted[i].reserve(pieces[i].size());
    for (const walk::Piece& piece : pieces[i]) painted[i].push_back(walk::piece_fragment(piece, split_boxes));
  }
  PageFragments pages = walk::take_pages(placements, root.children, sheet);
  placements.clear();
  for (size_t i = 0; i < pages.size() && i < pieces.size(); ++i) {
    auto* placed = i < page_enclosures.size() ? &page_enclosures[i].placed : nullptr;
    insert_pieces(pages[i], pieces[i], painted[i], placed);
  }
  footnotes::Assembly assembly = footnotes::assemble(std::move(pages), called, notes, body_h, geometry.content_width());
  auto& bands = assembly.bands;
  auto& bodies = assembly.pages;
  // Pieces of boxes that go on reach down to the foot of the page's body,
  // above its notes.
  for (size_t i = 0; i < bodies.size() && i < pieces.size(); ++i) {
    const float foot = bands[i].fragments.empty() ? body_h : body_h - bands[i].height;
    for (size_t k = 0; k < pieces[i].size(); ++k) {
      if (!pieces[i][k].to_foot) continue;
      auto& rect = bodies[i][pieces[i][k].before + k].rect;
      rect.height = numeric::max_ignore_nan(rect.height, foot - rect.y);
    }
  }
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
    if (i < page_enclosures.size()) {
      page.enclosures = std::move(page_enclosures[i].enclosures);
      page.body_enclosures = std::move(page_enclosures[i].placed);
    }
    result.push_back(std::move(page));
  }
  return result;
}

}  // namespace zelvo::paginate
