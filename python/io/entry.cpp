// The helper object's entry points: appending and encryption behind a
// boundary that no exception crosses.
#include "entry.hpp"

#include <exception>
#include <new>
#include <utility>

#include <openssl/crypto.h>

#include "emit/encrypt/rewrite.hpp"

namespace {

using zelvo::io_entry::Outcome;

// A fault's message; running out of memory while keeping it counts as that.
Outcome fault_with(std::string* fault, const char* message) noexcept {
  try {
    *fault = message;
    return Outcome::Fault;
  } catch (...) {
    return Outcome::OutOfMemory;
  }
}

template <typename F>
Outcome caught(std::string* fault, F&& body) noexcept {
  try {
    body();
    return Outcome::Done;
  } catch (const std::bad_alloc&) {
    return Outcome::OutOfMemory;
  } catch (const zelvo::error::Panic& p) {
    return fault_with(fault, p.message.c_str());
  } catch (const std::exception& e) {
    return fault_with(fault, e.what());
  } catch (...) {
    return fault_with(fault, "unknown internal fault");
  }
}

// Runs `body`, then frees the calling thread's libcrypto state (its random
// generators, error queue). Left in place, that state is freed by a
// thread-exit destructor, which for a daemon thread ended at interpreter
// exit runs alongside libcrypto's own exit cleanup of the same records: a
// double free. The extension calls the helper only while it counts the
// thread as busy, and exit waits for that count, so freeing it here leaves
// the thread nothing to free at its end, whoever initialised libcrypto.
template <typename F>
Outcome contained(std::string* fault, F&& body) noexcept {
  const Outcome outcome = caught(fault, std::forward<F>(body));
  OPENSSL_thread_stop();
  return outcome;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Outcome zelvo_plenix_io_rewrite(
    std::string* pdf, const zelvo::emit::encrypt::Encryption* encryption, std::string* fault) {
  return contained(fault, [&] { *pdf = zelvo::emit::encrypt::rewrite(std::move(*pdf), *encryption); });
}

extern "C" __attribute__((visibility("default"))) Outcome zelvo_plenix_io_append(
    std::span<const uint8_t> base, std::span<const std::span<const uint8_t>> extras, std::string_view base_password,
    std::optional<zelvo::io_entry::AppendResult>* out, std::string* fault) {
  return contained(fault, [&] { out->emplace(zelvo::append::append_pdfs(base, extras, base_password)); });
}

extern "C" __attribute__((visibility("default"))) Outcome zelvo_plenix_io_append_message(
    const zelvo::append::AppendError* error, std::string* message, std::string* fault) {
  return contained(fault, [&] { *message = error->message(); });
}
