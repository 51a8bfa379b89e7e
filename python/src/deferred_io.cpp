// Appending and encryption for the extension, which is built without them:
// the helper object that holds them (and libqpdf and libcrypto) is opened
// beside the extension the first time either is needed.
#include <dlfcn.h>

#include <string>

#include "../io/entry.hpp"
#include "emit/encrypt/rewrite.hpp"

namespace zelvo {

namespace {

struct Helper {
  io_entry::RewriteEntry rewrite = nullptr;
  io_entry::AppendEntry append = nullptr;
  io_entry::AppendMessageEntry append_message = nullptr;
  std::string fault;  // why it could not be opened
};

const Helper& helper() {
  static const Helper loaded = [] {
    Helper h;
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&helper), &self) || !self.dli_fname) {
      h.fault = "the extension's own path is unknown";
      return h;
    }
    std::string path = self.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + io_entry::kLibrary;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = dlerror();
      h.fault = reason ? reason : path;
      return h;
    }
    // The helper stays loaded for the life of the process.
    h.rewrite = reinterpret_cast<io_entry::RewriteEntry>(dlsym(handle, io_entry::kRewrite));
    h.append = reinterpret_cast<io_entry::AppendEntry>(dlsym(handle, io_entry::kAppend));
    h.append_message = reinterpret_cast<io_entry::AppendMessageEntry>(dlsym(handle, io_entry::kAppendMessage));
    if (!h.rewrite || !h.append || !h.append_message) h.fault = "the helper lacks its entry points";
    return h;
  }();
  if (!loaded.fault.empty()) error::panic("could not load appending and encryption: " + loaded.fault);
  return loaded;
}

}  // namespace

namespace emit::encrypt {

// Only the address of the operating system's source is taken here (the
// writer's default); the helper draws from its own.
bool os_random(std::span<uint8_t>) { error::panic("the random source lives in the helper object"); }

std::string rewrite(std::string pdf, const Encryption& encryption, RandomSource) {
  const Helper& h = helper();
  std::string fault;
  if (!h.rewrite(&pdf, &encryption, &fault)) error::panic(fault);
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
  if (!h.append(base, extras, base_password, &out, &fault) || !out) error::panic(fault);
  return std::move(*out);
}

std::string AppendError::message() const {
  const Helper& h = helper();
  std::string text, fault;
  if (!h.append_message(this, &text, &fault)) error::panic(fault);
  return text;
}

}  // namespace append

}  // namespace zelvo
