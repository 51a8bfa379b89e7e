#pragma once
// Splits one fuzz input into text parts at lines that read "%%%%", so that
// seed files stay readable: "template\n%%%%\ncss\n%%%%\ndata".
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelvo::fuzz {

inline std::vector<std::string_view> split_parts(const uint8_t* data, size_t size, size_t count) {
  constexpr std::string_view kSeparator = "\n%%%%\n";
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const size_t at = rest.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(rest);
  parts.resize(count);
  return parts;
}

}  // namespace zelvo::fuzz
