#pragma once
// Included first in every file of a clang build. The PDF library's JSON
// header holds a class with a `std::vector<JSON>` member nested inside JSON
// itself; in C++20 clang defines that class's constexpr virtual destructor as
// soon as the nested class is complete, which instantiates the vector's
// destructor while JSON is still incomplete and fails. Declaring the
// destructor as an explicit specialization before the header lets the nested
// class refer to it without instantiating it; it is defined once JSON is
// complete, with the same effect as the library's own.
#include <vector>

class JSON;

template <>
constexpr std::vector<JSON>::~vector() noexcept;

#include <qpdf/JSON.hh>

template <>
constexpr std::vector<JSON>::~vector() noexcept {
  clear();
}
