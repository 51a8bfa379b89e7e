// The security handler's pieces: AES against published vectors, the key
// material checked by decrypting it again, /P and /Perms, and a random
// source that fails.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "emit/encrypt/rewrite.hpp"
#include "emit/encrypt/security.hpp"
#include "error.hpp"

using namespace zelvo;
using namespace zelvo::emit::encrypt;

namespace {

std::vector<uint8_t> unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A counting source: byte k of the whole stream of draws is k modulo 256.
size_t drawn = 0;
bool counting_random(std::span<uint8_t> out) {
  for (auto& b : out) b = static_cast<uint8_t>(drawn++);
  return true;
}

// Delivers `budget` bytes, then fails.
size_t budget = 0;
bool limited_random(std::span<uint8_t> out) {
  if (out.size() > budget) return false;
  budget -= out.size();
  for (auto& b : out) b = 0x5A;
  return true;
}

bool failing_random(std::span<uint8_t>) { return false; }

// AES-256 decryption through OpenSSL, as a reader would do it.
std::vector<uint8_t> aes256_decrypt(const EVP_CIPHER* cipher, std::span<const uint8_t> key, const uint8_t* iv,
                                    std::span<const uint8_t> data, bool pad) {
  std::vector<uint8_t> out(data.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, pad);
  EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(n + m) : 0);
  return out;
}

Encryption passwords(std::string user, std::optional<std::string> owner) {
  Encryption e;
  e.user_password = std::move(user);
  e.owner_password = std::move(owner);
  return e;
}

std::string panic_message(auto&& call) {
  try {
    call();
  } catch (const error::Panic& p) {
    return p.message;
  }
  return "no panic";
}

}  // namespace

TEST(Aes, PublishedVectors) {
  // FIPS 197, appendix C.3: with an all-zero vector the first CBC block is
  // the bare cipher.
  std::vector<uint8_t> key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  std::vector<uint8_t> data = unhex("00112233445566778899aabbccddeeff00000000000000000000000000000000");
  Key sealed = aes_cbc_nopad_noiv(std::span<const uint8_t, 32>(key.data(), 32), std::span<const uint8_t, 32>(data.data(), 32));
  EXPECT_EQ(to_hex(std::span<const uint8_t>(sealed.bytes).first(16)), "8ea2b7ca516745bfeafc49904b496089");
  EXPECT_EQ(aes256_decrypt(EVP_aes_256_cbc(), key, std::vector<uint8_t>(16).data(), sealed.bytes, false), data);

  // NIST SP 800-38A, F.2.5 (CBC-AES256): the vector comes from the random
  // source, then the two blocks and a whole block of padding.
  key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  drawn = 0;
  const std::string out = aes_cbc_encrypt(std::span<const uint8_t, 32>(key.data(), 32),
                                          std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()),
                                          counting_random);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(to_hex(std::string_view(out).substr(0, 48)),
            "000102030405060708090a0b0c0d0e0f"
            "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
            "9cfc4e967edb808d679f777bc6702c7d");
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
  EXPECT_EQ(aes256_decrypt(EVP_aes_256_cbc(), key, bytes, {bytes + 16, 48}, true), plain);
}

TEST(Aes, PaddingAndFreshVectors) {
  const std::vector<uint8_t> key(32, 7);
  const std::span<const uint8_t, 32> k(key.data(), 32);
  struct Case {
    size_t plain;
    size_t sealed;
  } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48}, {1000, 1024}};
  for (const auto& c : cases) {
    const std::string plain(c.plain, 'x');
    const std::string a = aes_cbc_encrypt(k, plain), b = aes_cbc_encrypt(k, plain);
    ASSERT_EQ(a.size(), c.sealed) << c.plain;
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16)) << "every string gets its own vector";
    const auto* bytes = reinterpret_cast<const uint8_t*>(a.data());
    EXPECT_EQ(aes256_decrypt(EVP_aes_256_cbc(), key, bytes, {bytes + 16, a.size() - 16}, true),
              std::vector<uint8_t>(plain.begin(), plain.end()));
  }
}

TEST(Security, PermissionNumbers) {
  Encryption all;
  EXPECT_EQ(permission_number(all), -4);
  Encryption none = all;
  for (bool* f : {&none.print, &none.modify, &none.copy, &none.annotate, &none.fill_forms, &none.accessibility,
                  &none.assemble, &none.high_quality_print})
    *f = false;
  EXPECT_EQ(permission_number(none), -3904);
  Encryption print = none;
  print.print = true;
  EXPECT_EQ(permission_number(print), -3900);
  Encryption forms = none;
  forms.fill_forms = forms.high_quality_print = true;
  EXPECT_EQ(permission_number(forms), static_cast<int32_t>(0xFFFFF0C0u | 0x100 | 0x800));
}

TEST(Security, KeyMaterialDecryptsBackToTheFileKey) {
  // Long enough to live on the heap: the owner password must outlive its use.
  const std::string owner = "an owner password of forty-one characters";
  Encryption e = passwords("user", owner);
  e.copy = false;
  e.assemble = false;
  drawn = 0;
  const SecurityValues v = make_security_values(e, counting_random);
  // Draws in order: file key 32, user salts 16, owner salts 16, /Perms filler 4, identifier 16.
  EXPECT_EQ(drawn, 84u);
  EXPECT_EQ(to_hex(v.file_key.bytes), to_hex(unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")));
  EXPECT_EQ(to_hex(std::span<const uint8_t>(v.u).subspan(32)), "202122232425262728292a2b2c2d2e2f");
  EXPECT_EQ(to_hex(std::span<const uint8_t>(v.o).subspan(32)), "303132333435363738393a3b3c3d3e3f");
  EXPECT_EQ(to_hex(v.id), "4445464748494a4b4c4d4e4f50515253");

  // /U and /O hold the hashes of the validation salts; /UE and /OE open
  // with the hashes of the key salts.
  const auto salt = [](const std::array<uint8_t, 48>& value, size_t at) {
    return std::span<const uint8_t, 8>(value.data() + at, 8);
  };
  EXPECT_EQ(to_hex(hash_2b("user", salt(v.u, 32), {}).bytes), to_hex(std::span<const uint8_t>(v.u).first(32)));
  EXPECT_EQ(to_hex(hash_2b(owner, salt(v.o, 32), v.u).bytes), to_hex(std::span<const uint8_t>(v.o).first(32)));
  const std::vector<uint8_t> zero_iv(16);
  const Key user_key = hash_2b("user", salt(v.u, 40), {});
  const Key owner_key = hash_2b(owner, salt(v.o, 40), v.u);
  const std::vector<uint8_t> file_key(v.file_key.bytes.begin(), v.file_key.bytes.end());
  EXPECT_EQ(aes256_decrypt(EVP_aes_256_cbc(), user_key.bytes, zero_iv.data(), v.ue, false), file_key);
  EXPECT_EQ(aes256_decrypt(EVP_aes_256_cbc(), owner_key.bytes, zero_iv.data(), v.oe, false), file_key);

  // /Perms: /P low byte first, 0xFF, "T", "adb", then the four random bytes.
  const auto perms = aes256_decrypt(EVP_aes_256_ecb(), file_key, nullptr, v.perms, false);
  EXPECT_EQ(to_hex(perms), "ecfbffffffffffff5461646240414243");
  EXPECT_EQ(v.p, static_cast<int32_t>(0xFFFFFBEC));
}

TEST(Security, WithoutAnOwnerPasswordARandomOneOwnsTheFile) {
  for (const std::optional<std::string>& owner : {std::optional<std::string>(), std::optional<std::string>("")}) {
    drawn = 0;
    const SecurityValues v = make_security_values(passwords("same", owner), counting_random);
    // The 32 bytes of the owner password are drawn after the user salts.
    EXPECT_EQ(drawn, 84u + kRandomOwnerPasswordBytes);
    EXPECT_EQ(to_hex(std::span<const uint8_t>(v.o).subspan(32)), "505152535455565758595a5b5c5d5e5f");
    std::string drawn_password;
    for (uint8_t b = 0x30; b < 0x50; ++b) drawn_password += static_cast<char>(b);
    const auto owner_hash = [&](std::string_view password) {
      return to_hex(hash_2b(password, std::span<const uint8_t, 8>(v.o.data() + 32, 8), v.u).bytes);
    };
    const std::string stored = to_hex(std::span<const uint8_t>(v.o).first(32));
    EXPECT_EQ(owner_hash(drawn_password), stored);
    for (std::string_view guess : {"same", ""}) EXPECT_NE(owner_hash(guess), stored) << guess;
  }
  // Two sets of values never share key, salts or identifier.
  const SecurityValues v = make_security_values(passwords("same", std::nullopt));
  const SecurityValues w = make_security_values(passwords("same", std::nullopt));
  EXPECT_NE(to_hex(v.file_key.bytes), to_hex(w.file_key.bytes));
  EXPECT_NE(to_hex(v.u), to_hex(w.u));
  EXPECT_NE(to_hex(v.o), to_hex(w.o));
  EXPECT_NE(to_hex(v.id), to_hex(w.id));
}

TEST(Security, PasswordsAreCutTo127Bytes) {
  const std::string long_password(300, 'p');
  EXPECT_EQ(prepare_password(long_password), std::string(127, 'p'));
  EXPECT_EQ(prepare_password("short"), "short");
  // A multi-byte character is cut inside, byte-wise, as readers cut it.
  const std::string accents = std::string(126, 'a') + "\xC3\xA9";
  EXPECT_EQ(prepare_password(accents).size(), 127u);
  drawn = 0;
  const SecurityValues v = make_security_values(passwords(long_password, std::nullopt), counting_random);
  EXPECT_EQ(to_hex(hash_2b(std::string(127, 'p'), std::span<const uint8_t, 8>(v.u.data() + 32, 8), {}).bytes),
            to_hex(std::span<const uint8_t>(v.u).first(32)));
}

TEST(Security, AnUnavailableRandomSourceStopsTheCall) {
  EXPECT_EQ(panic_message([] { make_security_values(passwords("u", "o"), failing_random); }),
            "OS CSPRNG must be available to encrypt");
  const std::vector<uint8_t> key(32);
  EXPECT_EQ(panic_message([&] { aes_cbc_encrypt(std::span<const uint8_t, 32>(key.data(), 32), "x", failing_random); }),
            "OS CSPRNG must be available to encrypt");
  // A source that gives out while the strings are being encrypted stops the
  // rewrite as well: nothing half-encrypted is handed back.
  const std::string pdf =
      "%PDF-1.7\n%\x80\x80\x80\x80\n\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [ ] /Count 0 >>\nendobj\n3 0 obj\n<< /Title (a) /Subject (b) >>\nendobj\n";
  std::string file = pdf + "xref\n0 4\n0000000000 65535 f\r\n";
  for (size_t offset : {pdf.find("1 0 obj"), pdf.find("2 0 obj"), pdf.find("3 0 obj")}) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
    file += line;
  }
  file += "trailer\n<< /Size 4 /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + std::to_string(pdf.size()) + "\n%%EOF";
  budget = 84 + 16;  // the key material and one string
  EXPECT_EQ(panic_message([&] { rewrite(file, passwords("u", "o"), limited_random); }),
            "OS CSPRNG must be available to encrypt");
  budget = 84 + 32;
  EXPECT_EQ(panic_message([&] { rewrite(file, passwords("u", "o"), limited_random); }), "no panic");
}
