// Appending and encryption for the extension, which is built without them:
// the helper object that holds them (and libqpdf and libcrypto) is opened
// beside the extension the first time either is needed.
#include <dlfcn.h>

#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "../io/entry.hpp"
#include "binding.hpp"
#include "emit/encrypt/rewrite.hpp"

namespace zelvo {

namespace {

struct Helper {
  io_entry::RewriteEntry rewrite = nullptr;
  io_entry::AppendEntry append = nullptr;
  io_entry::AppendMessageEntry append_message = nullptr;
};

// Whether the loader's message says it ran out of memory: address space to
// map an object's segments into, or heap for its own records.
bool short_of_memory(std::string_view reason) {
  for (std::string_view sign :
       {"failed to map segment", "Cannot allocate memory", "cannot allocate memory", "out of memory"})
    if (reason.find(sign) != std::string_view::npos) return true;
  return false;
}

// Opens the helper object beside the extension. A failed load is not kept:
// the next use tries again, as the failure may have been passing (memory).
// Throws std::bad_alloc when memory was short, py::LoadFault otherwise.
const Helper& helper() {
  static std::mutex lock;
  static Helper loaded;
  static bool ready = false;
  const std::lock_guard<std::mutex> hold(lock);
  if (ready) return loaded;
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&helper), &self) || !self.dli_fname)
    throw py::LoadFault{"could not load appending and encryption: the extension's own path is unknown"};
  std::string path = self.dli_fname;
  path = path.substr(0, path.rfind('/') + 1) + io_entry::kLibrary;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    const std::string text = reason ? reason : path;
    if (short_of_memory(text)) throw std::bad_alloc();
    throw py::LoadFault{"could not load appending and encryption: " + text};
  }
  Helper h;
  h.rewrite = reinterpret_cast<io_entry::RewriteEntry>(dlsym(handle, io_entry::kRewrite));
  h.append = reinterpret_cast<io_entry::AppendEntry>(dlsym(handle, io_entry::kAppend));
  h.append_message = reinterpret_cast<io_entry::AppendMessageEntry>(dlsym(handle, io_entry::kAppendMessage));
  if (!h.rewrite || !h.append || !h.append_message) {
    dlclose(handle);
    throw py::LoadFault{"could not load appending and encryption: the helper lacks its entry points"};
  }
  // The helper stays loaded for the life of the process.
  loaded = h;
  ready = true;
  return loaded;
}

// Turns an entry's outcome into the exception of its kind.
void check(io_entry::Outcome outcome, const std::string& fault) {
  if (outcome == io_entry::Outcome::OutOfMemory) throw std::bad_alloc();
  if (outcome != io_entry::Outcome::Done) error::panic(fault);
}

}  // namespace

namespace emit::encrypt {

// Only the address of the operating system's source is taken here (the
// writer's default); the helper draws from its own.
bool os_random(std::span<uint8_t>) { error::panic("the random source lives in the helper object"); }

std::string rewrite(std::string pdf, const Encryption& encryption, RandomSource) {
  const Helper& h = helper();
  std::string fault;
  check(h.rewrite(&pdf, &encryption, &fault), fault);
  return pdf;
}

}  // namespace emit::encrypt

namespace append {

error::Result<std::vector<uint8_t>, AppendError> append_pdfs(std::span<const uint8_t> base,
                                                             std::span<const std::span<const uint8_t>> extras,
                                                             std::string_view base_password) {
  const Helper& h = helper();
  std::optional<io_entry::AppendResult> out;
  std::string fault;
  check(h.append(base, extras, base_password, &out, &fault), fault);
  if (!out) error::panic("appending gave no result");
  return std::move(*out);
}

std::string AppendError::message() const {
  const Helper& h = helper();
  std::string text, fault;
  check(h.append_message(this, &text, &fault), fault);
  return text;
}

}  // namespace append

}  // namespace zelvo
