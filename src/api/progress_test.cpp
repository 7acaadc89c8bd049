/*
 * Tests how the progress record merges partial updates, and the registry's replacement and expiry
 * rules. An injected clock drives time, so expiry is checked to the second.
 */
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
  // fail keeps the last stage, message and percent, adds the error and sets done.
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

// Ended records go some minutes after their end; running ones stay however long they run.
TEST(ProgressRegistry, EndedRecordsAreDroppedAfterTheKeepTime) {
  // The clock starts at one hour rather than zero. The lambda reads `now` by reference, so each
  // later `+=` moves the time seen by the registry and by every record it creates.
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  ProgressRegistry r([&now] { return now; });
  auto running = r.Register("running");
  r.Register("done")->finish();
  r.Register("failed")->fail("boom");
  // This is nine minutes fifty-nine seconds after the two ends, so every record is still within
  // the keep time.
  now += tavrik::api::kKeepFinished - std::chrono::seconds(1);
  auto late = r.Register("late");
  for (const char* token : {"running", "done", "failed", "late"})
    EXPECT_NE(r.Find(token), nullptr) << token;
  late->finish();

  now += std::chrono::seconds(2);  // "done" and "failed" ended more than the keep time ago
  EXPECT_EQ(r.Find("done"), nullptr);
  EXPECT_EQ(r.Find("failed"), nullptr);
  EXPECT_EQ(r.Find("running"), running);
  EXPECT_NE(r.Find("late"), nullptr);

  // A day on, "late" has expired too; "running" stays because it has never ended.
  now += std::chrono::hours(24);
  r.Register("next");  // registering also frees the dropped records
  EXPECT_EQ(r.Find("running"), running);
  EXPECT_EQ(r.Find("late"), nullptr);
  running->finish();
  now += tavrik::api::kKeepFinished / 2;
  running->fail("again");  // a second end does not restart the keep time
  // Counted from the first finish, this makes kKeepFinished plus one second, so the record is now
  // past its keep time.
  now += tavrik::api::kKeepFinished / 2 + std::chrono::seconds(1);
  EXPECT_EQ(r.Find("running"), nullptr);
}
