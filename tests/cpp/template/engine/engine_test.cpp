/*
 * Tests the template engine through its Environment. Templates are added by name and compiled at
 * once, then rendered with a Value root built from JSON; Options set escaping, the undefined
 * policy, whitespace control, and the nesting, size and step limits. The local render helpers turn
 * a compile failure into "COMPILE " plus the message and a render failure into "FAULT " plus the
 * message, so most cases compare a single string. The cases cover output forms, escaping,
 * whitespace, fault kinds and positions, include/import/extends, registered callbacks, depth, size
 * and work caps, the checkpoint callback, and concurrent renders from one environment.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "template/engine/engine.hpp"

namespace {

using namespace zelvo::template_::engine;
using Json = nlohmann::ordered_json;

// If the JSON cannot be converted, this records a test failure and returns a default Value so the
// test can go on.
Value data(const char* json) {
  auto v = Value::from_json(Json::parse(json));
  EXPECT_TRUE(v.ok());
  return v.ok() ? v.value() : Value();
}

// autoescape is a callback on the template name. This helper gives every name the same answer.
Options options(bool escape = true, UndefinedPolicy policy = UndefinedPolicy::Strict) {
  Options o;
  o.undefined = policy;
  o.autoescape = [escape](std::string_view) { return escape; };
  return o;
}

// Renders one template named "t"; faults come back as their message.
std::string render(Environment& env, std::string_view source, const char* json = "{}") {
  // add_template returns an optional Fault that is empty on success. Each call replaces any
  // template already named t in env.
  if (auto f = env.add_template("t", source)) return "COMPILE " + f->message();
  auto r = env.render("t", data(json));
  return r.ok() ? r.value() : "FAULT " + r.fault().message();
}

// Every call builds a fresh Environment, so templates and registrations never carry over between
// cases.
std::string render(std::string_view source, const char* json = "{}", Options o = options()) {
  Environment env(std::move(o));
  return render(env, source, json);
}

// ---------------------------------------------------------------------------
// Differential table: outputs of the reference implementation.

struct OracleCase {
  const char* source;
  const char* json;
  // When true, the case runs with both trim_blocks and lstrip_blocks on. Escaping is off for every
  // row of the table.
  bool trim_and_lstrip;
  const char* expected;
};

// The included file supplies the rows, each with a source, a JSON root, the whitespace flag and
// the expected text.
const OracleCase kOracle[] = {
#include "oracle_cases.inc"
};

TEST(TemplateEngine, MatchesReferenceOutputs) {
  for (const OracleCase& c : kOracle) {
    SCOPED_TRACE(c.source);
    Options o = options(false);
    o.trim_blocks = o.lstrip_blocks = c.trim_and_lstrip;
    EXPECT_EQ(render(c.source, c.json, o), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Printing and escaping

TEST(TemplateEngine, PrintsValuesInItsOwnForm) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ none }}|{{ true }}|{{ false }}", "none|true|false"},
      {"{{ 2.0 }}|{{ 1e20 }}|{{ 0.1 }}|{{ 1/3 }}|{{ 3 * 1.0 }}", "2.0|1e+20|0.1|0.3333333333333333|3.0"},
      {"{{ [1, 'a', none, [true]] }}", "[1, \"a\", none, [true]]"},
      {"{{ {'k': 'v', 'n': 1.5} }}", "{\"k\": \"v\", \"n\": 1.5}"},
      {"{{ 18446744073709551615 }}|{{ -9223372036854775807 - 1 }}", "18446744073709551615|-9223372036854775808"},
  };
  // Floats always print with a fraction or an exponent (2.0, 3.0, 1e+20). Lists and maps print in
  // a JSON-like form that uses none, and integers cover the full unsigned and signed 64-bit
  // ranges.
  for (const auto& c : cases) EXPECT_EQ(render(c.source, "{}", options(false)), c.expected) << c.source;
}

// Escaping turns & < > " ' / into entities. Safe text is not escaped again; this includes macro,
// caller, set-block and filter-block output. A plain string joined to a safe one is still escaped.
TEST(TemplateEngine, EscapesPrintedValues) {
  const char* json = R"({"s": "<a href=\"x\">&'/", "n": 3})";
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ s }}", "&lt;a href=&quot;x&quot;&gt;&amp;&#x27;&#x2f;"},
      {"{{ s|safe }}", "<a href=\"x\">&'/"},
      {"{{ s|e|e }}", "&lt;a href=&quot;x&quot;&gt;&amp;&#x27;&#x2f;"},
      {"{{ s|safe|escape }}", "<a href=\"x\">&'/"},
      {"{{ n }} {{ [s] }}", "3 [&quot;&lt;a href=\\&quot;x\\&quot;&gt;&amp;&#x27;&#x2f;&quot;]"},
      {"<p>{{ '<b>'|safe ~ '<i>' }}</p>", "<p><b>&lt;i&gt;</p>"},
      {"{{ '<b>%s</b>'|safe|format('<x>') }}", "<b>&lt;x&gt;</b>"},
      {"{% macro m(x) %}<b>{{ x }}</b>{% endmacro %}{{ m('<') }}", "<b>&lt;</b>"},
      {"{% macro m() %}<u>{{ caller() }}</u>{% endmacro %}{% call m() %}<i>{{ '&' }}</i>{% endcall %}",
       "<u><i>&amp;</i></u>"},
      {"{% set x %}<b>{{ '<' }}</b>{% endset %}{{ x }}", "<b>&lt;</b>"},
      {"{% filter upper %}<b>{{ '<' }}</b>{% endfilter %}", "<B>&LT;</B>"},
      {"{% autoescape false %}{{ s }}{% endautoescape %}", "<a href=\"x\">&'/"},
      {"{{ ['<a>', '<b>'|safe]|join('/') }}", "&lt;a&gt;&#x2f;<b>"},
      {"{{ {'<': 1}|tojson }}", "{\"\\u003c\": 1}"},
      {"<a{{ {'title': s}|xmlattr }}>", "<a title=\"&lt;a href=&quot;x&quot;&gt;&amp;&#x27;&#x2f;\">"},
      {"{{ '<b>'|safe|replace('b', '<i>') }}", "<&lt;i&gt;>"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.source, json), c.expected) << c.source;
}

TEST(TemplateEngine, AutoescapeIsDecidedPerTemplateName) {
  Options o;
  // Escaping is decided by each template's own name, so b.txt prints raw even when a.html, which
  // escapes, includes it.
  o.autoescape = [](std::string_view name) { return name.ends_with(".html"); };
  Environment env(o);
  ASSERT_FALSE(env.add_template("a.html", "{{ x }}|{% include 'b.txt' %}"));
  ASSERT_FALSE(env.add_template("b.txt", "{{ x }}"));
  auto r = env.render("a.html", data(R"({"x": "<"})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "&lt;|<");
  // Unset: every template escapes.
  EXPECT_EQ(render("{{ '<' }}", "{}", Options{}), "&lt;");
}

// ---------------------------------------------------------------------------
// Whitespace

TEST(TemplateEngine, WhitespaceControl) {
  // ws turns on both trim_blocks and lstrip_blocks. The newline after a block tag is dropped, and
  // spaces before a block tag on its line are stripped; a + inside the tag cancels either one.
  Options ws = options(false);
  ws.trim_blocks = ws.lstrip_blocks = true;
  struct Case {
    const char* source;
    bool trim;
    const char* expected;
  } cases[] = {
      {"x\n", false, "x"},
      {"x\n\n", false, "x\n"},
      {"{% if true %}\nA\n{% endif %}\n", false, "\nA\n"},
      {"{% if true %}\nA\n{% endif %}\n", true, "A\n"},
      {"  {% if true %}A{% endif %}", true, "A"},
      {"  {%+ if true %}A{% endif %}", true, "  A"},
      {"{% if true +%}\nA{% endif %}", true, "\nA"},
      {"a  {{- 'b' -}}  c", false, "abc"},
      {"a \n {#- x -#} \n c", false, "ac"},
      {"{% raw %} {{ x }} {% endraw %}", false, " {{ x }} "},
  };
  // Without keep_trailing_newline, one final newline of the template is dropped: "x" plus a
  // newline renders as x, and two newlines render as x plus one.
  for (const auto& c : cases) EXPECT_EQ(render(c.source, "{}", c.trim ? ws : options(false)), c.expected) << c.source;
  // Text is handled by length: NUL bytes pass through.
  std::string with_nul("a\0b{{ 'c' }}", 12);
  EXPECT_EQ(render(with_nul, "{}", options(false)), std::string("a\0bc", 4));
  Options keep = options(false);
  keep.keep_trailing_newline = true;
  EXPECT_EQ(render("x\n", "{}", keep), "x\n");
}

// ---------------------------------------------------------------------------
// Faults: kind, message, line and byte offset

struct FaultCase {
  const char* source;
  const char* json;
  FaultKind kind;
  const char* message;
  uint32_t line;
  // This is the byte position of the token the fault points at. For {{ 1 + }} it is 7, where the
  // closing braces begin.
  uint32_t offset;
};

// Compile faults are checked as they come. A template that compiles is rendered and must fail
// there, so one table can hold both kinds. Every fault must name template t.
void expect_fault(const FaultCase& c, Options o = options()) {
  SCOPED_TRACE(c.source);
  Environment env(std::move(o));
  std::optional<Fault> fault = env.add_template("t", c.source);
  if (!fault) {
    auto r = env.render("t", data(c.json));
    ASSERT_FALSE(r.ok()) << r.value();
    fault = r.fault();
  }
  EXPECT_EQ(fault->kind, c.kind);
  EXPECT_EQ(fault->message(), c.message);
  EXPECT_EQ(fault->template_name, "t");
  EXPECT_EQ(fault->line, c.line);
  EXPECT_EQ(fault->byte_offset, c.offset);
}

TEST(TemplateEngine, SyntaxFaults) {
  // Offsets point at the token at fault: 3 in {{ 'abc }} is the opening quote, and 0 in "{{ x" is
  // the unclosed tag. An unexpected end of template points just past the last byte, at 14.
  const FaultCase cases[] = {
      {"{{ 1 + }}", "{}", FaultKind::Syntax, "syntax error: unexpected end of print statement (in t:1)", 1, 7},
      {"a\n{% if x %}\nb", "{}", FaultKind::Syntax,
       "syntax error: unexpected end of template, expected 'elif' or 'else' or 'endif' (in t:3)", 3, 14},
      {"\n\n{% frobnicate %}", "{}", FaultKind::Syntax, "syntax error: unknown tag 'frobnicate' (in t:3)", 3, 5},
      {"{{ 'abc }}", "{}", FaultKind::Syntax, "syntax error: unterminated string (in t:1)", 1, 3},
      {"x {# open", "{}", FaultKind::Syntax, "syntax error: missing end of comment tag (in t:1)", 1, 2},
      {"{{ x", "{}", FaultKind::Syntax, "syntax error: unclosed variable tag (in t:1)", 1, 0},
      {"{% for x in y %}{% endif %}", "{}", FaultKind::Syntax,
       "syntax error: unknown tag 'endif' (in t:1)", 1, 19},
      {"{{ a $ b }}", "{}", FaultKind::Syntax, "syntax error: unexpected character '$' (in t:1)", 1, 5},
      {"{{ f(a=1, 2) }}", "{}", FaultKind::Syntax,
       "syntax error: positional argument after keyword argument (in t:1)", 1, 10},
      {"{{ 99999999999999999999 }}", "{}", FaultKind::Syntax, "syntax error: integer literal too large (in t:1)", 1, 3},
      {"{{ '\\xZZ' }}", "{}", FaultKind::Syntax, "syntax error: bad string escape (in t:1)", 1, 4},
  };
  for (const auto& c : cases) expect_fault(c);
}

TEST(TemplateEngine, RenderFaults) {
  const FaultCase cases[] = {
      {"a\n{{ missing }}", "{}", FaultKind::UndefinedValue, "undefined value (in t:2)", 2, 5},
      {"{{ x|nope }}", R"({"x": 1})", FaultKind::UnknownFilter, "unknown filter: nope (in t:1)", 1, 5},
      {"{{ x is nope }}", R"({"x": 1})", FaultKind::UnknownTest, "unknown test: nope (in t:1)", 1, 8},
      {"{{ nope(1) }}", "{}", FaultKind::UnknownFunction, "unknown function: nope (in t:1)", 1, 3},
      {"{{ 'a'.nope() }}", "{}", FaultKind::UnknownMethod, "unknown method: string has no method named nope (in t:1)", 1,
       3},
      {"{{ 1 // 0 }}", "{}", FaultKind::InvalidOperation, "invalid operation: division by zero (in t:1)", 1, 3},
      {"{{ 5 % 0 }}", "{}", FaultKind::InvalidOperation, "invalid operation: modulo by zero (in t:1)", 1, 3},
      {"{{ 1 / 0.0 }}", "{}", FaultKind::InvalidOperation, "invalid operation: division by zero (in t:1)", 1, 3},
      {"{{ 9223372036854775807 * 4 }}", "{}", FaultKind::InvalidOperation, "invalid operation: integer overflow (in t:1)",
       1, 3},
      {"{{ 2 ** 70 }}", "{}", FaultKind::InvalidOperation, "invalid operation: integer overflow (in t:1)", 1, 3},
      {"{{ 1 + 'a' }}", "{}", FaultKind::InvalidOperation,
       "invalid operation: unsupported operand types for +: integer and string (in t:1)", 1, 3},
      {"{{ 1 < 'a' }}", "{}", FaultKind::InvalidOperation, "invalid operation: cannot compare integer with string (in t:1)",
       1, 7},
      {"{% for a, b in [[1, 2, 3]] %}{% endfor %}", "{}", FaultKind::CannotUnpack,
       "cannot unpack: expected 2 items, got 3 (in t:1)", 1, 7},
      {"{% include 'other' %}", "{}", FaultKind::TemplateNotFound, "template not found: other (in t:1)", 1, 11},
      {"{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", "{}", FaultKind::TooManyArguments,
       "too many arguments: macro 'm' takes 1 arguments (in t:1)", 1, 33},
      {"{{ range(1, 2, 3, 4) }}", "{}", FaultKind::TooManyArguments, "too many arguments (in t:1)", 1, 3},
      {"{{ 'x'|upper(1) }}", "{}", FaultKind::TooManyArguments, "too many arguments (in t:1)", 1, 7},
      {"{{ 'x'|replace('a') }}", "{}", FaultKind::MissingArgument,
       "missing argument: replace needs the old and new text (in t:1)", 1, 7},
      {"{% set x = 1 %}{% set x.y = 2 %}", "{}", FaultKind::InvalidOperation,
       "invalid operation: cannot assign attribute on non-namespace object (in t:1)", 1, 22},
      {"{% for i in 5 %}{% endfor %}", "{}", FaultKind::InvalidOperation, "invalid operation: integer is not iterable (in t:1)",
       1, 12},
      {"{% extends 'base' %}{% block b %}{% endblock %}", "{}", FaultKind::TemplateNotFound,
       "template not found: base (in t:1)", 1, 3},
  };
  for (const auto& c : cases) expect_fault(c);
}

TEST(TemplateEngine, FaultMessageWithoutTemplate) {
  Environment env(options());
  // Rendering a name that was never added still faults. With no template involved, the message has
  // no "(in name:line)" suffix.
  auto r = env.render("missing", Value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fault().kind, FaultKind::TemplateNotFound);
  EXPECT_EQ(r.fault().message(), "template not found: missing");
  // Fault::make without a detail gives a kind's default message. RecursionLimit reads as an
  // invalid operation.
  EXPECT_EQ(Fault::make(FaultKind::RecursionLimit).message(), "invalid operation: recursion limit exceeded");
  EXPECT_EQ(Fault::make(FaultKind::ImpossibleOperation).message(), "impossible operation");
}

TEST(TemplateEngine, FaultsNameTheTemplateWhoseCodeFailed) {
  Environment env(options());
  ASSERT_FALSE(env.add_template("part", "ok\n{{ 1 // 0 }}"));
  ASSERT_FALSE(env.add_template("lib", "{% macro m(x) %}\n\n{{ x.missing.deeper }}{% endmacro %}"));
  // Unknown names are only reported when the expression runs.
  EXPECT_EQ(render(env, "{% if false %}{{ x|no_such_filter }}{{ no_such_fn() }}{{ 1 is no_such_test }}{% endif %}ok"), "ok");
  // env is reused, so each source replaces t while part and lib stay. The fault names the template
  // whose code failed, not t.
  auto check = [&](const char* source, const char* name, uint32_t line, uint32_t offset, const char* message) {
    SCOPED_TRACE(source);
    ASSERT_FALSE(env.add_template("t", source));
    auto r = env.render("t", data(R"({"v": {}})"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fault().template_name, name);
    EXPECT_EQ(r.fault().line, line);
    EXPECT_EQ(r.fault().byte_offset, offset);
    EXPECT_EQ(r.fault().message(), message);
  };
  check("{% include 'part' %}", "part", 2, 6, "invalid operation: division by zero (in part:2)");
  check("{% from 'lib' import m %}\n{{ m(v) }}", "lib", 3, 21, "undefined value (in lib:3)");
}

TEST(TemplateEngine, CallerFramesCountTowardsTheNestingLimit) {
  Options o = options();
  o.nesting_limit = 3;
  Environment env(o);
  // m → caller → m → caller: four frames.
  const char* nested = "{% macro m() %}{{ caller() }}{% endmacro %}"
                       "{% call m() %}{% call m() %}x{% endcall %}{% endcall %}";
  EXPECT_EQ(render(env, nested), "FAULT invalid operation: recursion limit exceeded (in t:1)");
  // Raising the limit to the four frames lets the nested call finish and print x.
  o.nesting_limit = 4;
  Environment roomy(o);
  EXPECT_EQ(render(roomy, nested), "x");
}

// ---------------------------------------------------------------------------
// Undefined policies

TEST(TemplateEngine, UndefinedPolicies) {
  // Each source runs under both policies, with y an empty map. Strict faults on any use of an
  // undefined name except defined tests, the default filters and equality. Lenient prints it as
  // empty, iterates and tests it as empty, and gives length 0, but still faults in arithmetic.
  struct Case {
    const char* source;
    const char* strict;
    const char* lenient;
  } cases[] = {
      {"[{{ x }}]", "FAULT undefined value (in t:1)", "[]"},
      {"{% for i in x %}a{% else %}e{% endfor %}", "FAULT undefined value (in t:1)", "e"},
      {"{% if x %}a{% else %}b{% endif %}", "FAULT undefined value (in t:1)", "b"},
      {"{{ x.y }}", "FAULT undefined value (in t:1)", ""},
      {"{{ x + 1 }}", "FAULT undefined value (in t:1)", "FAULT undefined value (in t:1)"},
      {"{{ x|upper }}", "FAULT undefined value (in t:1)", ""},
      {"{{ x is defined }}{{ x is undefined }}", "falsetrue", "falsetrue"},
      {"{{ x|default('d') }}{{ x|d('e') }}", "de", "de"},
      {"{{ x == 1 }}{{ x != 1 }}", "falsetrue", "falsetrue"},
      {"{{ y.missing is defined }}{{ y['missing']|default('m') }}", "falsem", "falsem"},
      {"{{ 'a' if x is defined else 'b' }}", "b", "b"},
      {"{{ 'a' ~ x }}", "FAULT undefined value (in t:1)", "a"},
      {"{{ x|length }}", "FAULT undefined value (in t:1)", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.source, R"({"y": {}})", options(true, UndefinedPolicy::Strict)), c.strict) << c.source;
    EXPECT_EQ(render(c.source, R"({"y": {}})", options(true, UndefinedPolicy::Lenient)), c.lenient) << c.source;
  }
}

// ---------------------------------------------------------------------------
// Templates of the environment

TEST(TemplateEngine, IncludeImportExtends) {
  // Each case replaces only t, and item is empty text in the root data. "without context" hides
  // both the set variable and the root data, so row faults on item. Names starting with _ are not
  // exported. A child template drops text outside its blocks, and super() inserts the parent's
  // block.
  Environment env(options(false));
  ASSERT_FALSE(env.add_template("row", "<{{ item }}>"));
  ASSERT_FALSE(env.add_template("macros", "{% macro b(x) %}[{{ x }}]{% endmacro %}{% set version = 2 %}{% set _hidden = 1 %}"));
  ASSERT_FALSE(env.add_template("base", "A{% block body %}base{% endblock %}Z{% block foot %}F{% endblock %}"));
  ASSERT_FALSE(env.add_template("mid", "{% extends 'base' %}{% block body %}mid({{ super() }}){% endblock %}"));
  ASSERT_FALSE(env.add_template("boxed", "({% block body %}own{% endblock %})"));
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{% for item in [1, 2] %}{% include 'row' %}{% endfor %}", "<1><2>"},
      {"{% include ['nope', 'row'] %}", "<>"},
      {"{% include 'nope' ignore missing %}ok", "ok"},
      {"{% set item = 3 %}{% include 'row' without context %}", "FAULT undefined value (in row:1)"},
      {"{% import 'macros' as m %}{{ m.b(1) }}{{ m.version }}{{ m._hidden is defined }}", "[1]2false"},
      {"{% from 'macros' import b as bold, version %}{{ bold('x') }}{{ version }}", "[x]2"},
      {"{% from 'macros' import nope %}", "FAULT invalid operation: the template does not export 'nope' (in t:1)"},
      {"{% extends 'base' %}ignored{% block body %}child{% endblock %}", "AchildZF"},
      {"{% extends 'mid' %}{% block foot %}f2{% endblock %}", "Amid(base)Zf2"},
      {"{% extends 'base' %}{% block body %}[{% include 'boxed' %}]{% endblock %}", "A[(own)]ZF"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(env, c.source, R"({"item": ""})"), c.expected) << c.source;
}

TEST(TemplateEngine, EnvironmentReplacesTemplatesAndRegistrations) {
  // Adding under an existing name replaces that template, but only when the new source compiles.
  Environment env(options());
  ASSERT_FALSE(env.add_template("t", "one"));
  ASSERT_FALSE(env.add_template("t", "two"));
  EXPECT_EQ(env.render("t", Value()).value(), "two");
  // A failed add keeps the previous template.
  EXPECT_TRUE(env.add_template("t", "{% if %}"));
  EXPECT_EQ(env.render("t", Value()).value(), "two");

  // Registering upper replaces the built-in filter of that name for this environment.
  env.register_filter("upper", [](State&, const Value& v, const Args&) -> Outcome<Value> {
    return Value::from_string("U:" + v.to_display());
  });
  env.register_filter("fails", [](State&, const Value&, const Args&) -> Outcome<Value> {
    return Fault::make(FaultKind::InvalidOperation, "bad input");
  });
  env.register_function("twice", [](State&, const Args& a) -> Outcome<Value> {
    // check(1, {"x"}) returns a fault for extra or duplicate arguments. get(0, "x") finds the
    // value by position or by keyword.
    if (auto f = a.check(1, {"x"})) return *f;
    const Value* x = a.get(0, "x");
    if (!x) return Fault::make(FaultKind::MissingArgument, "x");
    return Value::from_int(*x->to_i64() * 2);
  });
  env.register_test("answer", [](State&, const Value& v, const Args&) -> Outcome<bool> { return v.equals(Value::from_int(42)); });
  EXPECT_EQ(render(env, "{{ 'a'|upper }}{{ twice(4) }}{{ twice(x=5) }}{{ 42 is answer }}"), "U:a810true");
  EXPECT_EQ(render(env, "a\n  {{ 1|fails }}"), "FAULT invalid operation: bad input (in t:2)");
  // Offset 9 is the filter name: "a" and a newline take two bytes, then come two spaces, "{{ ", 1
  // and |.
  auto f = env.add_template("t", "a\n  {{ 1|fails }}");
  ASSERT_FALSE(f);
  auto r = env.render("t", Value());
  EXPECT_EQ(r.fault().byte_offset, 9u);  // the filter name
  EXPECT_EQ(render(env, "{{ twice(1, x=2) }}"), "FAULT too many arguments: duplicate argument 'x' (in t:1)");
}

// ---------------------------------------------------------------------------
// Nesting limit and caps against hostile templates

TEST(TemplateEngine, NestingLimitCountsMacrosCallersAndIncludes) {
  // nesting_limit 10 counts include, macro and caller frames. A template that includes itself
  // reaches it and faults as RecursionLimit.
  Options o = options();
  o.nesting_limit = 10;
  Environment env(o);
  ASSERT_FALSE(env.add_template("self", "{% include 'self' %}"));
  auto r = env.render("self", Value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fault().kind, FaultKind::RecursionLimit);
  EXPECT_EQ(r.fault().message(), "invalid operation: recursion limit exceeded (in self:1)");

  EXPECT_EQ(render(env, "{% macro r(n) %}{{ r(n + 1) }}{% endmacro %}{{ r(0) }}"),
            "FAULT invalid operation: recursion limit exceeded (in t:1)");
  // Ten frames fit, eleven do not.
  const char* depth = "{% macro r(n) %}{% if n > 0 %}{{ r(n - 1) }}{% else %}ok{% endif %}{% endmacro %}{{ r(N) }}";
  // r(9) calls itself for n = 9 down to 0, which is ten calls. r(10) needs eleven.
  std::string fits = std::string(depth).replace(std::string(depth).find('N'), 1, "9");
  std::string too_deep = std::string(depth).replace(std::string(depth).find('N'), 1, "10");
  EXPECT_EQ(render(env, fits), "ok");
  EXPECT_EQ(render(env, too_deep), "FAULT invalid operation: recursion limit exceeded (in t:1)");

  // A missing template named "recursion" is not the recursion fault.
  auto missing = render(env, "{% include 'recursion' %}");
  EXPECT_EQ(missing, "FAULT template not found: recursion (in t:1)");
}

TEST(TemplateEngine, DeepSyntaxIsRefused) {
  // 600 levels of parentheses, lists, not, or if blocks, and a chain of 5000 filters, are all
  // refused at compile time. The message begins "too deeply nested".
  std::string brackets = "{{ " + std::string(600, '(') + "1" + std::string(600, ')') + " }}";
  EXPECT_EQ(render(brackets).rfind("COMPILE syntax error: too deeply nested", 0), 0u);
  std::string lists = "{{ " + std::string(600, '[') + std::string(600, ']') + " }}";
  EXPECT_EQ(render(lists).rfind("COMPILE syntax error: too deeply nested", 0), 0u);
  std::string nots = "{{ " + [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "not ";
    return s;
  }() + "1 }}";
  EXPECT_EQ(render(nots).rfind("COMPILE syntax error: too deeply nested", 0), 0u);
  std::string blocks;
  for (int i = 0; i < 600; ++i) blocks += "{% if true %}";
  for (int i = 0; i < 600; ++i) blocks += "{% endif %}";
  EXPECT_EQ(render(blocks).rfind("COMPILE syntax error: too deeply nested", 0), 0u);
  std::string filters = "{{ 1" + [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "|abs";
    return s;
  }() + " }}";
  EXPECT_EQ(render(filters).rfind("COMPILE syntax error: too deeply nested", 0), 0u);
  // Just inside the limit still works.
  std::string ok = "{{ " + std::string(150, '(') + "7" + std::string(150, ')') + " }}";
  EXPECT_EQ(render(ok), "7");
  // 150 nested lists print as one outer list holding a single item, so length is 1.
  std::string ok_lists = "{{ " + std::string(150, '[') + std::string(150, ']') + "|length }}";
  EXPECT_EQ(render(ok_lists), "1");
  std::string ok_blocks;
  for (int i = 0; i < 150; ++i) ok_blocks += "{% if true %}";
  ok_blocks += "deep";
  for (int i = 0; i < 150; ++i) ok_blocks += "{% endif %}";
  EXPECT_EQ(render(ok_blocks), "deep");
}

TEST(TemplateEngine, CapsOnSizes) {
  Options small = options();
  // 100 iterations of 11 bytes would write 1100 bytes, past the 1000-byte output cap.
  small.max_output_bytes = 1000;
  const char* big_loop = "{% for i in range(100) %}0123456789-{% endfor %}";
  EXPECT_EQ(render(big_loop, "{}", small), "FAULT invalid operation: output too large (in t:1)");
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ range(2000000)|length }}", "FAULT invalid operation: range has more than 1000000 items (in t:1)"},
      {"{{ ('x' * 100000000)|length }}", "FAULT invalid operation: string too long (in t:1)"},
      {"{{ ([1] * 100000000)|length }}", "FAULT invalid operation: list too long (in t:1)"},
      {"{{ 'x'|center(100000000) }}", "FAULT invalid operation: string too long (in t:1)"},
      {"{{ '%100000000d'|format(1) }}", "FAULT invalid operation: string too long (in t:1)"},
      {"{% set ns = namespace(v=1) %}{% for i in range(5000) %}{% set ns.v = [ns.v] %}{% endfor %}",
       "FAULT invalid operation: value nested too deeply (in t:1)"},
  };
  // Each case would build a value past a default engine limit: a million range items, the string
  // length, the list length, or value nesting built up by wrapping in a loop.
  for (const auto& c : cases) EXPECT_EQ(render(c.source), c.expected) << c.source;

  // A list that holds itself twice per level prints 2^40 times its leaf:
  // printing filters must stop at the cap, not after building the text.
  Options capped = options();
  capped.max_value_bytes = 1000;
  // Each of the 40 iterations wraps the list in a two-item list that holds it twice. The value
  // stays small in memory while its printed form doubles at every level.
  const std::string doubled =
      "{% set ns = namespace(a=['x']) %}{% for i in range(40) %}{% set ns.a = [ns.a, ns.a] %}{% endfor %}";
  const char* printers[] = {
      "ns.a|string", "ns.a|join", "ns.a|join(',')", "ns.a|join('<b>'|safe)", "ns.a|lower", "ns.a|upper",
      "ns.a|title", "ns.a|capitalize", "ns.a|trim", "ns.a|e", "ns.a|escape", "ns.a|safe", "ns.a|center(5)",
      "ns.a|indent", "ns.a|wordwrap", "ns.a|truncate(5)", "ns.a|wordcount", "ns.a|striptags",
      "ns.a|replace('x', 'y')", "ns.a|urlencode", "ns.a|tojson", "'%s'|format(ns.a)", "'%r'|format(ns.a)",
      "'{}'.format(ns.a)", "'{:>3}'.format(ns.a)", "ns.a ~ ''", "'<b>'|safe ~ ns.a", "['x']|join(ns.a)",
      "[{'k': 1}]|map(attribute=ns.a)|list", "[{'k': 1}]|sort(attribute=ns.a)", "[1]|sum(attribute=ns.a)",
      "{'k': ns.a}|xmlattr", "[{'k': 1, 'v': ns.a}]|groupby('k')|string",
  };
  // Every filter, method, format and concatenation listed must fault with "string too long" under
  // the 1000-byte cap when it turns ns.a into text.
  for (const char* printer : printers) {
    EXPECT_EQ(render(doubled + "{{ " + printer + " }}", "{}", capped),
              "FAULT invalid operation: string too long (in t:1)")
        << printer;
  }

  // Builders that multiply a text within the cap: escaping (up to six
  // bytes a character), wrapping with a long wrap string, inserting at
  // every character.
  const char* multipliers[] = {
      "('&' * 400)|e",
      "('&' * 400) ~ ('x'|safe)",
      "('<' * 400)|tojson",
      "('a ' * 400)|wordwrap(1, wrapstring='-' * 900)",
      "('x' * 500)|replace('', 'yy')",
      "('x' * 500)|replace('x', 'yyy')",
      "('%s'|safe)|format('&' * 400)",
      "('<b>'|safe) ~ ('/' * 300)",
      "('x'|safe)|indent('&' * 300, true)",
      "('é' * 400)|urlencode",
  };
  // Each input is under 1000 bytes, but its result is over. For example, 400 ampersands escaped to
  // &amp; come to 2000 bytes.
  for (const char* builder : multipliers) {
    EXPECT_EQ(render(std::string("{{ ") + builder + " }}", "{}", capped),
              "FAULT invalid operation: string too long (in t:1)")
        << builder;
  }
  // A string walked, listed or split makes a value per item: the list cap
  // holds while they are made. Slicing copies bytes and has no such cost.
  Options few_items = options();
  // max_list_items 1000 caps lists, so making 2000 items from a string faults. Slicing 4000 bytes
  // with step -2 yields a 2000-character string, and 999 list items stay under the cap.
  few_items.max_list_items = 1000;
  const char* per_item[] = {
      "{{ ('x' * 2000)|list|length }}",
      "{{ (',' * 2000).split(',')|length }}",
      "{{ ('a ' * 2000).split()|length }}",
      "{% for c in 'x' * 2000 %}{% endfor %}",
      "{{ ('x' * 2000)|batch(3)|length }}",
  };
  for (const char* source : per_item)
    EXPECT_EQ(render(source, "{}", few_items), "FAULT invalid operation: list too long (in t:1)") << source;
  EXPECT_EQ(render("{{ ('xy' * 2000)[::-2]|length }} {{ ('x' * 999)|list|length }}", "{}", few_items), "2000 999");

  // Printing measures the escaped text against the output cap first.
  Options small_output = options();
  small_output.max_output_bytes = 1000;
  // An ampersand escapes to five bytes. 200 of them make exactly 1000 bytes and fit; 201 make 1005
  // and fault.
  EXPECT_EQ(render("{{ '&' * 400 }}", "{}", small_output), "FAULT invalid operation: output too large (in t:1)");
  EXPECT_EQ(render("{{ '&' * 201 }}", "{}", small_output), "FAULT invalid operation: output too large (in t:1)");
  EXPECT_EQ(render("{{ '&' * 200 }}", "{}", small_output).size(), 1000u);
  // Every escaped character counts exactly: 5 + 4 + 4 + 6 + 6 + 6 bytes a group.
  EXPECT_EQ(render(R"({{ ("&<>\"'/" * 32)|e|length }})", "{}", capped), "992");
  EXPECT_EQ(render(R"({{ ("&<>\"'/" * 33)|e|length }})", "{}", capped), "FAULT invalid operation: string too long (in t:1)");
  EXPECT_EQ(render("{{ ('&' * 200)|e|length }}", "{}", capped), "1000");
  EXPECT_EQ(render("{{ ('&' * 201)|e|length }}", "{}", capped), "FAULT invalid operation: string too long (in t:1)");
}

// Indexes and slices count UTF-8 characters, not bytes, so é is one item. An index out of range is
// undefined rather than a fault. A slice of safe text stays unescaped, while a slice of plain text
// is escaped.
TEST(TemplateEngine, StringIndexesAndSlicesCountCharacters) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ 'héllo'[1:4] }}|{{ 'héllo'[::-1] }}|{{ 'héllo'[::2] }}|{{ 'héllo'[-2:] }}", "éll|olléh|hlo|lo"},
      {"{{ 'abc'[5:] }}|{{ 'abc'[:-5] }}|{{ 'abc'[-1:0:-1] }}|{{ ''[::-1] }}", "||cb|"},
      {"{{ ('<b>'|safe)[0:2] }}|{{ '<b>'[0:2] }}", "<b|&lt;b"},
      {"{{ 'héllo'[1] }}|{{ 'héllo'[-1] }}|{{ 'héllo'[-5] }}|{{ 'héllo'[5] is defined }}|{{ 'héllo'[-6] is defined }}",
       "é|o|h|false|false"},
      {"{{ 'hello'[1] }}|{{ 'hello'[-1] }}|{{ 'hello'[-5] }}|{{ 'hello'[5] is defined }}|{{ 'hello'[-6] is defined }}",
       "e|o|h|false|false"},
      // Indexing every character of a long text stays linear.
      {"{% set s = 'ab' * 500000 %}{% set ns = namespace(n=0) %}{% for i in range(s|length) %}"
       "{% if s[i] == 'b' %}{% set ns.n = ns.n + 1 %}{% endif %}{% endfor %}{{ ns.n }}",
       "500000"},
      {"{% set s = 'éa' * 300000 %}{% set ns = namespace(n=0) %}{% for i in range(s|length) %}"
       "{% if s[i] == 'a' %}{% set ns.n = ns.n + 1 %}{% endif %}{% endfor %}{{ ns.n }}|{{ s[1] }}{{ s[0] }}{{ s[-1] }}",
       "300000|aéa"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.source), c.expected) << c.source;
}

// wordwrap breaks at spaces to fit the width and splits long words unless the second argument is
// false. It keeps blank lines, collapses runs of spaces and measures width in characters.
TEST(TemplateEngine, WordwrapFillsLinesInPlace) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ 'one two three four'|wordwrap(9) }}", "one two\nthree\nfour"},
      {"{{ 'a b\n\ncc  dd'|wordwrap(3) }}", "a b\n\ncc\ndd"},
      {"{{ 'abcdefgh xy'|wordwrap(3) }}", "abc\ndef\ngh\nxy"},
      {"{{ 'abcdef'|wordwrap(3) }}", "abc\ndef"},
      {"{{ 'abcdefgh xy'|wordwrap(3, false) }}", "abcdefgh\nxy"},
      {"{{ 'éèêë àâ'|wordwrap(2, wrapstring='|') }}", "éè|êë|àâ"},
      {"{{ '  lead  trail  '|wordwrap(20) }}", "lead trail"},
      {"{{ ''|wordwrap(5) }}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.source), c.expected) << c.source;
}

TEST(TemplateEngine, LongOperatorChainsAreFreedWithoutRecursion) {
  // A chain of a million operators is a tree a million levels deep.
  std::string source = "{{ 1";
  for (int i = 0; i < 1'000'000; ++i) source += " ~ 1";
  source += " }}";
  // Evaluation faults on the recursion limit. Before render returns, the engine must also tear
  // down the million-level operator tree.
  EXPECT_EQ(render(source), "FAULT invalid operation: recursion limit exceeded (in t:1)");
}

TEST(TemplateEngine, StepBudgetStopsRunawayLoopsAndCalls) {
  // max_steps 1000 bounds all work in one render. 100 by 100 empty iterations, 5000 filtered
  // iterations, or the 2^20 calls of f(20) each exceed it; a 30 by 30 loop stays under it.
  Options small = options();
  small.max_steps = 1000;
  const char* too_many = "FAULT invalid operation: template work budget exceeded (in t:1)";
  // Nested loops that write nothing and branching recursion below the nesting limit.
  EXPECT_EQ(render("{% for i in range(100) %}{% for j in range(100) %}{% endfor %}{% endfor %}", "{}", small), too_many);
  EXPECT_EQ(render("{% for i in range(5000) if i %}{% endfor %}", "{}", small), too_many);
  EXPECT_EQ(render("{% macro f(n) %}{% if n %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(20) }}", "{}", small),
            too_many);
  EXPECT_EQ(render("{% for i in range(30) %}{% for j in range(30) %}{% endfor %}{% endfor %}ok", "{}", small), "ok");
  // The default budget leaves ordinary large loops alone.
  EXPECT_EQ(render("{% for i in range(1000000) %}{% endfor %}done"), "done");
}

TEST(TemplateEngine, RendersOfOneJobShareTheStepBudget) {
  Options small = options();
  small.max_steps = 1000;
  Environment env(std::move(small));
  ASSERT_FALSE(env.add_template("t", "{% for i in range(400) %}{% endfor %}ok"));
  // Passing &steps makes the renders share one count. Each adds its work to the total and the
  // limit applies to that total, so two renders fit and the third goes past 1000.
  size_t steps = 0;
  size_t after_first = 0;
  for (int i = 0; i < 2; ++i) {
    auto r = env.render("t", data("{}"), &steps);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "ok");
    if (i == 0) after_first = steps;
  }
  EXPECT_GE(after_first, 400u);  // the iterations, and the work of building range(400)
  EXPECT_EQ(steps, 2 * after_first);
  auto third = env.render("t", data("{}"), &steps);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.fault().message(), "invalid operation: template work budget exceeded (in t:1)");
  EXPECT_TRUE(env.render("t", data("{}")).ok());  // a render without a shared count starts afresh
}

TEST(TemplateEngine, StepBudgetCountsTheWorkOfFiltersMethodsAndOperators) {
  // A few iterations over a large value are as bounded as many iterations.
  Options small = options();
  small.max_steps = 1000;
  // Each loop body reads a 1 MiB string, a 200000-item list or a 5000-key map. Because work is
  // counted in proportion to what is read, 20 iterations go past 1000 steps.
  const std::string big(size_t{1} << 20, 'a');
  std::string root = "{\"big\": \"" + big + "\", \"same\": \"" + big + "\", \"items\": [1";
  for (int i = 1; i < 200'000; ++i) root += ",1";
  root += "], \"table\": {\"k\": 1";
  for (int i = 1; i < 5'000; ++i) root += ",\"k" + std::to_string(i) + "\": 1";
  root += "}}";
  const char* too_many = "FAULT invalid operation: template work budget exceeded (in t:1)";
  for (const char* source : {
           "{% for i in range(20) %}{{ big|upper|length }}{% endfor %}",    // filter
           "{% for i in range(20) %}{{ big.upper()|length }}{% endfor %}",  // method
           "{% for i in range(20) %}{{ (big ~ 'x')|length }}{% endfor %}",  // operator
           "{% for i in range(20) %}{{ big == same }}{% endfor %}",         // comparison
           "{% for i in range(20) %}{{ big <= same }}{% endfor %}",
           "{% for i in range(20) %}{{ 'x' in big }}{% endfor %}",
           "{% for i in range(20) %}{{ big[1:2] }}{% endfor %}",            // slice
           "{% for i in range(20) %}{{ items|sum }}{% endfor %}",           // items of a list
           "{% for i in range(20) %}{{ items|map('string')|join|length }}{% endfor %}",
           "{% for i in range(20) %}{{ big is upper }}{% endfor %}",        // a test that reads the text
           "{% for i in range(20) %}{{ big is eq(same) }}{% endfor %}",
           "{% for i in range(20) %}{{ 1 is in items }}{% endfor %}",
           "{% for i in range(20) %}{{ table[big] is defined }}{% endfor %}",          // a lookup hashes its key
           "{% for i in range(20) %}{{ {big: 1}|length }}{% endfor %}",
       })
    EXPECT_EQ(render(source, root.c_str(), small), too_many) << source;
  // Looking at a large value's kind, handing it on untouched, reading a
  // list's size or ends, comparing a value with itself and looking a short
  // key up in a map read none of the rest.
  EXPECT_EQ(render("{% for i in range(3) %}{{ big is defined }}{{ (big|default('x')) is string }}{% endfor %}",
                   root.c_str(), small),
            "truetruetruetruetruetrue");
  // substr(0, 24) checks the first iteration: 200000, 1, true, 1, 5000 and true, followed by the
  // start of the second.
  EXPECT_EQ(render("{% for i in range(400) %}{{ items|length }}{{ items|first }}{{ 'k' in table }}"
                   "{{ table.get('k') }}{{ table|length }}{{ big == big }}{% endfor %}",
                   root.c_str(), small)
                .substr(0, 24),
            "2000001true15000true2000");
  // Small values cost nothing beyond the iterations.
  small.max_steps = 10'000;
  // With 10000 steps, 2000 iterations of a short filter chain fit, and each prints 2.
  EXPECT_EQ(render("{% for i in range(2000) %}{{ 'ab'|upper|length }}{% endfor %}", "{}", small), std::string(2000, '2'));
}

TEST(TemplateEngine, StepBudgetCountsWhatComparisonsVisitInNestedValues) {
  // Each list holds one text a thousand times over, as a different copy on
  // each side: one comparison of them reads a gigabyte. Each case stops
  // within its first visits instead of reading on to the end.
  Options small = options();
  small.max_steps = 1000;
  const std::string big(size_t{1} << 20, 'a');
  const std::string root = "{\"a\": \"" + big + "\", \"b\": \"" + big + "\"}";
  const char* prelude =
      "{% set xs = [a] * 1000 %}{% set ys = [b] * 1000 %}{% set ns = namespace(v=[xs]) %}"
      "{% set rows = [[xs], [ys], [xs], [ys]] %}";
  const char* too_many = "FAULT invalid operation: template work budget exceeded (in t:1)";
  // Every body compares xs with ys, either directly or through sort, unique, max, dictsort,
  // groupby, loop.changed or a namespace, so each of these comparison paths is charged.
  for (const char* body : {
           "{{ xs == ys }}",
           "{{ xs != ys }}",
           "{{ [xs] <= [ys] }}",
           "{{ xs in [ys] }}",
           "{{ xs is eq(ys) }}",
           "{{ xs is in [[1], ys] }}",
           "{{ rows|sort|length }}",
           "{{ rows|unique|list|length }}",
           "{{ rows|max|length }}",
           "{{ {'k': xs, 'j': ys}|dictsort(by='value')|length }}",
           "{{ [{'k': xs}, {'k': ys}]|groupby('k')|length }}",
           "{% for r in rows %}{{ loop.changed(r) }}{% endfor %}",
           "{{ ns.v == [ys] }}",
       }) {
    const std::string source = std::string(prelude) + body;
    EXPECT_EQ(render(source, root.c_str(), small), too_many) << body;
  }
}

TEST(TemplateEngine, RunningOutOfMemoryLeavesTheRenderAsBadAlloc) {
  // Every other failure is a fault; memory running out is left to the
  // embedder, which knows what it means there.
  Environment env(options());
  // The filter throws on the first iteration. render lets the exception pass out, and afterwards
  // the same environment still renders other templates.
  env.register_filter("hungry", [](State&, const Value&, const Args&) -> Outcome<Value> { throw std::bad_alloc(); });
  ASSERT_FALSE(env.add_template("t", "{% for i in range(3) %}{{ i|hungry }}{% endfor %}"));
  EXPECT_THROW((void)env.render("t", data("{}")), std::bad_alloc);
  ASSERT_FALSE(env.add_template("ok", "{{ 1 + 1 }}"));
  EXPECT_EQ(env.render("ok", data("{}")).value(), "2");
}

TEST(TemplateEngine, CheckpointCanStopARender) {
  Environment env(options());
  ASSERT_FALSE(env.add_template("t", "{% for i in range(1000000) %}{{ i }}{% endfor %}"));
  size_t calls = 0;
  // A checkpoint stops a render by returning a Fault. The third call's fault ends the render with
  // that message plus the usual suffix.
  const Checkpoint stop_third = [&]() -> std::optional<Fault> {
    if (++calls < 3) return std::nullopt;
    return Fault::make(FaultKind::InvalidOperation, "stopped");
  };
  auto r = env.render("t", data("{}"), nullptr, &stop_third);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fault().message(), "invalid operation: stopped (in t:1)");
  EXPECT_EQ(calls, 3u);
  // A render that never stops is asked once per kCheckpointSteps steps.
  calls = 0;
  const Checkpoint go_on = [&]() -> std::optional<Fault> {
    ++calls;
    return std::nullopt;
  };
  ASSERT_FALSE(env.add_template("u", "{% for i in range(10000) %}{% endfor %}"));
  ASSERT_TRUE(env.render("u", data("{}"), nullptr, &go_on).ok());
  // 10000 iterations give about 10000 / kCheckpointSteps calls, with room for one more.
  EXPECT_GE(calls, 10000 / kCheckpointSteps);
  EXPECT_LE(calls, 10000 / kCheckpointSteps + 1);
}

TEST(TemplateEngine, ManyDefinitionsKeepScopingAndOrder) {
  // Past the size where a scope indexes its names: a later definition
  // replaces an earlier one, inner scopes shadow outer ones, and an imported
  // module exports its names in definition order.
  std::string lib;
  // Forty sets plus a second v3 push the scope past the size at which it indexes names. t starts
  // with lib's text, so its own scope is just as large.
  for (int i = 0; i < 40; ++i) lib += "{% set v" + std::to_string(i) + " = " + std::to_string(i) + " %}";
  lib += "{% set v3 = 'again' %}";
  Environment env(options());
  ASSERT_FALSE(env.add_template("lib", lib));
  ASSERT_FALSE(env.add_template(
      "t", lib +
               "{{ v3 }} {{ v39 }}{% macro m(v1) %}{{ v1 }}{{ v2 }}{% endmacro %} {{ m('x') }}"
               "{% for v5 in ['y'] %} {{ v5 }}{% endfor %} {{ v5 }}"
               "{% import 'lib' as l %} {{ (l|list)[:4]|join(',') }} {{ l.v3 }}"));
  auto r = env.render("t", data("{}"));
  ASSERT_TRUE(r.ok()) << r.fault().message();
  // v3 takes its second value. The macro parameter v1 shadows the outer v1 while v2 comes from
  // outside. The loop's v5 does not leak. The module lists v0 onward in order, with v3 once at its
  // first place.
  EXPECT_EQ(r.value(), "again 39 x2 y 5 v0,v1,v2,v3 again");
}

// ---------------------------------------------------------------------------
// Values

TEST(TemplateEngine, ValuesFromJson) {
  auto v = Value::from_json(Json::parse(R"({"u": 18446744073709551615, "i": -5, "f": 2.5, "s": "x", "l": [1, {"k": null}]})"));
  ASSERT_TRUE(v.ok());
  const Map& m = v.value().as_map();
  // u, beyond the int64 range, is kept as unsigned, and arithmetic stays exact until a result
  // would pass 2^64 - 1.
  EXPECT_EQ(m.find("u")->as_u64(), 18446744073709551615ull);
  EXPECT_TRUE(m.find("u")->int_is_unsigned());
  EXPECT_EQ(m.find("i")->as_i64(), -5);
  EXPECT_EQ(m.find("l")->to_display(), "[1, {\"k\": none}]");
  EXPECT_EQ(render("{{ u + 0 }} {{ u - 1 }} {{ u > i }}", R"({"u": 18446744073709551615, "i": -5})"),
            "18446744073709551615 18446744073709551614 true");
  EXPECT_EQ(render("{{ u + 1 }}", R"({"u": 18446744073709551615})"), "FAULT invalid operation: integer overflow (in t:1)");

  // 5000 nested arrays exceed from_json's limit on data nesting.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  auto d = Value::from_json(Json::parse(deep));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.fault().message(), "invalid operation: data nested too deeply");

  // Key order of objects is kept, and big maps find keys by hash.
  Json obj = Json::object();
  // Keys go in from k49 down to k0. The entries keep that order, and lookup still finds k0 with
  // the value 49.
  for (int i = 0; i < 50; ++i) obj["k" + std::to_string(49 - i)] = i;
  auto big = Value::from_json(obj);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.value().as_map().entries().front().first.as_string(), "k49");
  EXPECT_EQ(big.value().as_map().find("k0")->as_i64(), 49);
}

TEST(TemplateEngine, RendersConcurrentlyFromOneEnvironment) {
  Environment env(options());
  ASSERT_FALSE(env.add_template("cell", "{{ r.q|string|center(3) }}"));
  ASSERT_FALSE(env.add_template(
      "t", "{% macro m(x) %}<{{ x }}>{% endmacro %}{% set ns = namespace(n=0) %}"
           "{% for r in rows %}{% set ns.n = ns.n + r.q %}{{ loop.index }}{% include 'cell' %}{% endfor %}"
           "={{ m(ns.n) }}{{ ['a', 'b']|join }}"));
  Value root = data(R"({"rows": [{"q": 1}, {"q": 2}, {"q": 3}]})");
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Four threads render the same Environment 500 times each. Each row prints loop.index, then q
    // centred in three columns, and the macro prints the sum 6. Every result must match, so
    // namespace, loop and include state never crosses between renders.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        auto r = env.render("t", root);
        if (r.ok() && r.value() == "1 1 2 2 3 3 =<6>ab") ++good[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 500);
}

}  // namespace

// unique keeps the first of equal values: 1, 1.0 and true count as one, and so do 0, -0.0 and
// false. Strings compare without case, so 'A' drops after 'a'. A million distinct items must
// finish, which rules out comparing every pair.
TEST(TemplateEngine, UniqueKeepsFirstOfEqualValuesInLinearTime) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      // Numbers of every kind compare by value; strings never equal numbers.
      {"{{ [1, 1.0, true, '1', 0, -0.0, false, 2]|unique|join(',') }}", "1,1,0,2"},
      {"{{ [none, none, [1], [1], [1, 2], {'a': 1}, {'a': 1}]|unique|length }}", "4"},
      {"{{ ['a', 'A', 'b']|unique|join }}", "ab"},
      // A million distinct values: comparing every pair would not finish.
      {"{{ range(1000000)|unique|length }}", "1000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.source), c.expected) << c.source;
}
