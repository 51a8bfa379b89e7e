// The helper object's entry points: appending and encryption behind a
// boundary that no exception crosses.
#include "entry.hpp"

#include <exception>

#include "emit/encrypt/rewrite.hpp"

namespace {

template <typename F>
bool contained(std::string* fault, F&& body) noexcept {
  try {
    body();
    return true;
  } catch (const zelvo::error::Panic& p) {
    *fault = p.message;
  } catch (const std::exception& e) {
    *fault = e.what();
  } catch (...) {
    *fault = "unknown internal fault";
  }
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool zelvo_plenix_io_rewrite(
    std::string* pdf, const zelvo::emit::encrypt::Encryption* encryption, std::string* fault) {
  return contained(fault, [&] { *pdf = zelvo::emit::encrypt::rewrite(std::move(*pdf), *encryption); });
}

extern "C" __attribute__((visibility("default"))) bool zelvo_plenix_io_append(
    std::span<const uint8_t> base, std::span<const std::span<const uint8_t>> extras, std::string_view base_password,
    std::optional<zelvo::io_entry::AppendResult>* out, std::string* fault) {
  return contained(fault, [&] { out->emplace(zelvo::append::append_pdfs(base, extras, base_password)); });
}

extern "C" __attribute__((visibility("default"))) bool zelvo_plenix_io_append_message(
    const zelvo::append::AppendError* error, std::string* message, std::string* fault) {
  return contained(fault, [&] { *message = error->message(); });
}
