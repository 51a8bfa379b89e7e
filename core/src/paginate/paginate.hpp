#pragma once
// Pagination of the laid-out body into pages with footnote bands.
#include <functional>
#include <vector>

#include "error.hpp"
#include "layout/fragment.hpp"
#include "paginate/footnotes.hpp"
#include "paginate/page.hpp"

namespace zelvo::paginate {

// At most this many walker passes run before the pages of the last one are
// kept as they are (with a FootnoteConvergence lint); their bands still hold
// only what fits below the body, the rest moving on to later pages.
inline constexpr int kMaxPasses = 5;

// Breaks the children of `root` into pages of `geometry` (band heights set),
// with the notes called on each page in a band at its foot. Header and
// footer lists are left empty. Problems become lints; the only failures are
// the bound on the pieces of split boxes (error::TooLarge) and a stop that
// `interrupted`, when given, asks for while they are made
// (error::Interrupted). The fragments of `root` move onto the pages.
std::vector<Page> paginate_with_footnotes(layout::fragment::Fragment root,
                                          const geometry::PageGeometry& geometry,
                                          const std::vector<footnotes::Note>& notes, error::Diagnostics& diagnostics,
                                          const std::function<bool()>& interrupted = {});

}  // namespace zelvo::paginate
