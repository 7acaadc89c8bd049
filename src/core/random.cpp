/*
 * Draws bytes from OpenSSL's RAND_bytes and turns byte strings into lower-case hex or base64 text.
 * hex() chains bytes() into toHex() and passes a failure of the source through unchanged.
 */
#include "core/random.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tavrik::random {

Result<std::string> bytes(size_t n) {
  std::string out(n, '\0');
  // A zero count skips the call and yields an empty string without touching the source.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return fail("secure random source failed");
  return out;
}

Result<std::string> hex(size_t n) {
  auto b = bytes(n);
  if (!b) return fail(b.error());
  return toHex(*b);
}

std::string base64(std::string_view data, bool pad) {
  // Each 3 input bytes become 4 characters, rounded up. One more byte is reserved for the NUL that
  // EVP_EncodeBlock writes after them, so 4 bytes need 4*2+1 = 9.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  // Drops that NUL, since n counts only the encoded characters.
  out.resize(static_cast<size_t>(n));
  if (!pad)
    while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string toHex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace tavrik::random
