// The render driver end to end, without the host: a compiled template and
// converted arguments in, a PDF out, read back by independent checkers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emit/checkers.hpp"
#include "pipeline/pipeline.hpp"

namespace zelvo {
namespace {

using pipeline::Json;

// A report long enough for several pages: running header and footer with the
// page count, per-page footnote numbering and an endnote list.
constexpr const char* kReport =
    "<t:running-header><div>Report {{ data.title }}: page <t:page/> of <t:pages/></div></t:running-header>"
    "<t:running-footer><p>footer {{ page.number }}</p></t:running-footer>"
    "{% for row in rows %}<p>Row {{ row }} is here<t:footnote{% if loop.first %} footnote-reset=\"page\"{% endif %}>"
    "note on row {{ row }}</t:footnote> and ends<t:endnote>end of row {{ row }}</t:endnote>.</p>{% endfor %}"
    "<h2>Endnotes</h2><t:endnotes/>";

// Compiles the template and returns null on failure, so each caller must ASSERT_TRUE on the
// result; the EXPECT records the compiler message, and the ternary only reads error() when there
// is one.
std::shared_ptr<const template_::Program> compiled(const std::string& source) {
  auto program = pipeline::compile(source);
  EXPECT_TRUE(program.ok()) << (program.ok() ? "" : program.error().message);
  return program.ok() ? program.value() : nullptr;
}

// Builds data.rows as 1..rows with title "Q3"; the A5 page with wide margins makes 40 rows spill
// over several pages, and emit.title "Quarterly" is the string pdfinfo must show later.
pipeline::RenderArgs report_args(int rows) {
  pipeline::RenderArgs args;
  Json list = Json::array();
  for (int i = 1; i <= rows; ++i) list.push_back(i);
  args.data = Json::object();
  args.data["title"] = "Q3";
  args.data["rows"] = list;
  args.css = "@page { size: A5; margin: 25mm 15mm } p { margin: 6px 0 }";
  args.emit.title = "Quarterly";
  return args;
}

// Sets only data, leaving css, emit options and the interrupt poll at their defaults.
pipeline::RenderArgs data_args(Json data) {
  pipeline::RenderArgs args;
  args.data = std::move(data);
  return args;
}

// Extracts a single page by passing the same number to -f and -l; "-" sends the text to stdout,
// which run() returns as output.
std::string page_text(const std::string& path, uint32_t page) {
  const std::string n = std::to_string(page);
  return test::run("/usr/bin/pdftotext -layout -f " + n + " -l " + n + " " + path + " -").output;
}

TEST(Pipeline, RendersARunningReportThroughEveryStage) {
  REQUIRE_TOOL("/usr/bin/qpdf");
  REQUIRE_TOOL("/usr/bin/pdftotext");
  auto program = compiled(kReport);
  ASSERT_TRUE(program);
  // std::nullopt means no PDFs are appended after the rendered pages.
  auto out = pipeline::run_pipeline(*program, report_args(40), std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().message;
  const uint32_t pages = out.value().page_count;
  // Requiring at least 3 pages makes pages 1 and 2 and the last page three different pages for the
  // checks below.
  ASSERT_GE(pages, 3u);
  const std::string path = test::write_temp("pipeline_report", out.value().pdf);
  const auto check = test::run("/usr/bin/qpdf --check " + path);
  EXPECT_EQ(check.status, 0) << check.output;
  // The emit title must reach the document info that pdfinfo prints.
  EXPECT_NE(test::run("/usr/bin/pdfinfo " + path).output.find("Quarterly"), std::string::npos);

  const std::string total = std::to_string(pages);
  for (uint32_t page : {1u, 2u, pages}) {
    const std::string text = page_text(path, page);
    // On a 5-page result, page 2 must read "Report Q3: page 2 of 5", which checks both the page
    // number and the total.
    EXPECT_NE(text.find("Report Q3: page " + std::to_string(page) + " of " + total), std::string::npos) << text;
    EXPECT_NE(text.find("footer " + std::to_string(page)), std::string::npos) << text;
  }
  // Each page numbers its own notes from 1; the endnote list closes the report.
  EXPECT_NE(page_text(path, 2).find("1 note on row"), std::string::npos);
  // The endnote list sits at the end of the template, and row 40 is the last row, so its endnote
  // must land on the last page.
  const std::string last = page_text(path, pages);
  EXPECT_NE(last.find("end of row 40"), std::string::npos) << last;
}

TEST(Pipeline, EncryptionOptionsReachTheWriterAndSurviveAppending) {
  REQUIRE_TOOL("/usr/bin/qpdf");
  auto program = compiled("<p>Secret {{ n }}</p>");
  ASSERT_TRUE(program);
  // A separate one-page render of the same template supplies the bytes that are appended below.
  auto extra = pipeline::run_pipeline(*program, data_args(Json{{"n", 2}}), std::nullopt);
  ASSERT_TRUE(extra.ok());

  pipeline::RenderArgs args = data_args(Json{{"n", 1}});
  emit::encrypt::Encryption encryption;
  encryption.user_password = "reader";
  encryption.owner_password = "owner";
  encryption.print = false;
  encryption.copy = false;
  args.emit.encryption = encryption;
  const std::string& extra_pdf = extra.value().pdf;
  // Two identical copies of that PDF are appended, so the output should hold 1 + 2 = 3 pages.
  std::vector<std::vector<uint8_t>> appended(2, std::vector<uint8_t>(extra_pdf.begin(), extra_pdf.end()));
  auto out = pipeline::run_pipeline(*program, std::move(args), std::move(appended));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out.value().page_count, 1u);  // appended pages are not counted

  const std::string path = test::write_temp("pipeline_encrypted", out.value().pdf);
  EXPECT_NE(test::run("/usr/bin/qpdf --check " + path).status, 0);  // no password, no reading
  const auto check = test::run("/usr/bin/qpdf --password=reader --check " + path);
  EXPECT_EQ(check.status, 0) << check.output;
  // The owner password opens the file too, and the count of 3 shows both appended documents
  // survived encryption.
  EXPECT_EQ(test::run("/usr/bin/qpdf --password=owner --show-npages " + path).output, "3\n");
  const std::string shown = test::run("/usr/bin/qpdf --password=reader --show-encryption " + path).output;
  // print=false and copy=false must appear as these denied permissions, while modify, which is
  // left unset, stays allowed.
  EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("modify other: allowed"), std::string::npos) << shown;
}

TEST(Pipeline, DataMadeTemplateValuesIsReadInsteadOfJson) {
  REQUIRE_TOOL("/usr/bin/pdftotext");
  auto program = compiled("<p>{{ rows|length }} rows, first {{ rows[0].name }}</p>");
  ASSERT_TRUE(program);
  using template_::engine::Map;
  using template_::engine::Value;
  // One row map is built and wrapped once, then the same Value is put into the list three times.
  Map row;
  row.append_new(Value::from_string("name"), Value::from_string("shared"));
  const Value shared = Value::from_map(std::move(row));
  Map root;
  root.append_new(Value::from_string("rows"), Value::from_list({shared, shared, shared}));
  // The JSON data gives an empty rows list, so "3 rows" in the output can only come from
  // data_value.
  pipeline::RenderArgs args = data_args(Json{{"rows", Json::array()}});
  args.data_value = Value::from_map(std::move(root));
  auto out = pipeline::run_pipeline(*program, std::move(args), std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().message;
  const std::string path = test::write_temp("pipeline_data_value", out.value().pdf);
  EXPECT_NE(page_text(path, 1).find("3 rows, first shared"), std::string::npos) << page_text(path, 1);
}

TEST(Pipeline, FirstFaultEndsTheRender) {
  // Each case names the text its error message must contain. appends_garbage adds a non-PDF
  // document to be appended.
  struct Case {
    const char* name;
    const char* source;
    const char* css;
    const char* message_part;
    bool appends_garbage = false;
  };
  // The header fails only from page 2 on: the measuring render of page 1
  // succeeds and the fault comes from placing the bands.
  const Case cases[] = {
      {"late header fault",
       "<t:running-header>{% if page.number > 1 %}{{ missing.part }}{% endif %}</t:running-header>"
       "{% for i in range(80) %}<p>line {{ i }}</p>{% endfor %}",
       "", "__header__"},
      {"unknown page size", "<p>x</p>", "@page { size: B99 }", "B99"},
      {"append fault", "<p>x</p>", "", "append", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = compiled(c.source);
    ASSERT_TRUE(program);
    pipeline::RenderArgs args;
    args.css = c.css;
    std::optional<std::vector<std::vector<uint8_t>>> appended;
    // The two bytes 'n','o' are not a PDF, so the append stage must fail with a message that
    // mentions "append".
    if (c.appends_garbage) appended = std::vector<std::vector<uint8_t>>{{'n', 'o'}};
    auto out = pipeline::run_pipeline(*program, std::move(args), std::move(appended));
    // Every case must fail, not only end with a warning, and the message check below shows which
    // stage failed.
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().message.find(c.message_part), std::string::npos) << out.error().message;
  }
}

TEST(Pipeline, AnInterruptEndsTheRenderAtItsNextCheck) {
  // A template that would run for minutes stops at the first poll, which
  // comes after kInterruptPoll.
  auto slow = compiled("{% for i in range(3000) %}{% for j in range(3000) %}{% set x = i + j + i + j %}"
                       "{% endfor %}{% endfor %}");
  ASSERT_TRUE(slow);
  size_t polls = 0;
  pipeline::RenderArgs args;
  // Counts each poll and asks to stop on the very first one.
  args.interrupted = [&] { return ++polls >= 1; };
  auto stopped = pipeline::run_pipeline(*slow, std::move(args), std::nullopt);
  ASSERT_FALSE(stopped.ok());
  // An interrupt is reported as a Render error carrying the fixed interrupted message, not as a
  // template fault.
  EXPECT_EQ(stopped.error().message, pipeline::kInterruptedMessage);
  EXPECT_EQ(stopped.error().code, error::ErrorCode::Render);
  // Exactly one poll proves that the render ended at its first check and polled no further.
  EXPECT_EQ(polls, 1u);

  // A poll that never asks to stop changes nothing.
  auto program = compiled(kReport);
  ASSERT_TRUE(program);
  // Uses the same 40-row report with and without a poll that always returns false.
  pipeline::RenderArgs polled = report_args(40);
  polled.interrupted = [] { return false; };
  auto with_poll = pipeline::run_pipeline(*program, std::move(polled), std::nullopt);
  auto without = pipeline::run_pipeline(*program, report_args(40), std::nullopt);
  ASSERT_TRUE(with_poll.ok() && without.ok());
  EXPECT_EQ(with_poll.value().page_count, without.value().page_count);
  // Equal page counts and byte sizes show that polling leaves layout and output unchanged.
  EXPECT_EQ(with_poll.value().pdf.size(), without.value().pdf.size());
}

}  // namespace
}  // namespace zelvo
