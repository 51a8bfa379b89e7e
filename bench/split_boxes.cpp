// Whole renders of documents whose boxes are split over pages and painted on
// every page they reach: ordinary ones (a dark card, a long bordered table,
// nested cards, a flex sidebar, a CV grid with a closing row) and hostile
// ones (thousands of decorated boxes stretched beside content over many
// pages, hundreds of nested decorated boxes), which end in their PDF or in
// the bound on pieces. Prints milliseconds per document and the outcome.
#include <chrono>
#include <cstdio>
#include <string>

#include "pipeline/pipeline.hpp"

using namespace zelvo;

namespace {

// Concatenation of count copies of piece; a count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// count words prefix0 … prefix(count-1), each followed by a space; words("r3_", 2) gives "r3_0
// r3_1 ".
std::string words(const std::string& prefix, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += prefix + std::to_string(i) + " ";
  return out;
}

// count paragraphs of length words each, the words of paragraph i prefixed with prefix, i and an
// underscore; paragraphs("x", 2, 2) gives "<p>x0_0 x0_1 </p><p>x1_0 x1_1 </p>".
std::string paragraphs(const std::string& prefix, int count, int length = 30) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "<p>" + words(prefix + std::to_string(i) + "_", length) + "</p>";
  return out;
}

std::string lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "<br>line " : "line ") + std::to_string(i);
  return out;
}

// Compiles once and loads fonts once, both outside the timing, then renders kRuns times on A5
// pages and prints the average per run with the outcome of the last run. A compile failure is
// printed and nothing is timed.
void time_render(const char* label, const std::string& html) {
  auto program = pipeline::compile(html);
  if (!program.ok()) {
    std::printf("split_boxes %s: compile failed: %s\n", label, program.error().message.c_str());
    return;
  }
  const auto fonts = pipeline::load_fonts({});
  constexpr int kRuns = 3;
  std::string outcome;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) {
    pipeline::RenderArgs args;
    args.css = "@page { size: A5 }";
    args.fonts = fonts;
    args.emit.creation_date = 1700000000;
    auto out = pipeline::run_pipeline(*program.value(), std::move(args), std::nullopt);
    // A failed render does not stop the loop: its time is still counted and its message becomes
    // the outcome.
    outcome = out.ok() ? std::to_string(out.value().page_count) + " pages, " +
                             std::to_string(out.value().pdf.size()) + " bytes"
                       : "fails: " + out.error().message;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRuns;
  std::printf("split_boxes %s: %s: %.2f ms per document\n", label, outcome.c_str(), ms);
}

}  // namespace

int main() {
  const std::string dark = "background: #223344; color: #fff";
  time_render("dark card over eight pages",
              "<div style=\"" + dark + "; padding: 12px\">" + paragraphs("x", 40) + "</div>");
  // 600 single-cell rows of 8 words each inside one bordered, padded table.
  std::string table = "<table style=\"border: 4px solid #c00; padding: 20px\">";
  for (int i = 0; i < 600; ++i) table += "<tr><td>" + words("r" + std::to_string(i) + "_", 8) + "</td></tr>";
  time_render("bordered table of 600 rows", table + "</table>");
  time_render("nested cards", "<div style=\"background: #000; padding: 10px; border: 2px solid #888\"><p>lead</p>"
                              "<div style=\"" + dark + "; padding: 10px; border: 2px solid #c00\">" +
                                  paragraphs("x", 150) + "</div></div>");
  time_render("flex sidebar", "<div style=\"display: flex\"><div style=\"width: 150px; " + dark +
                                  "\"><p>Contact</p></div><div style=\"flex: 1\">" + paragraphs("k", 80, 20) +
                                  "</div></div>");
  time_render("CV grid with a closing row",
              "<div style=\"display: grid; grid-template-columns: 180px 1fr; grid-template-areas: 'head head' "
              "'side main' 'foot foot'\"><header style=\"grid-area: head\">Name</header><aside style=\"grid-area: "
              "side; " + dark + "\">Contact</aside><main style=\"grid-area: main\">" + paragraphs("job", 60, 25) +
                  "</main><footer style=\"grid-area: foot; background: #eee\">References</footer></div>");
  // Used by the flex case; the table case spells the same style on each td instead.
  const std::string decorated = "<div style=\"background: #dde; border: 1px solid #888\">x</div>";
  // A single row: a first cell of 2000 lines beside 2000 small decorated cells.
  time_render("2,000 cells beside a tall cell",
              "<table><tr><td>" + lines(2000) + "</td>" +
                  repeat("<td style=\"background: #dde; border: 1px solid #888\">x</td>", 2000) + "</tr></table>");
  time_render("flex row of 2,000 items beside a tall one",
              "<div style=\"display: flex\"><div>" + lines(2000) + "</div>" + repeat(decorated, 2000) + "</div>");
  // 450 decorated boxes each wrap the next, around one paragraph of 3000 lines; the closing tags
  // are repeated the same number of times to match.
  time_render("450 nested boxes over 60 pages",
              repeat("<div style=\"background: #eef; border: 1px solid #888\">", 450) + "<p>" + lines(3000) +
                  "</p>" + repeat("</div>", 450));
  return 0;
}
