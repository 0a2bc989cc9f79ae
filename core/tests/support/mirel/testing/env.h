#pragma once
// Environment variables that tests change and put back.
#include <stdlib.h>

#include <optional>
#include <string>

namespace mirel::testing {

/// Sets `name` to `value`, or removes it when `value` is null.
inline void set_env(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

inline void set_env(const char* name, const std::optional<std::string>& value) {
  set_env(name, value ? value->c_str() : nullptr);
}

/// Remembers one variable and puts it back, value or absence, at scope exit.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;
  ~SavedEnv() { set_env(name_, saved_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace mirel::testing
