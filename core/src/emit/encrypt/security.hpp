#pragma once
// The standard security handler, revision 6 (AES-256): the password hash,
// the two AES helpers, and the key material of one encrypted file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "emit/encrypt/encryption.hpp"

namespace zelvo::emit::encrypt {

// Fills `out` with cryptographically random bytes; false when the source
// cannot deliver. The operating system's source is `os_random`; tests hand
// in their own.
using RandomSource = bool (*)(std::span<uint8_t> out);
bool os_random(std::span<uint8_t> out);

// Fills `out` from `random`; a source that cannot deliver is a broken
// invariant ("OS CSPRNG must be available to encrypt").
void draw(RandomSource random, std::span<uint8_t> out);

// Overwrites `size` bytes at `data` in a way the compiler keeps.
void wipe(void* data, size_t size);

// Bytes that hold key material: wiped when they go out of scope.
template <size_t N>
struct Secret {
  std::array<uint8_t, N> bytes{};
  Secret() = default;
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { wipe(bytes.data(), N); }
  std::span<const uint8_t, N> view() const { return bytes; }
};

using Key = Secret<32>;

// Passwords longer than this many bytes of UTF-8 are cut to it before
// hashing, as readers do when they check them.
inline constexpr size_t kMaxPasswordBytes = 127;
std::string_view prepare_password(std::string_view utf8);

// The revision-6 password hash: SHA-256 of password, salt and user data,
// then at least 64 rounds of AES-128-CBC over 64 copies of password, hash
// and user data, each round hashed again with SHA-256, -384 or -512.
// `user_data` is empty or the 48-byte /U value.
Key hash_2b(std::string_view password, std::span<const uint8_t, 8> salt, std::span<const uint8_t> user_data);

// A fresh 16-byte vector from `random`, then `plaintext` padded with PKCS#7
// (a whole block when it is already a multiple of 16) and encrypted with
// AES-256-CBC under `key`: vector followed by ciphertext.
std::string aes_cbc_encrypt(std::span<const uint8_t, 32> key, std::string_view plaintext,
                            RandomSource random = os_random);

// AES-256-CBC of exactly 32 bytes with an all-zero vector and no padding.
Key aes_cbc_nopad_noiv(std::span<const uint8_t, 32> key, std::span<const uint8_t, 32> data);

// The security values of one encrypted file.
struct SecurityValues {
  Key file_key;
  std::array<uint8_t, 48> u{};   // user hash, validation salt, key salt
  std::array<uint8_t, 32> ue{};  // file key under the user's intermediate key
  std::array<uint8_t, 48> o{};   // owner hash, validation salt, key salt
  std::array<uint8_t, 32> oe{};  // file key under the owner's intermediate key
  std::array<uint8_t, 16> perms{};
  int32_t p = 0;
  std::array<uint8_t, 16> id{};  // the file identifier
};

// /P: 0xFFFFF0C0 plus one bit per granted permission, as a signed number.
int32_t permission_number(const Encryption& encryption);

// The length of the owner password drawn when the caller gives none.
inline constexpr size_t kRandomOwnerPasswordBytes = 32;

// Draws the file key, the user salts, the owner password when the caller's
// is absent or empty (kRandomOwnerPasswordBytes, never kept), the owner
// salts, the /Perms filler and the file identifier from `random`, in that
// order, and computes /U, /UE, /O, /OE and /Perms.
SecurityValues make_security_values(const Encryption& encryption, RandomSource random = os_random);

}  // namespace zelvo::emit::encrypt
