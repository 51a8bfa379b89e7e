/*
 * Tests take_region, which cuts the first named t: region out of a template and returns its inner
 * text together with the rest of the source, and replace_code, which swaps t: page elements that
 * are empty or self-closing for template expressions.
 */
#include <gtest/gtest.h>

#include "template/regions.hpp"

using namespace zelvo::template_::regions;

TEST(Regions, TakeRegion) {
  struct Case {
    const char* source;
    const char* rest;
    const char* region;  // nullptr: none
  } cases[] = {
      {"a<t:running-header class=\"x\">H {{ y }}</t:running-header>b", "ab", "H {{ y }}"},
      {"a<t:running-header>no close", "a<t:running-header>no close", nullptr},
      {"a<t:running-header", "a<t:running-header", nullptr},
      {"<t:running-header>1</t:running-header>-<t:running-header>2</t:running-header>",
       "-<t:running-header>2</t:running-header>", "1"},
      // Only the first opening tag is tried.
      {"<t:running-header x<t:running-header>2</t:running-header>", "", "2"},
      {"<t:running-header-x>s</t:running-header>", "", "s"},
      {"plain", "plain", nullptr},
  };
  for (const auto& c : cases) {
    Taken taken = take_region(c.source, "running-header");
    EXPECT_EQ(taken.rest, c.rest) << c.source;
    if (c.region) {
      ASSERT_TRUE(taken.region.has_value()) << c.source;
      EXPECT_EQ(*taken.region, c.region);
    } else {
      EXPECT_FALSE(taken.region.has_value()) << c.source;
    }
  }
  // Unclosed first occurrence: no region even though a later one closes.
  Taken later = take_region("<t:running-footer>x <t:running-footer>y</t:running-footer-no>", "running-footer");
  EXPECT_FALSE(later.region.has_value());
}

TEST(Regions, ReplaceCode) {
  // pages is replaced before page. The page-master case below shows that page also matches longer
  // names beginning with it.
  auto both = [](std::string text) {
    text = replace_code(text, "pages", "{{ page.total }}");
    return replace_code(text, "page", "{{ page.number }}");
  };
  struct Case {
    const char* region;
    const char* expected;
  } cases[] = {
      {"<t:page></t:page>/<t:pages></t:pages>", "{{ page.number }}/{{ page.total }}"},
      {"<t:page/> of <t:pages />", "{{ page.number }} of {{ page.total }}"},
      {"<t:page class=\"n\" />", "{{ page.number }}"},
      {"<t:page>1</t:page>", "<t:page>1</t:page>"},
      {"<t:page-master/>", "{{ page.number }}"},
      {"no elements <b>here</b>", "no elements <b>here</b>"},
      {"<t:page", "<t:page"},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.region), c.expected) << c.region;
}
