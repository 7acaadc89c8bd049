/*
 * Reduces version texts to three numbers and compares them piece by piece, and picks the update
 * manifest address from the environment.
 */
#include "version/compare.hpp"

#include <charconv>

#include "core/strings.hpp"
#include "platform/environment.hpp"

namespace tavrik::version {

namespace {

// Gives the value of one trimmed piece, allowing a single leading "+": " 3" gives 3 and "+2" gives
// 2, while "-1", "++2", "2x" and "" give 0.
long long numberOrZero(std::string_view piece) {
  std::string p = strings::trim(piece);
  std::string_view digits(p);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // The sign check is needed because from_chars accepts a leading "-" for a signed type, so
  // without it "-1" would count as -1.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return 0;
  long long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Trailing characters or a value too large for long long also give 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

}  // namespace

std::array<long long, 3> numericParts(std::string_view v) {
  std::string s = strings::trim(v);
  std::string_view rest(s);
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  // With no "-", find gives npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find('-'));
  std::array<long long, 3> out{0, 0, 0};
  auto pieces = strings::split(rest, '.');
  for (size_t i = 0; i < out.size() && i < pieces.size(); ++i) out[i] = numberOrZero(pieces[i]);
  return out;
}

int Compare(std::string_view a, std::string_view b) {
  auto pa = numericParts(a);
  auto pb = numericParts(b);
  for (size_t i = 0; i < pa.size(); ++i) {
    // The first piece that differs decides: "1.10.0" against "1.9.9" stops at 10 > 9 and gives 1.
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  }
  return 0;
}

std::string UpdateManifestURL() {
  std::string url = strings::trim(platform::environmentValue("TAVRIK_UPDATE_URL"));
  return url.empty() ? kDefaultUpdateManifestURL : url;
}

}  // namespace tavrik::version
