/*
 * Tests desugar, which rewrites {% switch %} blocks into a {% set %} of a numbered hidden variable
 * followed by an if/elif/else chain, and leaves all other text byte for byte. The numbers come
 * from one counter in source order, so a nested switch takes the next number before a later
 * sibling does. Faults come back as TemplateSyntax errors with an empty span, and the first fault
 * in source order is the one reported.
 */
#include <gtest/gtest.h>

#include "template/switch.hpp"

using namespace zelvo;
using template_::switch_::desugar;

TEST(Switch, RewritesBlocks) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      // Untouched text and tags, byte for byte.
      {"a {% if x %}b{% endif %} {{ y }} {# c #}", "a {% if x %}b{% endif %} {{ y }} {# c #}"},
      {"{% if x %}", "{% if x %}"},
      {"tail {% no close", "tail {% no close"},
      // Two values and a default; white space before the first case dropped.
      {"{% switch k %}\n  {% case 1, 2 %}one{% default %}other{% endswitch %}",
       "{% set __zpdf_switch_0 = k %}{% if __zpdf_switch_0 == 1 or __zpdf_switch_0 == 2 %}one"
       "{% else %}other{% endif %}"},
      {"{% switch k %}{% default %}d{% endswitch %}", "{% set __zpdf_switch_0 = k %}{% if true %}d{% endif %}"},
      {"{% switch k %}{% endswitch %}!", "{% set __zpdf_switch_0 = k %}!"},
      {"{% switch a %}{% case 1 %}x{% case 2 %}y{% endswitch %}",
       "{% set __zpdf_switch_0 = a %}{% if __zpdf_switch_0 == 1 %}x{% elif __zpdf_switch_0 == 2 %}y{% endif %}"},
      // Numbering: nested gets 1, the next top-level one 2.
      {"{% switch a %}{% case 1 %}{% switch b %}{% case 2 %}i{% endswitch %}{% endswitch %}"
       "{% switch c %}{% case 3 %}j{% endswitch %}",
       "{% set __zpdf_switch_0 = a %}{% if __zpdf_switch_0 == 1 %}{% set __zpdf_switch_1 = b %}"
       "{% if __zpdf_switch_1 == 2 %}i{% endif %}{% endif %}{% set __zpdf_switch_2 = c %}"
       "{% if __zpdf_switch_2 == 3 %}j{% endif %}"},
      // Dash trims: case trail, closing lead, switch lead.
      {"x  {%- switch k %}{% case 1 -%}  body  {%- endswitch %}",
       "x{% set __zpdf_switch_0 = k %}{% if __zpdf_switch_0 == 1 %}body{% endif %}"},
      // An endswitch trail dash trims what follows the block.
      {"{% switch k %}{% case 1 %}b{% endswitch -%}  \n after",
       "{% set __zpdf_switch_0 = k %}{% if __zpdf_switch_0 == 1 %}b{% endif %}after"},
      // Values split outside brackets and quotes only.
      {"{% switch k %}{% case f(1, 2), [3, 4] %}x{% endswitch %}",
       "{% set __zpdf_switch_0 = k %}{% if __zpdf_switch_0 == f(1, 2) or __zpdf_switch_0 == [3, 4] %}x{% endif %}"},
      {"{% switch k %}{% case \"a,b\", 'c\\',d', {'e': 1, 'f': 2} %}x{% endswitch %}",
       "{% set __zpdf_switch_0 = k %}{% if __zpdf_switch_0 == \"a,b\" or __zpdf_switch_0 == 'c\\',d' or "
       "__zpdf_switch_0 == {'e': 1, 'f': 2} %}x{% endif %}"},
      // A dash against the keyword's end makes it another tag.
      {"{% endswitch-%}", "{% endswitch-%}"},
  };
  for (const auto& c : cases) {
    auto result = desugar(c.source);
    ASSERT_TRUE(result.ok()) << c.source << ": " << result.error().message;
    EXPECT_EQ(result.value(), c.expected) << c.source;
  }
}

TEST(Switch, Faults) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"{% switch k %}{% default %}a{% case 1 %}b{% endswitch %}", "{% case %} after {% default %}"},
      {"{% switch k %}{% default %}a{% default %}b{% endswitch %}", "multiple {% default %} in {% switch %}"},
      {"{% switch k %}text{% case 1 %}b{% endswitch %}", "text before first {% case %} in {% switch %}"},
      {"{% switch k %}{% case 1 %}b", "unterminated {% switch %}"},
      {"a {% case 1 %} b", "{% case %} outside of {% switch %}"},
      {"{% default %}", "{% default %} outside of {% switch %}"},
      {"{%- endswitch %}", "{% endswitch %} without {% switch %}"},
      // The first fault found wins.
      {"{% switch k %}x{% default %}{% default %}{% endswitch %}", "text before first {% case %} in {% switch %}"},
      {"{% switch a %}{% case 1 %}{% switch b %}t{% case 2 %}{% endswitch %}{% default %}{% case 3 %}{% endswitch %}",
       "text before first {% case %} in {% switch %}"},
  };
  for (const auto& c : cases) {
    auto result = desugar(c.source);
    ASSERT_FALSE(result.ok()) << c.source;
    EXPECT_EQ(result.error().message, c.message) << c.source;
    EXPECT_EQ(result.error().code, error::ErrorCode::TemplateSyntax);
    EXPECT_EQ(result.error().span, error::Span{});
  }
}

// 100,000 open switches must fail with a depth error rather than exhaust the stack through
// recursion.
TEST(Switch, DeepNestingIsRefusedNotRecursed) {
  std::string source;
  for (int i = 0; i < 100000; ++i) source += "{% switch x %}{% case 1 %}";
  auto result = desugar(source);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "{% switch %} nested too deeply");
}

TEST(Switch, ManyTrimmedSwitchesStayLinear) {
  // Each leading-dash switch trims the output before it; that must not
  // rescan everything produced so far.
  std::string source;
  for (int i = 0; i < 20000; ++i) source += "text \u3000 {%- switch x %}{% case 1 %}a{% endswitch %}";
  auto result = desugar(source);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().find("text{% set __zpdf_switch_0 = x %}"), 0u);
}
