#include "emit/encrypt/rewrite.hpp"

#include "emit/encrypt/serialize.hpp"

namespace zelvo::emit::encrypt {

void encrypt_objects(std::vector<parse::Object>& objects, std::span<const uint8_t, 32> file_key,
                     RandomSource random) {
  for (auto& object : objects) {
    // Backwards, so that the positions of the earlier strings stay valid.
    for (auto it = object.strings.rbegin(); it != object.strings.rend(); ++it) {
      const std::string sealed = serialize::hex_string(aes_cbc_encrypt(file_key, it->bytes, random));
      object.dict.replace(it->start, it->end - it->start, sealed);
    }
    if (object.stream) {
      object.ciphertext = aes_cbc_encrypt(file_key, *object.stream, random);
      object.stream.reset();  // the plain data are no longer needed
    }
  }
}

std::string rewrite(std::string pdf, const Encryption& encryption, RandomSource random) {
  parse::File file = parse::read(pdf);
  const size_t plain_size = pdf.size();
  pdf = std::string();  // the objects now hold everything the new file needs

  const SecurityValues values = make_security_values(encryption, random);
  encrypt_objects(file.objects, values.file_key.view(), random);

  std::string out;
  // Strings double in size as hexadecimal; every string and stream gains
  // a vector and padding.
  out.reserve(plain_size + plain_size / 4 + 64 * file.objects.size() + 1024);
  serialize::write(out, file.objects, file.trailer, values);
  return out;
}

}  // namespace zelvo::emit::encrypt
