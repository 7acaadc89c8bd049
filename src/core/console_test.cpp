#include "core/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace tavrik;

namespace {

// The file as a text reader of this platform sees it: line ends as the platform writes them to a
// text stream (CR LF on Windows) come back as one line feed.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Console, CaptureKeepsWholeLinesInOrder) {
  console::Capture capture;
  console::line("🚀 first");
  console::line("");
  console::line("⚠️  [ADMINER] third");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"🚀 first", "", "⚠️  [ADMINER] third"}));
}

// Standard output pointed at a file, as the launcher does (so the stream is fully buffered, and
// in text mode, as a program's standard output starts): every line is there as soon as line()
// returns, and lines of concurrent writers never mix.
TEST(Console, LinesReachStandardOutputWholeAndAtOnce) {
  tavrik::testing::TempDir dir("console");
  const auto out = dir.path() / "out.log";
  std::fflush(stdout);
  int saved = ::dup(::fileno(stdout));
  ASSERT_GE(saved, 0);
  std::FILE* file = files::openStream(out, "w");
  ASSERT_NE(file, nullptr);
  ::dup2(::fileno(file), ::fileno(stdout));
  std::fclose(file);

  console::line("one");
  std::string afterOne = readText(out);

  const std::string a(300, 'a'), b(300, 'b');
  std::vector<std::thread> writers;
  for (const std::string* text : {&a, &b})
    writers.emplace_back([text] {
      for (int i = 0; i < 200; ++i) console::line(*text);
    });
  for (auto& t : writers) t.join();
  std::string all = readText(out);

  std::fflush(stdout);
  ::dup2(saved, ::fileno(stdout));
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
