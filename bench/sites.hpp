#pragma once
// Site records as the benchmarks fill the store with them.

#include <cstdio>
#include <string>

#include "domain/records.hpp"

namespace tavrik::bench {

// The i-th of many plausible sites, every one with its own ID and domain.
inline domain::Site numberedSite(int i) {
  domain::Site s;
  char id[40];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", i, i);
  s.ID = id;
  s.Name = "site" + std::to_string(i);
  s.Domain = s.Name + ".test";
  s.Path = "/root/TavrikServer/sites/" + s.Name;
  s.PublicDir = i % 2 ? "public" : "";
  s.PHPVersion = "8.3";
  s.SSLEnabled = true;
  s.Framework = i % 2 ? "laravel" : "wordpress";
  s.CreatedAt = domain::Time::nowLocal();
  s.UpdatedAt = s.CreatedAt;
  return s;
}

}  // namespace tavrik::bench
