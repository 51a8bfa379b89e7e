#pragma once
// The page-breaking walker: cuts the laid-out body, one tall flow of
// fragments, into pages. Fragments are placed on the page in progress at a
// running cursor, keeping the spacing the layout left between them; forced
// breaks start new pages, and a fragment that does not fit moves to a new
// page or is split by its children (paragraphs by lines, with orphans and
// widows; tables repeat their header rows on every page they continue on).
// Fragments that the layout put side by side or on top of one another (a
// paragraph beside a float, the columns of a row, absolutely positioned
// boxes, negative margins) keep their layout offsets from each other while
// they share a page; columns longer than the page continue side by side from
// the top of the pages that follow. Text beside a float follows the text
// before it, not the float, and what was laid out below or above a float is
// kept off its pieces on the pages where both land. A box starting a page
// keeps its top border and padding there only when what it starts with fits
// below them. A relatively positioned box breaks and
// moves as it would without its offset, and keeps the offset on the page.
// A forced break inside a fragment is taken where it is written, and breaks
// before a first child or after a last child are taken once, before or after
// the fragments they begin or end. Footnote calls
// take the room of their notes at the foot of the page they land on, so that
// a line never takes the room its own note needs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "layout/fragment.hpp"
#include "paginate/page.hpp"

namespace zelvo::paginate::walk {

using layout::fragment::Fragment;

// A pass that would make more pages than this stops starting new ones and
// puts the rest of the flow on its last page (with one RegionOverflow lint).
// A safety net: every rule of the walker already guarantees progress.
inline constexpr size_t kMaxPages = 100'000;

// The notes called on a page.
struct NoteLoad {
  float carry = 0;    // note height spilled over from the page before
  float heights = 0;  // the heights of the notes called here
  size_t count = 0;   // how many notes are called here
};
// The room a page's notes take at its foot, and what spills onto the next page.
struct NoteRoom {
  float room = 0;
  float spill = 0;
};
using NoteRoomRule = NoteRoom (*)(const NoteLoad& load, float body_height);

inline constexpr uint32_t kNoSplitBox = UINT32_MAX;

// The part of a split box that one page holds: where its pieces lie there.
struct Extent {
  size_t first = 0;  // the first placement of the page inside the box
  float top = 0;     // highest top edge on the page
  float top_dy = 0;  // the offset of the placement that has it
  float bottom = 0;  // lowest bottom edge on the page
  float bottom_dy = 0;

  void merge(const Extent& other) {
    first = std::min(first, other.first);
    if (other.top < top || std::isnan(top)) {
      top = other.top;
      top_dy = other.top_dy;
    }
    if (other.bottom > bottom || std::isnan(bottom)) {
      bottom = other.bottom;
      bottom_dy = other.bottom_dy;
    }
  }
};

// Where the rows beside a table cell that spans them lie on one page.
struct RowsBeside {
  size_t page = 0;
  Extent extent;
};

// A box that was split and placed through its pieces: when it has a
// background or borders (`painted`), they are painted on every page it reaches.
struct SplitBox {
  const Fragment* source = nullptr;
  uint32_t parent = kNoSplitBox;  // the split box it lies in
  bool painted = false;
  // A cell spanning rows that were placed before it: it reaches over them
  // on every page they take, also where its own content has ended.
  std::vector<RowsBeside> rows_beside = {};
};

// The split fragments that what is placed now lies in: the innermost one
// with a structure role and the innermost box.
struct Within {
  uint32_t enclosure = kNoEnclosure;
  uint32_t box = kNoSplitBox;
};

// A fragment of the flow placed on a page: `source` moved down by `dy`, with
// the positioned boxes inside it that would reach beyond the body, whose foot
// is `foot`, moved back onto it (a NaN foot moves none). `lift` is how far
// relative offsets (its own and its ancestors') moved `source` from its place
// in the flow; a piece that they would carry wholly off the sheet is moved
// back onto the body too. A pass only records placements; its fragments are
// made once it is known to be the one that is kept.
struct Placed {
  const Fragment* source = nullptr;
  float dy = 0;
  float foot = std::numeric_limits<float>::quiet_NaN();
  bool repeated = false;  // a carried row repeated at the top of a page
  float lift = 0;
  // The innermost split fragment with a structure role that `source` is a
  // piece of: a position in the walker's `enclosures`.
  uint32_t enclosure = kNoEnclosure;
  // The innermost split box that `source` is a piece of: a position in the
  // walker's `split_boxes`.
  uint32_t box = kNoSplitBox;
};
using PagePlacements = std::vector<std::vector<Placed>>;

// The enclosures of one placed page: those its pieces lie in, with their
// ancestors, ordered by id; and the innermost one of each placement. Both are
// empty when no piece of the page lies in one. `table` holds the walker's
// enclosures, each one's id its position.
struct PageEnclosures {
  std::vector<Enclosure> enclosures;
  std::vector<uint32_t> placed;
};
std::vector<PageEnclosures> enclosures_by_page(const PagePlacements& pages, std::span<const Enclosure> table);

// The painted piece of a split box on one page, as a compact record: the
// rectangle its decoration covers there and the box it belongs to (a
// position in the walker's `split_boxes`), to be painted before the
// placement at position `before` of the page (the first piece of the box
// placed there). Its top border is kept on the box's first page only
// (`first`) and its bottom border on its last only (`last`). A piece that
// continues on the next page (`to_foot`) reaches down to the page's foot,
// wherever the page's notes leave that.
struct Piece {
  size_t before = 0;
  layout::fragment::Rect rect;
  uint32_t box = kNoSplitBox;
  bool first = false;
  bool last = false;
  bool to_foot = false;
};

// The pieces of one render: every page a split box reaches counts one, for
// the boxes that paint and the boxes around them. A render may make
// kMaxPieces of them plus kPiecesPerPage for each of its pages; past that it
// stops with `kTooManyPiecesMessage`: thousands of boxes stretched beside
// content that runs over many pages would otherwise paint millions.
inline constexpr size_t kMaxPieces = 100'000;
inline constexpr size_t kPiecesPerPage = 64;
inline constexpr const char* kTooManyPiecesMessage =
    "too many pieces of boxes split over pages (more than 100,000 and 64 for each page)";

// The pieces of every page. A box reaches the pages its own content lies on
// and, where the box around it goes on beside it (a cell in its row, a flex
// or grid item in its line), every page on which that box holds content
// level with it. `body_h`: the body height, which a last piece only passes
// when the box's content does. Throws error::TooLarge past the bound on
// pieces, and error::Interrupted once `interrupted` (asked every few
// thousand pieces, when given) answers true.
std::vector<std::vector<Piece>> pieces_by_page(const PagePlacements& pages, std::span<const SplitBox> boxes,
                                               float body_h, const std::function<bool()>* interrupted = nullptr);

// The fragment that paints `piece`: a copy of its box's background and
// borders alone, over the piece's rectangle. `boxes` as given to
// `pieces_by_page`, whose boxes must still hold their decoration.
layout::fragment::Fragment piece_fragment(const Piece& piece, std::span<const SplitBox> boxes);

// The room on the sheet above and below the body (px): a relatively offset
// box placed there still shows, beyond it nothing would.
struct SheetMargins {
  float above = 0;
  float below = 0;
};

// The fragments of placed pages as copies; the flow stays as it is.
std::vector<std::vector<Fragment>> copy_pages(const PagePlacements& pages, SheetMargins sheet = {});
// The fragments of placed pages, moved out of `flow`, the flow the walker
// placed them from, which the caller gives up: afterwards its fragments are
// valid but unspecified. Only repeated rows are copied.
std::vector<std::vector<Fragment>> take_pages(const PagePlacements& pages, std::span<Fragment> flow,
                                              SheetMargins sheet = {});

// The notes called in each fragment's subtree, for the fragments of a flow
// that call any; made once per flow and shared by every pass over it.
struct NoteCalls {
  std::unordered_map<size_t, float> heights;  // note height by marker id
  std::unordered_map<const Fragment*, NoteLoad> below;
};
NoteCalls count_calls(std::unordered_map<size_t, float> heights, std::span<const Fragment> flow);

// The forced page breaks of a flow, for the fragments whose subtree holds
// any; made once per flow and shared by every pass over it. A break before
// a first child is one before its parent, and a break after a last child one
// after its parent (markers, background images and out-of-flow boxes do not
// count as children here); the children of a paragraph take no forced breaks.
struct ForcedBreaks {
  static constexpr uint8_t kBefore = 1;  // before the fragment
  static constexpr uint8_t kAfter = 2;   // after the fragment
  static constexpr uint8_t kInside = 4;  // between two of its descendants
  std::unordered_map<const Fragment*, uint8_t> flags;
  uint8_t of(const Fragment& f) const;
};
ForcedBreaks find_forced_breaks(std::span<const Fragment> flow);

struct Walker {
  // Each page is its placements in order; never empty, the last page is the
  // page in progress.
  PagePlacements pages = PagePlacements(1);
  // A fragment of the flow (not a carried header row) has been placed on the
  // page in progress since it was started.
  bool placed = false;
  // Lowest bottom edge, in layout coordinates, of the flow placed on the
  // page in progress since its layout offset last changed; `cursor` is the
  // same edge on the page.
  float prev_bottom = 0;
  // Height kept free for footnotes at the foot of page i (0-based).
  std::function<float(size_t)> reserve;
  float body_h = 0;
  // Where the next fragment of the flow would start on the page in progress
  // (0 = top of the body).
  float cursor = 0;
  size_t max_pages = kMaxPages;
  bool page_limit_reached = false;
  // The page being filled: the last one, or an earlier one while a fragment
  // placed beside flow that ran over several pages is filled in there.
  size_t current = 0;
  // Footnotes: the notes each fragment calls (owned by the caller and kept
  // alive while the walker runs), the rule that turns a page's notes into
  // room at its foot, and the notes called on each page so far. Without notes
  // only `reserve` keeps room free.
  const NoteCalls* note_calls = nullptr;
  NoteRoomRule note_room = nullptr;
  std::vector<NoteLoad> note_loads = std::vector<NoteLoad>(1);
  // The fragments with a structure role that were split and placed through
  // their pieces, in the order they were split; an enclosure's id is its
  // position here.
  std::vector<Enclosure> enclosures;
  // The boxes that were split, in the order they were split; a box's id is
  // its position here.
  std::vector<SplitBox> split_boxes;

  Walker(float body_height, std::function<float(size_t)> reservation);
  // Sets the notes that calls bring, counted over the flow the walker will place.
  void use_calls(const NoteCalls& calls, NoteRoomRule rule);
  // Sets the forced breaks found over the flow the walker will place (owned
  // by the caller); without them each `place_one` finds those of its fragment.
  void use_breaks(const ForcedBreaks& breaks);

  // Places `f` on the page in progress, below what is there. `lift` is how far
  // relative offsets moved `f` from its place in the flow.
  void emit(const Fragment& f, bool repeated = false, float lift = 0);
  // Places `f`, or its pieces when it must be split. `carry` are the
  // fragments repeated at the top of every page this call starts.
  void place_one(const Fragment& f, std::span<const Fragment> carry, error::Diagnostics& diagnostics);

  // Internal steps, public for the footnote pass and tests.
  // The height left for the body of a page, with `calls` more notes called there.
  float available(size_t page_index, const NoteLoad& calls = {}) const;
  void start_page(std::span<const Fragment* const> carry, error::Diagnostics& diagnostics);

 private:
  NoteLoad calls_in(const Fragment& f) const;
  NoteLoad load_of(size_t page_index) const;
  void take_calls(const NoteLoad& calls);

  // Where a fragment of the flow whose layout top is `top` starts on the
  // page in progress, and whether it keeps an overlap with what is placed;
  // `below_float`: a float's piece on the page pushed it down.
  struct Placement {
    float top = 0;
    bool overlaps = false;
    bool below_float = false;
  };
  Placement place_at(float top) const;
  // The placement of `f` (whose relative offsets moved it by `lift`), or of
  // one line of a paragraph spanning `left` to `right` across the page:
  // `place_at`, then below the floats on the page it was laid out below.
  Placement placement_of(const Fragment& f, float lift) const;
  Placement line_placement(float left, float right, float layout_top, float height) const;

  // The piece of a float on one page: what the flow placed after the float
  // keeps clear of. The flow does not follow a float down (text beside it
  // follows the text before it), but what was laid out below a float stays
  // below its piece on every page where both land.
  struct FloatPiece {
    float left = 0, right = 0;  // across the page
    float top = 0, bottom = 0;  // on the page
    float layout_top = 0, layout_bottom = 0;  // the float's place in the flow
    size_t depth = 0;  // how many fragments around it were being split
  };
  std::vector<std::vector<FloatPiece>> floats;  // by page
  // How far down from `top` a fragment spanning `left` to `right`, `height`
  // tall, whose layout top is `layout_top`, goes on the page in progress so
  // that what of it was laid out below a float's bottom lies below its piece.
  float below_floats(float left, float right, float layout_top, float height, float top) const;
  // Whether a fragment whose layout top is `top`, inside `depth` fragments
  // being split, starts beside a float placed on the page in progress at the
  // same depth or deeper (the content of a box beside it follows that box).
  bool beside_float(float top, size_t depth) const;
  // Where the flow stood when a float was entered, and how many placements
  // each page from there on held.
  struct FloatMark {
    size_t page = 0;
    std::vector<size_t> sizes;
    float cursor = 0;
    float prev_bottom = 0;
    bool placed = false;
    size_t depth = 0;
  };
  FloatMark mark_float(size_t depth) const;
  // Records the pieces of the float `f`, placed since `mark`, and takes the
  // flow back to where it stood before it, or to the float's top when that
  // lies on a later page: what follows is placed beside the float, not below it.
  // `give_back`: false when a forced break after the float moved the flow on.
  void finish_float(const Fragment& f, float lift, const FloatMark& mark, bool give_back);
  // A float that moved on to a later page than the flow beside it: the flow
  // follows it there from its top on (`layout_top`, at `page_top` on `page`).
  struct FloatFloor {
    size_t page = 0;
    float layout_top = 0;
    float page_top = 0;
  };
  std::optional<FloatFloor> float_floor;
  // Moves the walker onto the float's page when a fragment whose layout top
  // is `top` lies at or below the top of a float that moved on.
  void follow_float_floor(float top);
  // Drops the kept top border and padding of a box starting the page when a
  // fragment `height` tall whose layout top is `top` does not fit below them.
  void drop_inset_unless_fits(float top, float height);
  // Moves the cursor below a fragment of the flow (or the lines of one)
  // placed at `placement`, whose top is `layout_top` in layout coordinates and
  // whose bottom edge is given on the page and in layout coordinates.
  void advance(const Placement& placement, float layout_top, float bottom_on_page, float layout_bottom);

  // Where the flow starts on a page: its first fragment's layout top and
  // its top on the page, and the layout bottom of the flow placed before the
  // page began. The gap between the two was dropped at the top of the page:
  // every layout y in it starts the page too.
  struct FlowStart {
    float layout_top = 0;
    float page_top = 0;
    float collapsed_from = 0;
  };
  std::vector<std::optional<FlowStart>> starts = std::vector<std::optional<FlowStart>>(1);

  // The walker's place in the flow, kept while a fragment is placed on
  // earlier pages.
  struct Resume {
    size_t page = 0;
    float cursor = 0;
    float prev_bottom = 0;
    bool placed = false;
  };
  // Moves the walker back to where a fragment starting at layout `top` lies
  // beside the flow already placed (on an earlier page, or at the top of the
  // page in progress above a dropped gap); what to return to, or nothing when
  // the fragment's layout offset from the flow places it.
  std::optional<Resume> rewind_to(float top);
  void resume(const Resume& saved);
  // Places an out-of-flow fragment at its layout offset from the flow, on the
  // page where that offset lands and kept inside its body, without moving the
  // flow; false when the fragment is taller than the room on the page.
  bool place_positioned(const Fragment& f, float lift, error::Diagnostics& diagnostics);
  void place_impl(const Fragment& root, std::vector<const Fragment*> carry, error::Diagnostics& diagnostics);
  // `keep_lines`: honour the paragraph's orphans and widows.
  void place_lines(const Fragment& paragraph, float lift, std::span<const Fragment* const> carry,
                   error::Diagnostics& diagnostics, bool keep_lines = true);

  const ForcedBreaks* breaks = nullptr;
  ForcedBreaks own_breaks;  // those of the fragment `place_one` places, without `breaks`
  // The relative offsets of the ancestors of the fragment being placed,
  // which rows carried onto a new page share.
  float inherited_lift = 0;
  // The split fragments around the fragments placed now, and those around
  // the carried rows repeated on the pages started now.
  Within enclosing;
  Within carry_enclosing;
  // What lies in `f`, split now: a new enclosure inside the current one when
  // `f` has a structure role, and a new split box when it is a box.
  Within enclose(const Fragment& f);
  // The layout top of the split box whose top edge starts the page in
  // progress, while nothing is placed on it: the box keeps its top border and
  // padding there, where the space above a fragment is otherwise dropped.
  std::optional<float> anchor;
  // The layout top of the outermost split box with a top border or padding
  // of which nothing is placed yet: should its first piece start a new page,
  // that page starts at this box's top edge.
  std::optional<float> unstarted;
  // Marks the page's flow as starting at the top edge of `f`, split now,
  // unless it lies `beside` flow placed before it.
  void hold_box_top(const Fragment& f, float lift, bool beside);
};

}  // namespace zelvo::paginate::walk
