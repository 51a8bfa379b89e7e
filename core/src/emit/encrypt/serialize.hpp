#pragma once
// Writes the encrypted file: the objects as parsed and encrypted, the
// security handler's dictionary, a new cross-reference table and trailer.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "emit/encrypt/parse.hpp"
#include "emit/encrypt/security.hpp"

namespace zelvo::emit::encrypt::serialize {

// "<", two upper-case hexadecimal digits per byte, ">".
std::string hex_string(std::string_view bytes);

// `key` (e.g. " /U ") followed by the hexadecimal string of `bytes`.
void push_named_hex(std::string& out, std::string_view key, std::span<const uint8_t> bytes);

// `value` in decimal, with "-" when negative.
void push_int(std::string& out, int32_t value);

// The cross-reference table for objects 0 to `size` - 1: `offsets` is
// indexed by object number, negative for a number with no object (a free
// entry). Entries end with a space and a line feed.
void write_xref(std::string& out, std::span<const int64_t> offsets);

// The whole encrypted file. Every stream object must carry its ciphertext;
// the security dictionary takes the number `trailer.size`.
void write(std::string& out, std::span<const parse::Object> objects, const parse::Trailer& trailer,
           const SecurityValues& values);

}  // namespace zelvo::emit::encrypt::serialize
