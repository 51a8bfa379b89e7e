#pragma once
// The running header and footer of one render: each page's region template
// rendered, laid out at the content width, clipped to its band and stored
// in the page.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "layout/fragment.hpp"
#include "paginate/geometry.hpp"
#include "paginate/page.hpp"
#include "style/cascade.hpp"
#include "style/parser.hpp"
#include "template/compile.hpp"
#include "text/registry.hpp"

namespace zelvo::render {

// The last band laid out for each region, with the lints its layout gave:
// the pages of a render whose region renders to the same markup (a header
// without page numbers) share one layout instead of repeating it.
struct LaidOutBand {
  std::string name;
  std::string html;
  layout::fragment::Fragment fragment;
  std::vector<error::Lint> lints;
};
struct BandMemo {
  std::vector<LaidOutBand> last;  // one per region name at most
  std::optional<paginate::geometry::PageGeometry> geometry;  // the author sheet's, resolved once
};

// The per-render values every running-region render reads.
struct RegionContext {
  std::optional<int64_t> now;
  const template_::Program* program = nullptr;
  const template_::engine::Value* data = nullptr;  // the caller's data
  const style::cascade::Cascade* cascade = nullptr;
  const std::vector<style::parser::AtRule>* at_rules = nullptr;
  const text::registry::FontRegistry* registry = nullptr;
  // Template loop iterations and macro calls the whole call has spent; the
  // region renders of every page share the engine's budget through it.
  size_t* template_steps = nullptr;
  // Work shared by the region renders of this render's pages.
  std::shared_ptr<BandMemo> memo = std::make_shared<BandMemo>();
  // Asked while a region renders, as in the main template's render.
  const template_::engine::Checkpoint* checkpoint = nullptr;
};

struct PageInfo {
  uint32_t number = 1;
  uint32_t total = 1;
  bool is_first = true;
  bool is_last = true;
};

// Renders, parses, styles and lays out the region `name` ("__header__" or
// "__footer__") for one page; nothing when the program has no such region.
error::Result<std::optional<layout::fragment::Fragment>> render_region(const RegionContext& context,
                                                                       std::string_view name, const PageInfo& page,
                                                                       error::Diagnostics& diagnostics);
// Renders the region for `page`, clips it to its band and stores it there.
std::optional<error::CompileError> place_band(const RegionContext& context, paginate::Page& page,
                                              const PageInfo& info, std::string_view name,
                                              error::Diagnostics& diagnostics);
// Drops the direct children that start at or below the band's height, and
// in a region taller than its band the lines of text that reach out of it.
void clip_region(layout::fragment::Fragment& root, error::Diagnostics& diagnostics, float band_height);
void store_band(paginate::Page& page, std::string_view name, std::vector<layout::fragment::Fragment> fragments);

}  // namespace zelvo::render
