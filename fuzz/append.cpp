// Appending: the input is read both as the base file (opened with the
// password "fuzz" when it needs one) and as a file appended to a small
// valid one. Input: a PDF file.
#include <span>
#include <string>
#include <vector>

#include "append.hpp"

using namespace zelvo;

namespace {

// A one-page file with a correct cross-reference table.
std::vector<uint8_t> one_page_pdf() {
  const char* objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream",
  };
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string number = std::to_string(offset);
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> valid = one_page_pdf();
  const std::span<const uint8_t> input(data, size);
  const std::span<const uint8_t> valid_view(valid);
  (void)append::append_pdfs(input, std::span<const std::span<const uint8_t>>(&valid_view, 1), "fuzz");
  (void)append::append_pdfs(valid_view, std::span<const std::span<const uint8_t>>(&input, 1));
  return 0;
}
