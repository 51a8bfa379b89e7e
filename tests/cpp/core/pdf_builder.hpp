#pragma once
// Small PDF files for the append tests, made with the PDF library itself.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace append_test {

using Bytes = std::vector<uint8_t>;

inline QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }

// A page whose content shows `label`; text read back from the content
// stream identifies the page.
inline QPDFObjectHandle make_page(QPDF& pdf, const std::string& label, bool with_box = true) {
  auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  auto resources = QPDFObjectHandle::parse("<< >>");
  resources.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
  resources.getKey("/Font").replaceKey("/F1", pdf.makeIndirectObject(font));
  auto content = QPDFObjectHandle::newStream(&pdf, "BT /F1 12 Tf 72 720 Td (" + label + ") Tj ET\n");
  auto page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", name("/Page"));
  if (with_box) {
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612 792]"));
    page.replaceKey("/Resources", resources);
  }
  page.replaceKey("/Contents", content);
  return pdf.makeIndirectObject(page);
}

struct WriteOptions {
  std::string version = "1.7";
  bool object_streams = false;
  std::string user_password;  // encrypts with AES-256 when `encrypt`
  bool encrypt = false;
};

inline Bytes write(QPDF& pdf, const WriteOptions& opts = {}) {
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.setStaticID(true);
  w.setCompressStreams(false);
  w.setDecodeLevel(qpdf_dl_none);
  // Forcing a version would drop the encryption, which needs 1.7 and more.
  if (opts.encrypt) {
    w.setMinimumPDFVersion(opts.version);
  } else {
    w.forcePDFVersion(opts.version);
  }
  if (opts.object_streams) w.setObjectStreamMode(qpdf_o_generate);
  if (opts.encrypt) {
    w.setR6EncryptionParameters(opts.user_password.c_str(), "owner secret", true, true, true, true, true, true,
                                qpdf_r3p_full, true);
  }
  w.write();
  auto buf = w.getBufferSharedPointer();
  return Bytes(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

// A file of pages labelled prefix1, prefix2, ...; `edit` may change the
// document before it is written.
inline Bytes make_pdf(const std::string& prefix, int pages, const WriteOptions& opts = {},
                      const std::function<void(QPDF&)>& edit = {}) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper helper(pdf);
  for (int i = 1; i <= pages; ++i) helper.addPage(make_page(pdf, prefix + std::to_string(i)), false);
  if (edit) edit(pdf);
  return write(pdf, opts);
}

// Reads a file the way a test inspects results (warnings silenced).
inline void open(QPDF& pdf, const Bytes& bytes, const char* password = nullptr) {
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("result", reinterpret_cast<const char*>(bytes.data()), bytes.size(), password);
}

// The label each page shows, in page order.
inline std::vector<std::string> page_labels(QPDF& pdf) {
  std::vector<std::string> labels;
  for (auto page : pdf.getAllPages()) {
    auto data = page.getKey("/Contents").getStreamData(qpdf_dl_all);
    std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    auto open_paren = text.find('(');
    auto close_paren = text.find(')');
    labels.push_back(open_paren == std::string::npos ? "?" : text.substr(open_paren + 1, close_paren - open_paren - 1));
  }
  return labels;
}

// A file written by hand: object i + 1 is objects[i], object 1 the catalog.
inline Bytes raw_pdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t offset : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

inline bool have_qpdf_tool() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

// Output of `qpdf --check` on the bytes and whether it found nothing wrong.
inline bool qpdf_check(const Bytes& bytes, std::string& report, const char* password = nullptr) {
  char path[] = "/tmp/zelvo_append_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  std::string cmd = std::string("qpdf --check ") + (password ? std::string("--password=") + password + " " : "") +
                    path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) report += buf;
  int status = p ? pclose(p) : -1;
  std::remove(path);
  return status == 0;
}

}  // namespace append_test
