#pragma once
// The fixture of the updater tests that fetch: the loopback HTTPS fixture server, trusted through
// TAVRIK_CA_BUNDLE for as long as the test runs.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "net/testing/https_fixture.hpp"
#include "support/scoped_env.hpp"

namespace tavrik::updater {

class HttpsUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fx = net::testing::HttpsFixture::Start();
    ASSERT_TRUE(fx.has_value()) << fx.error().message;
    fx_ = std::move(*fx);
    bundle_.emplace("TAVRIK_CA_BUNDLE", fx_->caFile());
  }
  void TearDown() override { bundle_.reset(); }

  std::unique_ptr<net::testing::HttpsFixture> fx_;
  std::optional<tavrik::testing::ScopedEnv> bundle_;
};

}  // namespace tavrik::updater
