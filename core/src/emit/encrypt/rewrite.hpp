#pragma once
// Encrypts a finished file of the PDF object writer: every string and
// stream with AES-256 under a fresh file key, plus the security handler's
// dictionary and a random file identifier.
#include <string>
#include <vector>

#include "emit/encrypt/encryption.hpp"
#include "emit/encrypt/parse.hpp"
#include "emit/encrypt/security.hpp"

namespace zelvo::emit::encrypt {

// Encrypts, object by object in file order, each object's strings from the
// last to the first (replacing them in its dictionary text by hexadecimal
// strings) and then its stream data into `ciphertext`.
void encrypt_objects(std::vector<parse::Object>& objects, std::span<const uint8_t, 32> file_key,
                     RandomSource random = os_random);

// The encrypted file. `pdf` must be the writer's own output; the random
// source failing stops the call without returning anything.
std::string rewrite(std::string pdf, const Encryption& encryption, RandomSource random = os_random);

}  // namespace zelvo::emit::encrypt
