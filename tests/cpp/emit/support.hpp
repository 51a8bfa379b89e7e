#pragma once
// Shared helpers of the link, tagging and PDF/A tests: building a file,
// reading objects back, and asking pikepdf about a written file.
#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "emit/checkers.hpp"
#include "emit/document.hpp"
#include "emit/fixtures.hpp"

namespace zelvo::test {

inline std::string build(const std::vector<paginate::Page>& pages, const emit::EmitOptions& options = {}) {
  return emit::document::build(pages, options, image::NoImages{});
}

// qpdf --check's complaints, empty when the file passes.
inline std::string qpdf_check(const std::string& path) {
  auto r = run("/usr/bin/qpdf --check " + path);
  return r.status == 0 ? "" : r.output;
}

// Runs `code` with `pdf` opened by pikepdf; its standard output.
inline std::string pikepdf(const std::string& path, const std::string& code, const std::string& password = "") {
  const std::string script = path + ".py";
  std::ofstream(script) << "import pikepdf\npdf = pikepdf.open(\"" << path << "\", password=\"" << password << "\")\n"
                        << code << "\n";
  return run("/usr/bin/python3 " + script).output;
}

// Lower-case hexadecimal, as Python's bytes.hex() prints.
inline std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// A box fragment (no paint) with a structure role.
inline layout::fragment::Fragment role_box(uint8_t role, std::vector<layout::fragment::Fragment> children = {},
                                           uint8_t heading_level = 0) {
  layout::fragment::Fragment f;
  f.content = layout::fragment::Decoration{};
  f.role = role;
  f.heading_level = heading_level;
  f.children = std::move(children);
  return f;
}

}  // namespace zelvo::test

#define CHECK_WITH_QPDF(name, pdf)                                              \
  do {                                                                          \
    if (zelvo::test::have_tool("/usr/bin/qpdf"))                                \
      EXPECT_EQ(zelvo::test::qpdf_check(zelvo::test::write_temp(name, pdf)), ""); \
  } while (0)
