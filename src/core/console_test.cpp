#include "core/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace tavrik;

namespace {

TEST(Console, CaptureKeepsWholeLinesInOrder) {
  console::Capture capture;
  console::line("🚀 first");
  console::line("");
  console::line("⚠️  [ADMINER] third");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"🚀 first", "", "⚠️  [ADMINER] third"}));
}

// Standard output pointed at a file, as the launcher does (so the stream is fully buffered):
// every line is there as soon as line() returns, and lines of concurrent writers never mix.
TEST(Console, LinesReachStandardOutputWholeAndAtOnce) {
  tavrik::testing::TempDir dir("console");
  const auto out = dir.path() / "out.log";
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);

  console::line("one");
  std::string afterOne = *files::readFile(out);

  const std::string a(300, 'a'), b(300, 'b');
  std::vector<std::thread> writers;
  for (const std::string* text : {&a, &b})
    writers.emplace_back([text] {
      for (int i = 0; i < 200; ++i) console::line(*text);
    });
  for (auto& t : writers) t.join();
  std::string all = *files::readFile(out);

  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);

  EXPECT_EQ(afterOne, "one\n");
  int as = 0, bs = 0;
  size_t pos = afterOne.size();
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string l = all.substr(pos, end - pos);
    if (l == a)
      ++as;
    else if (l == b)
      ++bs;
    else
      ADD_FAILURE() << "mixed line: " << l.substr(0, 40);
    pos = end + 1;
  }
  EXPECT_EQ(as, 200);
  EXPECT_EQ(bs, 200);
}

}  // namespace
