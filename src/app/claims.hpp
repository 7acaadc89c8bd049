#pragma once
// The names of the sites whose creation (or import) runs right now. A creation claims its name
// before its first step and holds the claim until it ends, so two creations of one name never
// run side by side: each would pass the name-in-use check of the store, which learns of a site
// only at its last step, and both would fill the same folder and database. Names are compared
// ignoring ASCII case, as the store check compares them. All operations are serialised by mu_;
// any thread may call them.

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace tavrik::app {

class CreationClaims {
 public:
  // Held by one creation; the name is free again when the claim is destroyed.
  class Claim {
   public:
    Claim(Claim&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&&) = delete;
    ~Claim();

   private:
    friend class CreationClaims;
    Claim(CreationClaims* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    CreationClaims* owner_;  // null once moved from
    std::string key_;
  };

  // The claim on `name`; "site name \"<name>\" is already being created" while another holds it.
  Result<Claim> Take(const std::string& name);

 private:
  void release(const std::string& key);

  std::mutex mu_;
  std::set<std::string> names_;  // lower-cased; guarded by mu_
};

}  // namespace tavrik::app
