#include "api/respond.hpp"

namespace tavrik::api {

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string shortError(std::string_view message) {
  if (message.size() <= kMaxErrorBytes) return std::string(message);
  // Cut on character boundaries so the text stays valid UTF-8.
  size_t head = kMaxErrorBytes / 2;
  while (head > 0 && continuationByte(message[head])) --head;
  size_t tail = message.size() - kMaxErrorBytes / 4;
  while (tail < message.size() && continuationByte(message[tail])) ++tail;
  return std::string(message.substr(0, head)) + "…" + std::string(message.substr(tail));
}

}  // namespace tavrik::api
