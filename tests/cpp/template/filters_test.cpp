/*
 * Tests the template filters end to end: each case is compiled and rendered through the run
 * helper, and either its whole output or the start of its error message is checked. The Results
 * table covers formatting of numbers, currency, ordinals, padding, truncation, wrapping and dates,
 * including time zone offsets. The Faults table renders every source against one context holding
 * an oversized integer, so the range checks of several filters can be reached. The last two tests
 * guard against printing a value that doubles itself 40 times, and call the offset and integer
 * parsers directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "template/compile.hpp"
#include "template/filters.hpp"

using namespace zelvo;
using template_::engine::Value;

namespace {

// Compile errors are returned as they are; the context JSON is unwrapped with value(), so a
// malformed json argument fails the test rather than returning an error; then the "__main__"
// program is rendered with that root.
error::Result<std::string> run(const std::string& source, const char* json = "{}") {
  auto compiled = template_::compile(source, {});
  if (!compiled) return std::move(compiled).error();
  // ordered_json is parsed here, so object keys reach the Value in the order they are written in
  // the JSON text.
  auto root = Value::from_json(nlohmann::ordered_json::parse(json)).value();
  return template_::render(compiled.value().program, "__main__", root, std::nullopt);
}

}  // namespace

TEST(Filters, Results) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ 1234.5 | number }}", "1,234.50"},
      {"{{ 1234 | number }}", "1,234"},
      {"{{ 1234.5 | number(0) }}|{{ 1234.5 | number(decimals=1) }}|{{ -0.4 | number(0) }}", "1,234|1,234.5|-0"},
      {"{{ 2.5 | number(none) }}", "2.50"},
      {"{{ 0.256 | percent }}|{{ 0.256 | percent(1) }}|{{ -0.5 | percent }}", "26%|25.6%|-50%"},
      {"{{ 1234.5 | currency('usd') }}", "$1,234.50"},
      {"{{ 1234.5 | currency('EUR', 'de-DE') }}", "1.234,50\u00A0€"},
      {"{{ 1234.5 | currency('CHF') }}|{{ -5 | currency(code='GBP') }}", "CHF 1,234.50|-£5.00"},
      {"{% for n in [1, 2, 3, 4, 11, 12, 13, 21, 22, 101, 111, -1] %}{{ n | ordinal }} {% endfor %}",
       "1st 2nd 3rd 4th 11th 12th 13th 21st 22nd 101st 111th -1st "},
      {"{{ 7 | pad(3, '0') }}|{{ 'abcd' | pad(3) }}|{{ 'ab' | pad(-1) }}|{{ true | pad(6) }}", "007|abcd|ab|  true"},
      {"{{ 'Hello world' | truncate(5) }}|{{ 'Hello world' | truncate(5, '...') }}|{{ 'Hello world' | truncate(0) }}",
       "Hell…|He...|…"},
      {"{{ 'a bb ccc dddd' | wordwrap(6) }}", "a bb\nccc\ndddd"},
      {"{{ 0 | date }}|{{ 86399 | datetime }}|{{ -1 | datetime }}", "1970-01-01|1970-01-01 23:59:59|1969-12-31 23:59:59"},
      {"{{ '2024-03-05' | date }}|{{ '2024-03-05' | datetime }}", "2024-03-05|2024-03-05 00:00:00"},
      {"{{ '2024-03-05T23:30:00+02:00' | datetime }}|{{ '2024-03-05T23:30:00+02:00' | datetime(tz='+05:30') }}",
       "2024-03-05 21:30:00|2024-03-06 03:00:00"},
      {"{% for tz in ['Z', 'utc', 'UTC', 'Utc', none] %}{{ 0 | datetime('HH', tz) }}{% endfor %}", "0000000000"},
      {"{{ 0 | datetime('HH:mm', '+23:59') }}|{{ 0 | datetime('HH:mm', '+05:90') }}|{{ 0 | datetime('HH:mm', '+05:-30') }}",
       "23:59|06:30|04:30"},
      {"{{ '2024-03-05' | date('DD.MM.YYYY') }}|{{ '2024-03-05' | date('YY') }}|{{ '2024-03-05' | date('%B %e') }}",
       "05.03.2024|24|March  5"},
      {"{{ date('2024-03-05', 'DD-MM') }}|{{ datetime(0) }}|{{ date(value=0, format='YYYY') }}",
       "05-03|1970-01-01 00:00:00|1970"},
      {"{{ 253402300799 | datetime }}", "9999-12-31 23:59:59"},
  };
  // ASSERT_TRUE stops at the first failing case, since value() on an error result would not give
  // an output to compare.
  for (const auto& c : cases) {
    auto result = run(c.source);
    ASSERT_TRUE(result.ok()) << c.source << ": " << result.error().message;
    EXPECT_EQ(result.value(), c.expected) << c.source;
  }
}

// Each case names only the start of the expected message, so trailing detail in a message may
// change without breaking the test.
TEST(Filters, Faults) {
  struct Case {
    const char* source;
    const char* message_start;
  } cases[] = {
      {"{{ 1.5 | date }}", "invalid operation: date(): not a timestamp"},
      {"{{ none | date }}", "invalid operation: date(): not a timestamp"},
      {"{{ 'tomorrow' | date }}", "invalid operation: date(): unrecognized date string"},
      {"{{ 253402300800 | date }}", "invalid operation: date(): timestamp out of range"},
      {"{{ 253402300799 | date(tz='+00:01') }}", "invalid operation: date(): timestamp out of range"},
      {"{{ big | date }}", "invalid operation: date(): timestamp out of range"},
      {"{{ big | ordinal }}", "invalid operation: ordinal(): the value 18446744073709551615 is out of range"},
      {"{{ 1e30 | ordinal }}", "invalid operation: ordinal(): the value 1e+30 is out of range"},
      {"{{ 1.5 | ordinal }}", "invalid operation: ordinal(): the value must be an integer, not float"},
      {"{{ 1 | number(big) }}", "invalid operation: number(): decimals 18446744073709551615 is out of range"},
      {"{{ 1 | pad(big) }}", "invalid operation: pad(): width 18446744073709551615 is out of range"},
      {"{{ 1 | truncate(big) }}", "invalid operation: truncate(): length 18446744073709551615 is out of range"},
      {"{{ 0 | date(tz='05:30') }}", "invalid operation: date(): bad tz offset"},
      {"{{ 0 | date(tz='+0530') }}", "invalid operation: date(): bad tz offset"},
      {"{{ 0 | date(tz='+ab:00') }}", "invalid operation: date(): bad tz offset"},
      {"{{ 0 | date(tz='+99999999999:00') }}", "invalid operation: date(): bad tz offset"},
      {"{{ 0 | date(tz='+24:00') }}", "invalid operation: date(): tz out of range"},
      {"{{ 'x' | date(tz='+24:00') }}", "invalid operation: date(): unrecognized date string"},
      {"{{ 0 | date('%Q') }}", "invalid operation: date(): unsupported format directive '%Q'"},
      {"{{ 0 | date('YYYY', 'Z', 1) }}", "too many arguments"},
      {"{{ 1 | number(70000) }}", "invalid operation"},
      {"{{ 1 | percent(65536) }}", "invalid operation"},
      {"{{ 1 | pad(70000) }}", "invalid operation"},
      {"{{ 'a' | wordwrap(1000000) }}", "invalid operation"},
      {"{{ 1 | ordinal(2) }}", "too many arguments"},
      {"{{ 'x' | number }}", "invalid operation"},
      {"{{ 1 | currency }}", "missing argument"},
  };
  for (const auto& c : cases) {
    // 18446744073709551615 is the largest unsigned 64-bit value; nlohmann parses it as an unsigned
    // integer, and the messages above show it printed back unchanged when it is rejected as a
    // date, width, length or decimals count.
    auto result = run(c.source, R"({"big": 18446744073709551615})");
    ASSERT_FALSE(result.ok()) << c.source;
    EXPECT_EQ(result.error().code, error::ErrorCode::Render) << c.source;
    // rfind with position 0 can only match at index 0, so a result of 0 means the message starts
    // with message_start.
    EXPECT_EQ(result.error().message.rfind(c.message_start, 0), 0u) << c.source << ": " << result.error().message;
  }
}

// Each of the 40 loop rounds replaces ns.a with a two-element list holding the old ns.a twice, so
// the final list prints as 2^40 copies of 'x'.
TEST(Filters, SelfNestedListsAreNotPrintedWhole) {
  // The list holds itself twice per level: its text would be 2^40 times
  // its leaf. Each filter gives up at the string cap, or never prints it.
  const std::string doubled =
      "{% set ns = namespace(a=['x']) %}{% for i in range(40) %}{% set ns.a = [ns.a, ns.a] %}{% endfor %}";
  struct Case {
    const char* expression;
    const char* message_start;
  } cases[] = {
      {"ns.a | pad(3)", "invalid operation: string too long"},
      {"ns.a | truncate(5)", "invalid operation: string too long"},
      {"ns.a | wordwrap(5)", "invalid operation: string too long"},
      {"ns.a | date", "invalid operation: date(): not a timestamp"},
      {"datetime(ns.a)", "invalid operation: date(): not a timestamp"},
  };
  // Every case renders the same doubling prefix before its single expression, so each filter meets
  // the full 40-level list.
  for (const auto& c : cases) {
    auto result = run(doubled + "{{ " + c.expression + " }}");
    ASSERT_FALSE(result.ok()) << c.expression;
    EXPECT_EQ(result.error().message.rfind(c.message_start, 0), 0u) << c.expression << ": " << result.error().message;
  }
}

TEST(Filters, OffsetParsing) {
  // Hours and minutes are combined into seconds with the leading sign: -01:30 gives -(3600 + 1800)
  // = -5400.
  EXPECT_EQ(template_::filters::parse_hhmm_offset("-01:30").value(), -5400);
  // The minutes carry their own sign, so +0:-1 gives -60; this matches the datetime case where
  // '+05:-30' shifts midnight to 04:30.
  EXPECT_EQ(template_::filters::parse_hhmm_offset("+0:-1").value(), -60);
  // The bounds are asymmetric: -2147483648 parses, while 2147483648 is one past INT32_MAX and
  // fails, as do a lone sign and an empty string.
  EXPECT_EQ(template_::filters::parse_i32("-2147483648").value(), INT32_MIN);
  EXPECT_FALSE(template_::filters::parse_i32("2147483648").ok());
  EXPECT_FALSE(template_::filters::parse_i32("+").ok());
  EXPECT_FALSE(template_::filters::parse_i32("").ok());
}
