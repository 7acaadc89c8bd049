#pragma once
// Sets (or, given no value, removes) an environment variable for the life of the object, and puts
// back what was there before. Tests only; not thread-safe, like the environment itself.

#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace tavrik::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    old_ = platform::environmentVariable(name_);
    if (value)
      platform::setEnvironment(name_, *value);
    else
      platform::unsetEnvironment(name_);
  }
  ~ScopedEnv() {
    if (old_)
      platform::setEnvironment(name_, *old_);
    else
      platform::unsetEnvironment(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tavrik::testing
