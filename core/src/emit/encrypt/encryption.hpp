#pragma once
// What the caller asked of encryption: the passwords and the permissions
// granted to a reader who opens the file with the user password.
#include <optional>
#include <string>

namespace zelvo::emit::encrypt {

struct Encryption {
  std::string user_password;
  std::optional<std::string> owner_password;  // absent or empty: a random one nobody learns
  bool print = true;
  bool modify = true;
  bool copy = true;
  bool annotate = true;
  bool fill_forms = true;
  bool accessibility = true;
  bool assemble = true;
  bool high_quality_print = true;
};

}  // namespace zelvo::emit::encrypt
