#include "api/progress.hpp"

#include <gtest/gtest.h>

using tavrik::api::ProgressRegistry;
using tavrik::api::ProgressState;

TEST(ProgressState, EmptyStageOrMessageKeepTheLastButPercentAlwaysMoves) {
  ProgressState p;
  EXPECT_EQ(p.snapshot().dump(),
            R"({"done":false,"message":"Starting...","percent":0,"stage":"start"})");
  p.update("download", "Downloading...", 30);
  p.update("", "", 40);
  EXPECT_EQ(p.snapshot().dump(),
            R"({"done":false,"message":"Downloading...","percent":40,"stage":"download"})");
  p.update("extract", "", 50);
  p.update("", "Halfway", 55);
  EXPECT_EQ(p.snapshot().dump(),
            R"({"done":false,"message":"Halfway","percent":55,"stage":"extract"})");
  p.fail("boom");
  EXPECT_EQ(p.snapshot().dump(),
            R"({"done":true,"error":"boom","message":"Halfway","percent":55,"stage":"extract"})");
}

TEST(ProgressRegistry, RegisteringAgainReplacesTheRecord) {
  ProgressRegistry r;
  EXPECT_EQ(r.Find("t"), nullptr);
  auto first = r.Register("t");
  first->finish();
  auto second = r.Register("t");
  EXPECT_NE(first, second);
  EXPECT_EQ(r.Find("t"), second);
  EXPECT_FALSE(r.Find("t")->snapshot()["done"].get<bool>());
  EXPECT_EQ(r.Find("T"), nullptr);  // tokens compare exactly
}
