#pragma once
// The options of one PDF write: document information and output options.
#include <cstdint>
#include <optional>
#include <string>

#include "emit/encrypt/encryption.hpp"
#include "emit/watermark.hpp"

namespace zelvo::emit {

// Creation time used when the caller gives none: 2000-01-01T00:00:00Z.
inline constexpr int64_t kDefaultCreationDate = 946684800;

struct EmitOptions {
  std::optional<int64_t> creation_date;  // Unix seconds
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> keywords;
  std::optional<watermark::Watermark> watermark;
  std::optional<std::string> lang;  // written only with pdf_ua; absent then means "en-US"
  std::optional<encrypt::Encryption> encryption;
  bool cmyk = false;
  bool pdf_a = false;
  bool pdf_ua = false;
};

}  // namespace zelvo::emit
