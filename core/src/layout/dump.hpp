#pragma once
// A readable text form of a fragment tree, one fragment a line, indented by
// depth; for tests and debugging.
#include <string>

#include "layout/fragment.hpp"

namespace zelvo::layout::dump {

// Lines such as
//   box #3 role=2 rect=(0,16 300x20) bg=ff0000ff border=1,0,0,0
//     text #4 rect=(0,16 35.5x20) size=16 face=Inter glyphs=5 x0=0 color=000000ff
// Numbers are printed in their shortest exact form.
std::string to_text(const fragment::Fragment& root);

}  // namespace zelvo::layout::dump
