#pragma once
// The fixture of the client tests: a loopback HTTPS server with its own authority, and a folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "net/client.hpp"
#include "net/testing/https_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::net {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fx = testing::HttpsFixture::Start();
    ASSERT_TRUE(fx.has_value()) << fx.error().message;
    fx_ = std::move(*fx);
  }

  Request req(const std::string& path) {
    Request r;
    r.url = fx_->url(path);
    r.caFile = fx_->caFile();
    return r;
  }

  std::unique_ptr<testing::HttpsFixture> fx_;
  tavrik::testing::TempDir tmp_{"net-test"};
  std::filesystem::path dir_ = tmp_.path();
};

}  // namespace tavrik::net
