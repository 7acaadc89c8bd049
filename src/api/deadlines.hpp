#pragma once
// How long one connection of the API may take over each part of a request. A client that runs
// past a deadline is closed, so slow or silent clients cannot keep connection threads forever.

#include <chrono>

namespace tavrik::api {

struct Deadlines {
  // Waiting for a request's first byte, on a new connection or between kept-alive requests.
  std::chrono::milliseconds idle{3000};
  // From a request's first byte to the end of its head, however slowly the bytes come.
  std::chrono::milliseconds head{5000};
  // Reading the whole body once the head is read.
  std::chrono::milliseconds body{10000};
};

}  // namespace tavrik::api
