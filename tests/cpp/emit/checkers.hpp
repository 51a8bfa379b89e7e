#pragma once
// Runs the independent PDF checkers (qpdf, poppler, pikepdf) on files the
// tests write; a test skips when its checker is not installed.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>
#include <zlib.h>

namespace zelvo::test {

struct RunResult {
  int status = -1;
  std::string output;  // standard output and standard error
};

inline RunResult run(const std::string& command) {
  RunResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  int rc = pclose(pipe);
  result.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return result;
}

inline bool have_tool(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

inline bool have_pikepdf() {
  static const bool ok = have_tool("/usr/bin/python3") && run("/usr/bin/python3 -c 'import pikepdf'").status == 0;
  return ok;
}

// A directory for this process's files, removed when the tests end.
inline const std::filesystem::path& temp_dir() {
  struct Dir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zelvo_emit_" + std::to_string(getpid()));
    Dir() { std::filesystem::create_directories(path); }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Dir dir;
  return dir.path;
}

// Writes `bytes` to a file named after the test, in temp_dir().
inline std::string write_temp(const std::string& name, const std::string& bytes) {
  auto path = (temp_dir() / (name + ".pdf")).string();
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::string inflate(std::string_view data) {
  std::string out(size_t{1} << 22, '\0');
  uLongf size = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                 data.size()) != Z_OK)
    return "<not inflatable>";
  out.resize(size);
  return out;
}

// The text of object `number` up to its "endobj", with the data of a
// Flate-compressed stream inflated.
inline std::string object_text(const std::string& pdf, int number) {
  auto at = pdf.find("\n" + std::to_string(number) + " 0 obj\n");
  if (at == std::string::npos) return {};
  std::string text = pdf.substr(at + 1, pdf.find("endobj", at) - at - 1);
  const auto data = text.find(">>\nstream\n");
  if (data == std::string::npos || text.substr(0, data).find("/FlateDecode") == std::string::npos) return text;
  const auto end = text.rfind("\nendstream");
  return text.substr(0, data + 10) + inflate(std::string_view(text).substr(data + 10, end - data - 10)) +
         text.substr(end);
}

}  // namespace zelvo::test

#define REQUIRE_TOOL(path) \
  if (!zelvo::test::have_tool(path)) GTEST_SKIP() << path << " is not installed"
#define REQUIRE_PIKEPDF() \
  if (!zelvo::test::have_pikepdf()) GTEST_SKIP() << "pikepdf is not installed"
