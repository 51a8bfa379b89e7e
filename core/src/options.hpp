#pragma once
// Options records of the compile and render calls.
#include <cstdint>
#include <map>
#include <string>

namespace zelvo::options {

struct CompileOptions {
  // Further templates that the main template can include or import by
  // name; added in key order, so compilation is deterministic.
  std::map<std::string, std::string> partials;
  // Nesting limit of includes, imports and macro calls: 0 means 64, and a
  // value above 500 is taken as 500.
  uint32_t max_include_depth = 0;
  // 0: printing, iterating or testing an undefined value is a fault; any
  // other value: it prints nothing, iterates as empty and is false.
  uint8_t missing_policy = 0;
};

}  // namespace zelvo::options
