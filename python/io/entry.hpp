#pragma once
// The entry points of the helper object that holds appending and encryption,
// and with them libqpdf and libcrypto, so that importing the extension does
// not load those libraries. Both sides are built together from the same
// headers, so C++ values pass between them by pointer. Each entry tells
// whether it finished, ran out of memory, or was stopped by a broken
// invariant whose message it leaves in `fault`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "append.hpp"
#include "emit/encrypt/encryption.hpp"
#include "error.hpp"

namespace zelvo::io_entry {

using AppendResult = error::Result<std::vector<uint8_t>, append::AppendError>;

enum class Outcome : int { Done, OutOfMemory, Fault };

using RewriteEntry = Outcome (*)(std::string* pdf, const emit::encrypt::Encryption* encryption, std::string* fault);
using AppendEntry = Outcome (*)(std::span<const uint8_t> base, std::span<const std::span<const uint8_t>> extras,
                                std::string_view base_password, std::optional<AppendResult>* out,
                                std::string* fault);
using AppendMessageEntry = Outcome (*)(const append::AppendError* error, std::string* message, std::string* fault);

inline constexpr const char* kLibrary = "libzelvo_plenix_io.so";
inline constexpr const char* kRewrite = "zelvo_plenix_io_rewrite";
inline constexpr const char* kAppend = "zelvo_plenix_io_append";
inline constexpr const char* kAppendMessage = "zelvo_plenix_io_append_message";

}  // namespace zelvo::io_entry
