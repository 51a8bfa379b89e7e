#pragma once
// Footnote bands: how much room the notes called on each page need at its
// foot, and the bands that carry them. One walker pass over the body with a
// given reservation per page is `walk_pass`; `paginate_with_footnotes`
// (paginate/paginate.hpp) runs passes until the reservations settle.
#include <cstddef>
#include <span>
#include <vector>

#include "error.hpp"
#include "layout/fragment.hpp"
#include "paginate/walk.hpp"

namespace zelvo::paginate::footnotes {

using layout::fragment::Fragment;

// One laid-out footnote.
struct Note {
  std::vector<Fragment> lines;  // its text fragments in reading order, one per run of each line
  size_t index = 0;             // source index, the marker id its call carries in the body
  float height = 0;             // sum of the heights of `lines`
};

// The band of one page, in band coordinates (origin at the band's top left).
struct FootnoteBand {
  std::vector<Fragment> fragments;  // the separator rule, then the note lines
  float height = 0;                 // 0 for a band without notes
};

// Pages of one pass, each its fragments in placement order.
using PageFragments = std::vector<std::vector<Fragment>>;

inline constexpr float kSeparatorTop = 4.0f;
inline constexpr float kFirstLineTop = 9.0f;  // also the band's height beyond its lines
inline constexpr float kGapBetweenNotes = 4.0f;
// The separator rule spans this share of the content width.
inline constexpr float kSeparatorShare = 1.0f / 3.0f;

// The marker ids and note heights of `notes`, counted over `flow`.
walk::NoteCalls count_note_calls(std::span<const Fragment> flow, std::span<const Note> notes);

// One walker pass over `fragments` in order; the reservation of a page past
// the end of `reservations` is 0. The calls of `notes` take the room of their
// notes on the page they land on as they are placed, beyond the reservations.
PageFragments walk_pass(std::span<const Fragment> fragments, const std::vector<float>& reservations,
                        error::Diagnostics& diagnostics, float body_height, std::span<const Note> notes = {});
// The same pass as placements of `fragments`, with the calls counted over
// them and, when given, their forced breaks; `enclosures` and `split_boxes`,
// when given, receive the pass's split fragments that the placements lie in.
walk::PagePlacements place_pass(std::span<const Fragment> fragments, const std::vector<float>& reservations,
                                error::Diagnostics& diagnostics, float body_height, const walk::NoteCalls& calls,
                                const walk::ForcedBreaks* breaks = nullptr,
                                std::vector<Enclosure>* enclosures = nullptr,
                                std::vector<walk::SplitBox>* split_boxes = nullptr);

// The room that the notes called on a page (with what the page before
// spilled) take at its foot, and what they spill onto the next page.
walk::NoteRoom room_for_notes(const walk::NoteLoad& load, float body_height);

// The height kept free at the foot of each page for the notes called on it;
// notes that do not fit spill over into the next page's reservation.
std::vector<float> measure_reservation(const PageFragments& pages, const std::vector<Note>& notes, float body_height);
// The same for placed pages, whose calls are in `calls`.
std::vector<float> measure_reservation(const walk::PagePlacements& pages, const std::vector<Note>& notes,
                                       float body_height, const walk::NoteCalls& calls);
// The positions in `notes` of the notes called on each placed page, in
// document order.
std::vector<std::vector<size_t>> notes_called(const walk::PagePlacements& pages, const std::vector<Note>& notes,
                                              const walk::NoteCalls& calls);

struct Assembly {
  std::vector<FootnoteBand> bands;  // one per page
  PageFragments pages;
};

// Fills one band per page with the lines of the notes called on it, in the
// room left below the page's body content; lines that do not fit wait for the
// next page. Lines still waiting after the last page go onto further pages
// that carry only a band, so no note is lost. The separator rule above the
// notes spans a third of `content_width`.
Assembly assemble(PageFragments pages, const std::vector<Note>& notes, float body_height, float content_width);
// The same with the notes called on each page known (`notes_called`).
Assembly assemble(PageFragments pages, const std::vector<std::vector<size_t>>& called, const std::vector<Note>& notes,
                  float body_height, float content_width);

// Appends copies of every text fragment of the tree, in pre-order.
void flatten_lines(const Fragment& fragment, std::vector<Fragment>& out);

}  // namespace zelvo::paginate::footnotes
