// The painting order of a page's fragment list, read back from the fill
// colours of the content stream: each box is filled in its own colour.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emit/fixtures.hpp"
#include "emit/page.hpp"

namespace zelvo::test {
namespace {

using layout::fragment::PaintKind;

// A filled box whose red channel names it.
Fragment named(uint8_t name, std::vector<Fragment> children = {}, PaintKind kind = PaintKind::Flow,
               bool positioned = false, std::optional<int32_t> z_index = std::nullopt) {
  Fragment f = box(0, 0, 10, 10, Rgba{name, 0, 0, 255});
  f.children = std::move(children);
  f.paint_kind = kind;
  f.positioned = positioned;
  f.z_index = z_index;
  return f;
}

Fragment positioned(uint8_t name, std::optional<int32_t> z_index, std::vector<Fragment> children = {}) {
  return named(name, std::move(children), PaintKind::Flow, true, z_index);
}

// The names of the boxes in the order they are filled.
std::vector<int> fill_order(const std::vector<Fragment>& list) {
  emit::page::PaintContext context;
  context.page_height = 100;
  emit::pdf::Content content;
  emit::page::paint_fragments(content, list, context, nullptr, false);
  std::vector<int> names;
  std::istringstream lines(content.data);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3 || line.compare(line.size() - 3, 3, " rg") != 0) continue;
    names.push_back(int(std::stof(line) * 255 + 0.5f));
  }
  return names;
}

TEST(PaintOrder, LayersOfOneStackingLevel) {
  // 1 holds a float (2) with a positioned box (3) inside and a block (4);
  // 5 stacks below 0, 7 at 1 and 6 at 2, given in another order.
  std::vector<Fragment> list;
  list.push_back(named(1, {named(2, {positioned(3, std::nullopt)}, PaintKind::Float), named(4)}));
  list.push_back(positioned(6, 2));
  list.push_back(positioned(5, -1));
  list.push_back(positioned(7, 1));
  EXPECT_EQ(fill_order(list), (std::vector<int>{5, 1, 4, 2, 3, 7, 6}));
}

TEST(PaintOrder, BoxesPaintedWholeAndStackingContexts) {
  std::vector<Fragment> list;
  // A stacking context at 0 keeps its own positioned boxes (12 below its
  // flow, 13 above it); a positioned box without z-index (14) hands its
  // positioned descendant (15) to the level around it, after itself.
  list.push_back(positioned(10, 0, {named(11), positioned(12, -3), positioned(13, std::nullopt)}));
  list.push_back(positioned(14, std::nullopt, {positioned(15, std::nullopt), named(16)}));
  // An inline-block and a flex item are painted whole after the flow's
  // backgrounds (17) and the floats (20); a flex item with a z-index stacks.
  list.push_back(named(18, {named(19)}, PaintKind::Atomic));
  list.push_back(named(17));
  list.push_back(named(21, {}, PaintKind::Item, false, 5));
  list.push_back(named(22, {named(23)}, PaintKind::Item));
  list.push_back(named(20, {}, PaintKind::Float));
  EXPECT_EQ(fill_order(list), (std::vector<int>{17, 20, 18, 19, 22, 23, 10, 12, 11, 13, 14, 16, 15, 21}));
}

TEST(PaintOrder, PiecesOfASplitFloatPaintAsFloats) {
  // 31 is the flow of a float placed on the page without the float; 41 is
  // the flow of a float (40) placed whole.
  std::vector<Fragment> list;
  list.push_back(named(30));
  list.push_back(named(31, {}, PaintKind::InFloat));
  list.push_back(named(32));
  list.push_back(named(40, {named(41, {}, PaintKind::InFloat)}, PaintKind::Float));
  list.push_back(named(42));
  EXPECT_EQ(fill_order(list), (std::vector<int>{30, 32, 42, 31, 40, 41}));
}

TEST(PaintOrder, DeepNestingOfLayers) {
  // Floats inside floats, thousands deep: painted without deep recursion.
  Fragment f = named(1);
  for (int i = 0; i < 20000; ++i) {
    Fragment outer = named(uint8_t(i % 2 ? 2 : 3), {}, i % 3 ? PaintKind::Float : PaintKind::Flow, i % 5 == 0);
    outer.children.push_back(std::move(f));
    f = std::move(outer);
  }
  std::vector<Fragment> list;
  list.push_back(std::move(f));
  EXPECT_EQ(fill_order(list).size(), 20001u);
}

}  // namespace
}  // namespace zelvo::test
