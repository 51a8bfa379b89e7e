/*
 * Computes the AES-256 key material of an encrypted PDF through OpenSSL's EVP interface.
 * make_security_values draws random bytes through draw and derives each password's validation hash
 * and intermediate key with hash_2b. It then wraps the file key under each intermediate key with
 * aes_cbc_nopad_noiv and seals the permission block with AES-256-ECB. aes_cbc_encrypt serves the
 * per-string and per-stream encryption of rewrite. Contexts are held in unique_ptrs that call the
 * OpenSSL free functions, secret scratch bytes live in SecretBuffer or Secret, and each library
 * failure panics.
 */
#include "emit/encrypt/security.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "error.hpp"

namespace zelvo::emit::encrypt {

namespace {

// Every OpenSSL failure ends here; none is reported back to the caller.
[[noreturn]] void crypto_failed() { error::panic("AES-256 and SHA-2 must be available to encrypt"); }

// A heap buffer for secret bytes of a size fixed at construction: never
// reallocated, wiped when it goes out of scope.
class SecretBuffer {
 public:
  // Copying is deleted so that a single owner wipes the bytes. The vector is sized once and never
  // grows, so it never moves its contents to a new allocation.
  explicit SecretBuffer(size_t size) : data_(size) {}
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(data_.data(), data_.size()); }
  uint8_t* data() { return data_.data(); }

 private:
  std::vector<uint8_t> data_;
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

CipherCtx new_cipher() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) crypto_failed();
  return ctx;
}

// Runs `size` bytes through an initialised cipher, in pieces that fit its
// int-sized lengths; returns the number of bytes written to `out`.
size_t cipher_update(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t size) {
  // EVP lengths are int, so input goes in pieces of 2^30 bytes; 3 GiB, for example, goes in as
  // three full pieces. written adds up what each piece produced, and the caller adds what
  // cipher_final emits.
  constexpr size_t kPiece = size_t{1} << 30;
  size_t written = 0;
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min(kPiece, size - done);
    int n = 0;
    if (EVP_EncryptUpdate(ctx, out + written, &n, in + done, static_cast<int>(piece)) != 1) crypto_failed();
    written += static_cast<size_t>(n);
    done += piece;
  }
  return written;
}

size_t cipher_final(EVP_CIPHER_CTX* ctx, uint8_t* out) {
  int n = 0;
  if (EVP_EncryptFinal_ex(ctx, out, &n) != 1) crypto_failed();
  return static_cast<size_t>(n);
}

// hash_2b reuses one context across rounds, and each call here restarts it with the new key and
// vector.
void cipher_init(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, bool pad) {
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) != 1) crypto_failed();
  if (EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) != 1) crypto_failed();
}

const uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

}  // namespace

void wipe(void* data, size_t size) {
  // A zero size never reaches OPENSSL_cleanse, so the data pointer of an empty buffer is not used.
  if (size) OPENSSL_cleanse(data, size);
}

bool os_random(std::span<uint8_t> out) {
  // RAND_bytes takes an int length, hence the pieces of 2^30 bytes. A failed piece makes the whole
  // draw false, even though earlier pieces are already written.
  constexpr size_t kPiece = size_t{1} << 30;
  for (size_t done = 0; done < out.size();) {
    const size_t piece = std::min(kPiece, out.size() - done);
    if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) return false;
    done += piece;
  }
  return true;
}

void draw(RandomSource random, std::span<uint8_t> out) {
  // A null source is treated like one that cannot deliver.
  if (!random || !random(out)) error::panic("OS CSPRNG must be available to encrypt");
}

std::string_view prepare_password(std::string_view utf8) { return utf8.substr(0, kMaxPasswordBytes); }

Key hash_2b(std::string_view password, std::span<const uint8_t, 8> salt, std::span<const uint8_t> user_data) {
  // The work of a round grows with the password; only prepared passwords
  // reach here.
  if (password.size() > kMaxPasswordBytes) error::panic("a password is cut to 127 bytes before hashing");

  // K has room for a SHA-512 digest, but only its first k_size bytes are current: 32 after
  // SHA-256, and 48 or 64 after the later digests.
  Secret<64> k;
  size_t k_size = 32;
  MdCtx md(EVP_MD_CTX_new());
  if (!md) crypto_failed();
  unsigned int digest_size = 0;
  if (EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), password.data(), password.size()) != 1 ||
      EVP_DigestUpdate(md.get(), salt.data(), salt.size()) != 1 ||
      EVP_DigestUpdate(md.get(), user_data.data(), user_data.size()) != 1 ||
      EVP_DigestFinal_ex(md.get(), k.bytes.data(), &digest_size) != 1)
    crypto_failed();

  // Both buffers are sized for the largest K (64 bytes), so they are allocated once and reused
  // every round. A 5-byte password with no user data gives 69 bytes per copy and 4416 bytes per
  // buffer.
  const size_t max_unit = password.size() + k.bytes.size() + user_data.size();
  SecretBuffer k1(64 * max_unit);
  SecretBuffer e(64 * max_unit);
  CipherCtx ctx = new_cipher();
  // round counts from 0, so the exit test first applies in the 64th round, where E's last byte
  // must be at most 32; at round 100 it must be at most 69.
  for (unsigned round = 0;; ++round) {
    // K1: (password, K, user data) 64 times; its length is a multiple of 16.
    const size_t unit = password.size() + k_size + user_data.size();
    uint8_t* at = k1.data();
    for (int copy = 0; copy < 64; ++copy) {
      if (!password.empty()) std::memcpy(at, password.data(), password.size());
      std::memcpy(at + password.size(), k.bytes.data(), k_size);
      if (!user_data.empty()) std::memcpy(at + password.size() + k_size, user_data.data(), user_data.size());
      at += unit;
    }
    // size is 64 copies of unit, a multiple of 16 whatever unit is, so unpadded AES accepts it: a
    // 5-byte password with a 32-byte K gives unit 37 and size 2368.
    const size_t size = 64 * unit;
    // The AES-128 key is the first 16 bytes of K, and the vector is the next 16.
    cipher_init(ctx.get(), EVP_aes_128_cbc(), k.bytes.data(), k.bytes.data() + 16, false);
    size_t written = cipher_update(ctx.get(), e.data(), k1.data(), size);
    written += cipher_final(ctx.get(), e.data() + written);
    if (written != size) crypto_failed();

    // The first 16 bytes of E as a big-endian number, modulo 3: since
    // 256 leaves 1 modulo 3, that is the sum of the bytes modulo 3.
    unsigned sum = 0;
    // If the first 16 bytes sum to 770, then 770 mod 3 is 2 and SHA-512 is chosen.
    for (size_t i = 0; i < 16; ++i) sum += e.data()[i];
    const EVP_MD* next = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
    // The digest overwrites K, and its length becomes the next round's K size.
    if (EVP_Digest(e.data(), size, k.bytes.data(), &digest_size, next, nullptr) != 1) crypto_failed();
    k_size = digest_size;

    // At least 64 rounds; then stop once E's last byte is at most the
    // number of rounds done minus 32.
    if (round >= 63 && e.data()[size - 1] <= round - 31) break;
  }
  Key out;
  // Only the first 32 bytes of the final K form the result, whichever digest produced it.
  std::memcpy(out.bytes.data(), k.bytes.data(), out.bytes.size());
  return out;
}

std::string aes_cbc_encrypt(std::span<const uint8_t, 32> key, std::string_view plaintext, RandomSource random) {
  // PKCS#7 always adds at least one byte: 0 or 15 bytes pad to 16, and 16 bytes pad to 32. With
  // the vector in front, 16 bytes of plaintext give 48 bytes of output.
  const size_t padded = (plaintext.size() / 16 + 1) * 16;
  std::string out(16 + padded, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  // The vector is drawn straight into the first 16 bytes of the output and used from there as the
  // CBC vector.
  draw(random, std::span<uint8_t>(bytes, 16));
  CipherCtx ctx = new_cipher();
  cipher_init(ctx.get(), EVP_aes_256_cbc(), key.data(), bytes, true);
  size_t written = cipher_update(ctx.get(), bytes + 16, bytes_of(plaintext), plaintext.size());
  written += cipher_final(ctx.get(), bytes + 16 + written);
  if (written != padded) crypto_failed();
  return out;
}

Key aes_cbc_nopad_noiv(std::span<const uint8_t, 32> key, std::span<const uint8_t, 32> data) {
  // Exactly two blocks with a zero vector and no padding, so 32 bytes go in and 32 come out.
  const uint8_t zero_iv[16] = {};
  Key out;
  CipherCtx ctx = new_cipher();
  cipher_init(ctx.get(), EVP_aes_256_cbc(), key.data(), zero_iv, false);
  size_t written = cipher_update(ctx.get(), out.bytes.data(), data.data(), data.size());
  written += cipher_final(ctx.get(), out.bytes.data() + written);
  if (written != out.bytes.size()) crypto_failed();
  return out;
}

int32_t permission_number(const Encryption& e) {
  // The bits fixed to 1 come first; with all eight permissions granted p is 0xFFFFFFFC, which is
  // -4 as int32_t, and with only print and copy it is 0xFFFFF0D4, which is -3884.
  uint32_t p = 0xFFFFF0C0u;
  if (e.print) p |= 0x4;
  if (e.modify) p |= 0x8;
  if (e.copy) p |= 0x10;
  if (e.annotate) p |= 0x20;
  if (e.fill_forms) p |= 0x100;
  if (e.accessibility) p |= 0x200;
  if (e.assemble) p |= 0x400;
  if (e.high_quality_print) p |= 0x800;
  return static_cast<int32_t>(p);
}

SecurityValues make_security_values(const Encryption& encryption, RandomSource random) {
  SecurityValues v;
  draw(random, v.file_key.bytes);

  const std::string_view user = prepare_password(encryption.user_password);
  // Bytes 32 to 47 of /U hold its two salts and are drawn before the hash fills bytes 0 to 31.
  draw(random, std::span(v.u).subspan<32, 16>());
  const std::span<const uint8_t, 8> user_validation_salt(v.u.data() + 32, 8);
  const std::span<const uint8_t, 8> user_key_salt(v.u.data() + 40, 8);
  {
    // The user hashes take no user data. The same password with the key salt gives the
    // intermediate key that wraps the file key into /UE.
    const Key hash = hash_2b(user, user_validation_salt, {});
    std::memcpy(v.u.data(), hash.bytes.data(), 32);
    const Key intermediate = hash_2b(user, user_key_salt, {});
    const Key wrapped = aes_cbc_nopad_noiv(intermediate.view(), v.file_key.view());
    v.ue = wrapped.bytes;
  }

  // Without an owner password of its own the file gets a random one that
  // nobody learns, so that the user password never lifts the permissions.
  Secret<kRandomOwnerPasswordBytes> random_owner;
  std::string_view owner;
  // An empty owner password counts as absent.
  if (encryption.owner_password && !encryption.owner_password->empty()) {
    owner = prepare_password(*encryption.owner_password);
  } else {
    draw(random, random_owner.bytes);
    // The 32 random bytes serve as the password directly; they are within the 127-byte limit, so
    // they skip prepare_password.
    owner = std::string_view(reinterpret_cast<const char*>(random_owner.bytes.data()), random_owner.bytes.size());
  }
  draw(random, std::span(v.o).subspan<32, 16>());
  const std::span<const uint8_t, 8> owner_validation_salt(v.o.data() + 32, 8);
  const std::span<const uint8_t, 8> owner_key_salt(v.o.data() + 40, 8);
  {
    // The owner hashes mix in the full 48-byte /U, so /U must be complete before this block runs.
    const Key hash = hash_2b(owner, owner_validation_salt, v.u);
    std::memcpy(v.o.data(), hash.bytes.data(), 32);
    const Key intermediate = hash_2b(owner, owner_key_salt, v.u);
    const Key wrapped = aes_cbc_nopad_noiv(intermediate.view(), v.file_key.view());
    v.oe = wrapped.bytes;
  }

  // The permission block: /P low byte first, 0xFF up to byte 7, "T" for
  // encrypted metadata, "adb", four random bytes; one AES-256 block.
  v.p = permission_number(encryption);
  Secret<16> block;
  const auto p = static_cast<uint32_t>(v.p);
  // /P goes in low byte first, so -4 (0xFFFFFFFC) gives FC FF FF FF.
  for (int i = 0; i < 4; ++i) block.bytes[i] = static_cast<uint8_t>(p >> (8 * i));
  for (int i = 4; i < 8; ++i) block.bytes[i] = 0xFF;
  block.bytes[8] = 'T';
  block.bytes[9] = 'a';
  block.bytes[10] = 'd';
  block.bytes[11] = 'b';
  draw(random, std::span(block.bytes).subspan<12, 4>());
  CipherCtx ctx = new_cipher();
  // ECB takes no vector, and with padding off exactly one block goes in and one comes out.
  cipher_init(ctx.get(), EVP_aes_256_ecb(), v.file_key.bytes.data(), nullptr, false);
  size_t written = cipher_update(ctx.get(), v.perms.data(), block.bytes.data(), 16);
  written += cipher_final(ctx.get(), v.perms.data() + written);
  if (written != 16) crypto_failed();

  // The file identifier is the last draw.
  draw(random, v.id);
  return v;
}

}  // namespace zelvo::emit::encrypt
