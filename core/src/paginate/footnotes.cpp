#include "paginate/footnotes.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <utility>

#include "numeric.hpp"
#include "paginate/walk.hpp"

namespace zelvo::paginate::footnotes {

namespace {

// Note position by source index; the first note wins when two share one.
std::unordered_map<size_t, size_t> notes_by_index(const std::vector<Note>& notes) {
  std::unordered_map<size_t, size_t> found;
  for (size_t i = 0; i < notes.size(); ++i) found.emplace(notes[i].index, i);
  return found;
}

// The notes of the marker ids `ids` in id order; ids without a note are
// skipped.
std::vector<size_t> notes_of_ids(std::vector<size_t> ids, const std::unordered_map<size_t, size_t>& by_index) {
  std::sort(ids.begin(), ids.end());
  std::vector<size_t> called;
  for (size_t id : ids) {
    auto it = by_index.find(id);
    if (it != by_index.end()) called.push_back(it->second);
  }
  return called;
}

// The notes called on one page, in document order (marker ids are source
// indices, while fragments can come in another order: a positioned box is
// laid out after its siblings); a call made twice counts twice, calls
// without a note are skipped.
std::vector<size_t> notes_on_page(const std::vector<Fragment>& page,
                                  const std::unordered_map<size_t, size_t>& by_index) {
  std::vector<size_t> ids;
  for (const Fragment& f : page) layout::fragment::collect_marker_indices(f, ids);
  return notes_of_ids(std::move(ids), by_index);
}

// The marker ids in the subtree of `root`, skipping the subtrees that call
// no note.
void collect_called_ids(const Fragment& root, const walk::NoteCalls& calls, std::vector<size_t>& ids) {
  if (!calls.below.contains(&root)) return;
  std::vector<const Fragment*> stack{&root};
  while (!stack.empty()) {
    const Fragment* f = stack.back();
    stack.pop_back();
    ids.insert(ids.end(), f->markers.begin(), f->markers.end());
    for (const Fragment& c : f->children)
      if (calls.below.contains(&c)) stack.push_back(&c);
  }
}

std::vector<size_t> notes_on_placed_page(const std::vector<walk::Placed>& page,
                                         const std::unordered_map<size_t, size_t>& by_index,
                                         const walk::NoteCalls& calls) {
  std::vector<size_t> ids;
  for (const walk::Placed& placed : page) collect_called_ids(*placed.source, calls, ids);
  return notes_of_ids(std::move(ids), by_index);
}

// The room kept at the foot of each page for the notes called there, with
// spill carried to the next page.
template <class CalledOn>
std::vector<float> reservations_for(size_t page_count, CalledOn called_on, const std::vector<Note>& notes,
                                    float body_height) {
  std::vector<float> reservations;
  reservations.reserve(page_count);
  float carry = 0;
  for (size_t p = 0; p < page_count; ++p) {
    walk::NoteLoad load{carry, 0, 0};
    for (size_t note : called_on(p)) {
      load.heights += notes[note].height;
      ++load.count;
    }
    const walk::NoteRoom room = room_for_notes(load, body_height);
    reservations.push_back(room.room);
    carry = room.spill;
  }
  return reservations;
}

// One line of a note: consecutive fragments with the same top edge (the
// runs of one line all carry the line box).
struct NoteLine {
  std::vector<Fragment> fragments;
  float height = 0;
};

void append_lines(const Note& note, std::deque<NoteLine>& pending) {
  const auto& lines = note.lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 0 || lines[i].rect.y != lines[i - 1].rect.y)
      pending.push_back(NoteLine{{}, lines[i].rect.height});
    pending.back().fragments.push_back(lines[i]);
  }
}

Fragment separator_rule(float content_width) {
  Fragment rule;
  const float width = content_width * kSeparatorShare;
  rule.rect = {0, kSeparatorTop, std::isfinite(width) && width > 0 ? width : 0.0f, 1.0f};
  layout::fragment::Decoration decoration;
  decoration.background = layout::value::Rgba{0, 0, 0, 255};
  rule.content = decoration;
  return rule;
}

// The bottom edge of the lowest fragment of a page (0 for an empty page),
// in body coordinates.
float content_bottom(const std::vector<Fragment>& page) {
  float bottom = 0;
  std::vector<const Fragment*> work;
  for (const Fragment& f : page) work.push_back(&f);
  while (!work.empty()) {
    const Fragment* f = work.back();
    work.pop_back();
    bottom = numeric::max_ignore_nan(bottom, f->rect.y + f->rect.height);
    for (const Fragment& c : f->children) work.push_back(&c);
  }
  return bottom;
}

// Takes lines from the front of `pending` while their heights stay within
// `cap`. A page without body content takes at least one line, so that every
// line finds a page.
FootnoteBand fill_band(std::deque<NoteLine>& pending, float cap, bool empty_page, float content_width) {
  FootnoteBand band;
  if (pending.empty()) return band;
  float used = 0;
  bool first = true;
  std::vector<Fragment> fragments;
  while (!pending.empty()) {
    NoteLine& line = pending.front();
    if (!(used + line.height <= cap) && !(first && empty_page)) break;
    const float y = kFirstLineTop + used;
    for (Fragment& f : line.fragments) {
      f.translate(0, y - f.rect.y);
      fragments.push_back(std::move(f));
    }
    used += line.height;
    first = false;
    pending.pop_front();
  }
  if (first) return band;  // no room on this page: every line waits
  band.fragments.reserve(fragments.size() + 1);
  band.fragments.push_back(separator_rule(content_width));
  for (Fragment& f : fragments) band.fragments.push_back(std::move(f));
  band.height = used + kFirstLineTop;
  return band;
}

}  // namespace

walk::NoteRoom room_for_notes(const walk::NoteLoad& load, float body_height) {
  // The notes' heights first, then the gaps between them.
  float extent = load.heights;
  if (load.count > 1) extent += kGapBetweenNotes * static_cast<float>(load.count - 1);
  const float needed = load.carry + extent;
  if (!(needed > 0)) return {0, 0};
  if (needed + kFirstLineTop <= body_height) return {needed + kFirstLineTop, 0};
  return {body_height, needed - std::max(0.0f, body_height - kFirstLineTop)};
}

walk::NoteCalls count_note_calls(std::span<const Fragment> flow, std::span<const Note> notes) {
  std::unordered_map<size_t, float> heights;
  for (const Note& note : notes) heights.emplace(note.index, note.height);
  return walk::count_calls(std::move(heights), flow);
}

walk::PagePlacements place_pass(std::span<const Fragment> fragments, const std::vector<float>& reservations,
                                error::Diagnostics& diagnostics, float body_height, const walk::NoteCalls& calls,
                                const walk::ForcedBreaks* breaks, std::vector<Enclosure>* enclosures,
                                std::vector<walk::SplitBox>* split_boxes) {
  walk::Walker walker(body_height, [&reservations](size_t page) {
    return page < reservations.size() ? reservations[page] : 0.0f;
  });
  walker.use_calls(calls, room_for_notes);
  if (breaks) walker.use_breaks(*breaks);
  for (const Fragment& f : fragments) walker.place_one(f, {}, diagnostics);
  if (enclosures) *enclosures = std::move(walker.enclosures);
  if (split_boxes) *split_boxes = std::move(walker.split_boxes);
  return std::move(walker.pages);
}

PageFragments walk_pass(std::span<const Fragment> fragments, const std::vector<float>& reservations,
                        error::Diagnostics& diagnostics, float body_height, std::span<const Note> notes) {
  const walk::NoteCalls calls = count_note_calls(fragments, notes);
  const walk::ForcedBreaks breaks = walk::find_forced_breaks(fragments);
  return walk::copy_pages(place_pass(fragments, reservations, diagnostics, body_height, calls, &breaks));
}

std::vector<float> measure_reservation(const PageFragments& pages, const std::vector<Note>& notes, float body_height) {
  const auto by_index = notes_by_index(notes);
  return reservations_for(
      pages.size(), [&](size_t p) { return notes_on_page(pages[p], by_index); }, notes, body_height);
}

std::vector<float> measure_reservation(const walk::PagePlacements& pages, const std::vector<Note>& notes,
                                       float body_height, const walk::NoteCalls& calls) {
  const auto by_index = notes_by_index(notes);
  return reservations_for(
      pages.size(), [&](size_t p) { return notes_on_placed_page(pages[p], by_index, calls); }, notes, body_height);
}

std::vector<std::vector<size_t>> notes_called(const walk::PagePlacements& pages, const std::vector<Note>& notes,
                                              const walk::NoteCalls& calls) {
  const auto by_index = notes_by_index(notes);
  std::vector<std::vector<size_t>> called;
  called.reserve(pages.size());
  for (const auto& page : pages) called.push_back(notes_on_placed_page(page, by_index, calls));
  return called;
}

Assembly assemble(PageFragments pages, const std::vector<Note>& notes, float body_height, float content_width) {
  const auto by_index = notes_by_index(notes);
  std::vector<std::vector<size_t>> called;
  called.reserve(pages.size());
  for (const auto& page : pages) called.push_back(notes_on_page(page, by_index));
  return assemble(std::move(pages), called, notes, body_height, content_width);
}

Assembly assemble(PageFragments pages, const std::vector<std::vector<size_t>>& called, const std::vector<Note>& notes,
                  float body_height, float content_width) {
  Assembly result;
  std::deque<NoteLine> pending;
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto& page = pages[p];
    if (p < called.size())
      for (size_t note : called[p]) append_lines(notes[note], pending);
    // The band takes only the room below the page's body, so that it never
    // covers body content, whatever the walker reserved.
    const float cap = body_height - content_bottom(page) - kFirstLineTop;
    result.bands.push_back(fill_band(pending, cap, page.empty(), content_width));
  }
  // A page without body content takes at least one line, so this ends.
  const float cap = std::max(0.0f, body_height - kFirstLineTop);
  while (!pending.empty()) {
    pages.emplace_back();
    result.bands.push_back(fill_band(pending, cap, true, content_width));
  }
  result.pages = std::move(pages);
  return result;
}

void flatten_lines(const Fragment& fragment, std::vector<Fragment>& out) {
  std::vector<const Fragment*> work{&fragment};
  while (!work.empty()) {
    const Fragment* f = work.back();
    work.pop_back();
    if (f->text()) out.push_back(*f);
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) work.push_back(&*it);
  }
}

}  // namespace zelvo::paginate::footnotes
