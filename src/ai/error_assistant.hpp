#pragma once
// Diagnoses a pasted error log or message by a fixed, ordered table of text rules: the first rule
// whose words occur in the lower-cased text decides. Runs no program and reads no file; holds only
// the MySQL root password it names in its advice, so any thread may call it.

#include <string>
#include <string_view>

#include "domain/records.hpp"

namespace tavrik::ai {

class ErrorAssistant {
 public:
  ErrorAssistant() : ErrorAssistant("kwpz") {}
  explicit ErrorAssistant(std::string mysqlRootPassword)
      : mysqlRootPassword_(std::move(mysqlRootPassword)) {}

  // Never fails: a text that no rule recognises, the empty text included, gets the general
  // runtime diagnosis.
  domain::AIDiagnosisResult Diagnose(std::string_view log) const;

 private:
  std::string mysqlRootPassword_;
};

}  // namespace tavrik::ai
