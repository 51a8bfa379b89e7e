/*
 * Tests the template compile step, which pulls running header and footer regions out of a source,
 * and the render call, which runs one named template of a compiled program with JSON data and an
 * optional current time. Each local helper records a gtest failure when the result's success
 * differs from what it expects. In that case it returns an empty fault or an empty string, so the
 * test keeps running. The tests cover region extraction, fault codes and positions, compile
 * options, switch blocks, escaping, and the per-thread now value set by NowGuard.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "template/compile.hpp"
#include "template/functions.hpp"
#include "template/markup.hpp"

using namespace zelvo;
using nlohmann::ordered_json;
using template_::engine::Value;

namespace {

// Callers pass only literal, well-formed JSON, which is turned into an engine Value.
Value data(const char* json) { return Value::from_json(ordered_json::parse(json)).value(); }

template_::Program compiled(std::string_view source, options::CompileOptions options = {}) {
  auto result = template_::compile(source, options);
  EXPECT_TRUE(result.ok()) << source << ": " << (result.ok() ? "" : result.error().message);
  return std::move(result).value().program;
}

error::CompileError compile_fault(std::string_view source, options::CompileOptions options = {}) {
  auto result = template_::compile(source, options);
  EXPECT_FALSE(result.ok()) << source;
  // On an unexpected success this returns a default CompileError, so the caller's field checks
  // fail without reading an error that is not there.
  return result.ok() ? error::CompileError{} : std::move(result).error();
}

// name picks which template of the program runs: __main__ by default, or __header__ and __footer__
// for the extracted regions.
std::string rendered(const template_::Program& program, const char* json = "{}",
                     std::optional<int64_t> now = std::nullopt, std::string_view name = "__main__") {
  auto html = template_::render(program, name, data(json), now);
  EXPECT_TRUE(html.ok()) << (html.ok() ? "" : html.error().message);
  return html.ok() ? html.value() : "";
}

error::CompileError render_fault(const template_::Program& program, const char* json = "{}",
                                 std::optional<int64_t> now = std::nullopt) {
  auto html = template_::render(program, "__main__", data(json), now);
  EXPECT_FALSE(html.ok());
  return html.ok() ? error::CompileError{} : html.error();
}

}  // namespace

TEST(Compile, RunningRegions) {
  auto none = compiled("<p>{{ x }}</p>");
  EXPECT_FALSE(none.has_header);
  EXPECT_FALSE(none.has_footer);
  EXPECT_FALSE(none.env.has_template("__header__"));
  EXPECT_FALSE(none.env.has_template("__footer__"));

  // Only the first running-header and the first running-footer are extracted. The later header
  // stays in the main body as literal markup.
  auto both = compiled(
      "<t:running-header>Page <t:page/> of <t:pages/></t:running-header>"
      "<t:running-footer><t:pages></t:pages>|{{ data.who }}</t:running-footer>body"
      "<t:running-header>second</t:running-header>");
  EXPECT_TRUE(both.has_header);
  EXPECT_TRUE(both.has_footer);
  // The region templates read page fields from the data. Number 2 and total 3 give "Page 2 of 3",
  // and data.who is escaped in the footer.
  const char* page = R"({"page": {"number": 2, "total": 3, "is_first": false, "is_last": false}, "data": {"who": "<me>"}})";
  EXPECT_EQ(rendered(both, page, {}, "__header__"), "Page 2 of 3");
  EXPECT_EQ(rendered(both, page, {}, "__footer__"), "3|&lt;me&gt;");
  // The second header stays in the main template and becomes an element.
  const std::string main = rendered(both);
  EXPECT_EQ(main, "body<t:running-header>second</t:running-header>");
  auto nodes = template_::markup::parse(main);
  ASSERT_TRUE(nodes.ok());
  ASSERT_EQ(nodes.value().size(), 2u);
  // Parsing the main output again shows the leftover header as a RunningHeader element after the
  // body text node.
  EXPECT_EQ(nodes.value()[1].as_element().tag.t_kind(), node::TKind::RunningHeader);
}

TEST(Compile, FaultsAndTheirPositions) {
  // A header fault comes before footer and main faults.
  auto first = compile_fault(
      "{% if %}<t:running-footer>{{ }</t:running-footer><t:running-header>{% for %}</t:running-header>");
  EXPECT_EQ(first.code, error::ErrorCode::TemplateSyntax);
  EXPECT_NE(first.message.find("(in __header__:1)"), std::string::npos) << first.message;

  // The header fills lines 1 to 3; a fault on the caller's line 6 is line 4.
  auto moved = compile_fault("<t:running-header>\nH\n</t:running-header>\n\n\n{% endfor %}\n");
  EXPECT_EQ(moved.code, error::ErrorCode::TemplateSyntax);
  EXPECT_EQ(moved.span.line, 4u);
  EXPECT_EQ(moved.span.col, 0u);
  EXPECT_NE(moved.message.find("(in __main__:4)"), std::string::npos) << moved.message;
  EXPECT_EQ(moved.span.byte_offset, 6u);  // the offending token

  // Switch faults are returned unchanged.
  auto switched = compile_fault("{% case 1 %}");
  EXPECT_EQ(switched.message, "{% case %} outside of {% switch %}");
  EXPECT_EQ(switched.span, error::Span{});

  // Partial faults name the partial.
  options::CompileOptions with_partial;
  // Partials are compiled even when nothing uses them. The main source x never includes bad, yet
  // bad's syntax fault is reported under the partial's name.
  with_partial.partials = {{"bad", "{{ 1 + }}"}, {"good", "ok"}};
  auto partial = compile_fault("x", with_partial);
  EXPECT_EQ(partial.code, error::ErrorCode::TemplateSyntax);
  EXPECT_NE(partial.message.find("(in bad:1)"), std::string::npos) << partial.message;
}

TEST(Compile, RenderFaultCodes) {
  // Every source compiles cleanly and fails only at render. A missing template, now() without a
  // time, an extra now argument and a bad number argument all map to ErrorCode::Render; recursion
  // maps to IncludeDepthExceeded.
  struct Case {
    const char* source;
    error::ErrorCode code;
    const char* message_start;
  } cases[] = {
      {"{{ missing }}", error::ErrorCode::UndefinedValue, "undefined value"},
      {"{{ 1 | nosuch }}", error::ErrorCode::UnknownFilter, "unknown filter"},
      {"{{ nosuch() }}", error::ErrorCode::UnknownFilter, "unknown function"},
      {"{% macro m() %}{{ m() }}{% endmacro %}{{ m() }}", error::ErrorCode::IncludeDepthExceeded,
       "invalid operation: recursion limit exceeded"},
      {"{% include 'recursion' %}", error::ErrorCode::Render, "template not found"},
      {"{{ now() }}", error::ErrorCode::Render, "invalid operation: now() requires RenderOptions.now"},
      {"{{ now(1) }}", error::ErrorCode::Render, "too many arguments"},
      {"{{ 1 | number(70000) }}", error::ErrorCode::Render, "invalid operation"},
  };
  for (const auto& c : cases) {
    auto program = compiled(c.source);
    auto fault = render_fault(program);
    EXPECT_EQ(fault.code, c.code) << c.source << ": " << fault.message;
    // rfind(prefix, 0) == 0 checks that the message begins with the expected text, whatever detail
    // follows.
    EXPECT_EQ(fault.message.rfind(c.message_start, 0), 0u) << c.source << ": " << fault.message;
    EXPECT_EQ(fault.span.line, 1u) << c.source;
  }
}

TEST(Compile, Options) {
  // max_include_depth becomes the engine's nesting_limit. 0 gives 64, 1000 is capped to 500, and
  // 10 passes through unchanged.
  const auto limit = [](uint32_t depth) {
    options::CompileOptions options;
    options.max_include_depth = depth;
    return compiled("x", options).env.options().nesting_limit;
  };
  EXPECT_EQ(limit(0), 64u);
  EXPECT_EQ(limit(1000), 500u);
  EXPECT_EQ(limit(10), 10u);

  options::CompileOptions lenient;
  // With missing_policy set to 1, an undefined name prints as empty text instead of faulting.
  lenient.missing_policy = 1;
  EXPECT_EQ(rendered(compiled("[{{ missing }}]", lenient)), "[]");

  options::CompileOptions partials;
  partials.partials = {{"row", "<td>{{ v }}</td>"}, {"macros", "{% macro b(t) %}<b>{{ t }}</b>{% endmacro %}"}};
  // Partials are registered by name, so include and import both find them. The included row sees
  // the loop variable v, and its output is escaped.
  auto program = compiled("{% import 'macros' as m %}{% for v in items %}{% include 'row' %}{% endfor %}{{ m.b('x') }}",
                          partials);
  EXPECT_EQ(rendered(program, R"({"items": [1, "<"]})"), "<td>1</td><td>&lt;</td><b>x</b>");
}

TEST(Compile, SwitchAndWhitespace) {
  // Case values split on commas outside quotes: 'a', 'b' matches either value, while "c,d" is one
  // string. The indentation before each case does not reach the output, and each branch yields its
  // text and one newline.
  auto program = compiled(
      "{% switch kind %}\n"
      "  {% case 'a', 'b' %}AB\n"
      "  {% case \"c,d\" %}CD\n"
      "  {% default %}other\n"
      "{% endswitch %}\n");
  EXPECT_EQ(rendered(program, R"({"kind": "b"})"), "AB\n");
  EXPECT_EQ(rendered(program, R"({"kind": "c,d"})"), "CD\n");
  EXPECT_EQ(rendered(program, R"({"kind": "c"})"), "other\n");
  // Autoescaping also writes the single quote and the slash as hex entities. The safe filter skips
  // escaping altogether.
  EXPECT_EQ(rendered(compiled("<i>{{ s }}</i>"), R"({"s": "<a href='/x'>&\""})"),
            "<i>&lt;a href=&#x27;&#x2f;x&#x27;&gt;&amp;&quot;</i>");
  EXPECT_EQ(rendered(compiled("{{ s | safe }}"), R"({"s": "<b>"})"), "<b>");
}

TEST(Compile, NowIsPerThreadAndCleared) {
  // now() prints the epoch seconds passed to render, and the date filter formats them as a day:
  // 86400 is one day after 1970-01-01.
  auto program = compiled("{{ now() }}|{{ now() | date }}");
  EXPECT_EQ(rendered(program, "{}", 86400), "86400|1970-01-02");
  // NOW is set only while a render runs. Once render returns, whether it succeeded or faulted, NOW
  // is empty again.
  EXPECT_FALSE(template_::functions::NOW.has_value());

  auto failing = compiled("{{ now() }}{{ missing }}");
  render_fault(failing, "{}", 5);
  EXPECT_FALSE(template_::functions::NOW.has_value());

  std::string other;
  // A render on another thread sees its own time. Afterwards, a render on this thread with no time
  // gets a Render fault, so no time carried over from the worker.
  std::thread worker([&] { other = rendered(program, "{}", 0); });
  worker.join();
  EXPECT_EQ(other, "0|1970-01-01");
  EXPECT_EQ(render_fault(program).code, error::ErrorCode::Render);

  {
    // NowGuard sets NOW when it is constructed and clears it when it is destroyed. This also
    // happens when an exception unwinds through its scope, as both blocks here show.
    template_::functions::NowGuard guard(7);
    EXPECT_EQ(template_::functions::NOW, 7);
    try {
      throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
  }
  try {
    template_::functions::NowGuard guard(9);
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(template_::functions::NOW.has_value());
}

TEST(Compile, ConcurrentRendersSeeTheirOwnTime) {
  auto program = compiled("{{ now() | datetime }}|{{ n | ordinal }}");
  std::vector<std::thread> workers;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Thread t renders 200 times with now = t days plus i seconds; for example t 2 and i 75 expect
    // 1970-01-03 00:01:15. A failed render, any other prefix, or a NOW still set after the loop
    // counts as a mismatch.
    workers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const int64_t now = int64_t{t} * 86400 + i;
        auto html = template_::render(program, "__main__", data(("{\"n\": " + std::to_string(i) + "}").c_str()), now);
        char expected[64];
        std::snprintf(expected, sizeof expected, "1970-01-0%d 00:0%d:%02d|", t + 1, i / 60, i % 60);
        if (!html.ok() || html.value().rfind(expected, 0) != 0) ++mismatches[t];
      }
      if (template_::functions::NOW.has_value()) ++mismatches[t];
    });
  }
  for (auto& worker : workers) worker.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
