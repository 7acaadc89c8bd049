#include "hosts/manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::hosts::Manager;

namespace {

const std::string kBegin = "# --- BEGIN TAVRIK SERVER MANAGED DOMAINS ---\n";
const std::string kEnd = "# --- END TAVRIK SERVER MANAGED DOMAINS ---\n";

class RecordingRunner : public platform::Runner {
 public:
  // With `copyTo`, it does the copy as the administrator would, before it exits.
  explicit RecordingRunner(int exitCode, fs::path copyTo = {})
      : exitCode_(exitCode), copyTo_(std::move(copyTo)) {}
  Result<platform::Output> Run(const platform::Command& cmd) override {
    commands.push_back(cmd);
    // The temporary file the elevated copy reads, wherever the platform's command names it.
    std::smatch m;
    for (const auto& a : cmd.args)
      if (std::regex_search(a, m, std::regex(R"([^"' ]*tavrik_hosts\.[^"' ]*)"))) from = m.str();
    if (!from.empty()) copied = files::readFile(from).value_or("<gone>");
    if (!copyTo_.empty() &&
        (!files::makeDirs(copyTo_.parent_path()) || !files::writeFile(copyTo_, copied)))
      return fail("cannot copy to " + copyTo_.string());
    return platform::Output{exitCode_, "", ""};
  }
  std::vector<platform::Command> commands;
  std::string from, copied;

 private:
  int exitCode_;
  fs::path copyTo_;
};

struct HostsFile : tavrik::testing::TempDir {
  HostsFile() : TempDir("hosts") {}
  fs::path file = path() / "hosts";
  void put(const std::string& s) { ASSERT_TRUE(files::writeFile(file, s)); }
  std::string get() { return files::readFile(file).value_or("<missing>"); }
};

}  // namespace

TEST(HostsManager, AddLowerCasesTrimsAndSkipsDuplicates) {
  HostsFile h;
  h.put("127.0.0.1 localhost\r\n::1 localhost\r\n\r\n\r\n");
  Manager m(h.file);
  ASSERT_TRUE(m.AddDomain(" Shop.TEST \t"));
  std::string want =
      "127.0.0.1 localhost\n::1 localhost\n\n" + kBegin + "127.0.0.1 shop.test\n" + kEnd;
  EXPECT_EQ(h.get(), want);
  // Already there: the file is not rewritten (a marker line we change stays changed).
  h.put(want + "# untouched");
  ASSERT_TRUE(m.AddDomain("shop.test"));
  EXPECT_EQ(h.get(), want + "# untouched");
  ASSERT_TRUE(m.AddDomain("blog.test"));
  EXPECT_EQ(*m.readManagedDomains(), (std::vector<std::string>{"shop.test", "blog.test"}));
}

TEST(HostsManager, RefusesEmptyAndNonHostNames) {
  HostsFile h;
  h.put("127.0.0.1 localhost\n");
  Manager m(h.file);
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "domain cannot be empty"},
      {"  \t", "domain cannot be empty"},
      {"a.test\n1.2.3.4 bank.com", "invalid domain \"a.test\n1.2.3.4 bank.com\": not a host name"},
      {"a.test b.test", "invalid domain \"a.test b.test\": not a host name"},
      {"shop..test", "invalid domain \"shop..test\": not a host name"},
  };
  for (const auto& c : cases) {
    auto s = m.AddDomain(c.in);
    ASSERT_FALSE(s) << c.in;
    EXPECT_EQ(s.error().message, c.want);
  }
  EXPECT_EQ(h.get(), "127.0.0.1 localhost\n");
}

TEST(HostsManager, LoopbackV6LinesAreManagedAndWrittenBackAsV4) {
  HostsFile h;
  h.put("10.0.0.1 nas\n" + kBegin +
        "127.0.0.1 shop.test\n::1 shop.test extra.test\n::1 blog.test\n" + kEnd);
  Manager m(h.file);
  EXPECT_EQ(*m.readManagedDomains(),
            (std::vector<std::string>{"shop.test", "shop.test", "blog.test"}));
  ASSERT_TRUE(m.AddDomain("new.test"));
  EXPECT_EQ(
      h.get(),
      "10.0.0.1 nas\n\n" + kBegin +
          "127.0.0.1 shop.test\n127.0.0.1 shop.test\n127.0.0.1 blog.test\n127.0.0.1 new.test\n" +
          kEnd);
  ASSERT_TRUE(m.RemoveDomain("SHOP.test"));
  EXPECT_EQ(*m.readManagedDomains(), (std::vector<std::string>{"blog.test", "new.test"}));
}

TEST(HostsManager, RemovingTheLastDomainRemovesTheBlock) {
  HostsFile h;
  h.put("127.0.0.1 localhost\n" + kBegin + "127.0.0.1 shop.test\n" + kEnd +
        "192.168.1.5 printer\n");
  Manager m(h.file);
  ASSERT_TRUE(m.RemoveDomain("shop.test"));
  EXPECT_EQ(h.get(), "127.0.0.1 localhost\n192.168.1.5 printer\n\n");
  ASSERT_TRUE(m.RemoveDomain("absent.test"));  // rewritten all the same
  EXPECT_EQ(h.get(), "127.0.0.1 localhost\n192.168.1.5 printer\n\n");
}

TEST(HostsManager, MissingFileGetsTheBlockAlone) {
  HostsFile h;
  Manager m(h.file);
  EXPECT_TRUE(m.readManagedDomains()->empty());
  ASSERT_TRUE(m.AddDomain("shop.test"));
  EXPECT_EQ(h.get(), kBegin + "127.0.0.1 shop.test\n" + kEnd);
}

TEST(HostsManager, CommentsBlanksAndForeignLinesInsideTheBlockAreDropped) {
  HostsFile h;
  h.put(kBegin + "# note\n\n127.0.0.1 shop.test\nlonely\n10.0.0.2 other.test\n" + kEnd);
  Manager m(h.file);
  EXPECT_EQ(*m.readManagedDomains(), (std::vector<std::string>{"shop.test"}));
  ASSERT_TRUE(m.AddDomain("blog.test"));
  EXPECT_EQ(h.get(), kBegin + "127.0.0.1 shop.test\n127.0.0.1 blog.test\n" + kEnd);
}

// A block that was never closed holds only lines exactly as the block writes them; the first
// other line ends it, and it and everything after it are the user's, kept byte for byte.
TEST(HostsManager, UnclosedBlockEndsAtTheFirstLineNotWrittenAsAnEntry) {
  struct Case {
    std::string afterBegin;            // the rest of the file after the BEGIN marker
    std::vector<std::string> managed;  // the block's domains
    std::string user;                  // the user's lines after it, as they must be kept
  } cases[] = {
      {"127.0.0.1 shop.test\n127.0.0.1 devbox.local devbox # my vm\n10.0.0.3 db\n",
       {"shop.test"},
       "127.0.0.1 devbox.local devbox # my vm\n10.0.0.3 db\n"},
      {"127.0.0.1 shop.test\n::1 blog.test\n\n# my own\n",
       {"shop.test"},
       "::1 blog.test\n\n# my own\n"},
      {"127.0.0.1 shop.test\n\n127.0.0.1 late.test\n", {"shop.test"}, "\n127.0.0.1 late.test\n"},
      {" 127.0.0.1 indented.test\n", {}, " 127.0.0.1 indented.test\n"},
      {"127.0.0.1\ttabbed.test\n", {}, "127.0.0.1\ttabbed.test\n"},
      {"127.0.0.1 trailing.test \n", {}, "127.0.0.1 trailing.test \n"},
      {"127.0.0.1 a.test\r\n127.0.0.1 b.test\r\n", {"a.test", "b.test"}, ""},
  };
  for (const auto& c : cases) {
    HostsFile h;
    h.put("127.0.0.1 localhost\n" + kBegin + c.afterBegin);
    Manager m(h.file);
    EXPECT_EQ(*m.readManagedDomains(), c.managed) << c.afterBegin;
    ASSERT_TRUE(m.AddDomain("new.test"));
    std::string block;
    for (const auto& d : c.managed) block += "127.0.0.1 " + d + "\n";
    std::string user = "127.0.0.1 localhost\n" + c.user;
    while (user.back() == '\n') user.pop_back();
    EXPECT_EQ(h.get(), user + "\n\n" + kBegin + block + "127.0.0.1 new.test\n" + kEnd)
        << c.afterBegin;
  }
}

TEST(HostsManager, RewritesInPlaceKeepingTheSameFile) {
  HostsFile h;
  h.put("127.0.0.1 localhost\n");
  fs::create_hard_link(h.file, h.path() / "link");  // a rename would break the link
  Manager m(h.file);
  ASSERT_TRUE(m.AddDomain("shop.test"));
  EXPECT_EQ(files::readFile(h.path() / "link").value_or(""), h.get());
}

TEST(HostsManager, ADirectoryAtThePathCannotBeRead) {
  HostsFile h;
  fs::create_directory(h.file);
  RecordingRunner runner(0);
  Manager m(h.file, &runner);
  auto s = m.AddDomain("shop.test");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "failed to open hosts file: open " + h.file.string() + ": is a directory");
  EXPECT_TRUE(runner.commands.empty());
  auto r = m.readManagedDomains();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, s.error().message);
}

TEST(HostsManager, UnwritableFileGoesThroughTheElevatedCopy) {
  // A path whose directory does not exist cannot be written, even by root.
  HostsFile h;
  // The elevated copy succeeds only when it exits with 0 and the file then holds what was
  // written: a copy that was declined, or never waited for, is a failure.
  const struct {
    int exitCode;
    bool copies;
  } cases[] = {{0, true}, {0, false}, {1, false}};
  int n = 0;
  for (const auto& [exitCode, copies] : cases) {
    const fs::path file = h.path() / ("no-such-dir-" + std::to_string(++n)) / "hosts";
    RecordingRunner runner(exitCode, copies ? file : fs::path());
    Manager m(file, &runner);
    auto s = m.AddDomain("shop.test");
    ASSERT_EQ(runner.commands.size(), 1u);
    const auto& c = runner.commands[0];
    ASSERT_FALSE(runner.from.empty());
    const platform::Command want = platform::elevatedCopyCommand(runner.from, file);
    EXPECT_EQ(c.program, want.program);
    EXPECT_EQ(c.args, want.args);
    EXPECT_EQ(runner.copied, kBegin + "127.0.0.1 shop.test\n" + kEnd);
    EXPECT_FALSE(fs::exists(runner.from));  // the temporary file is gone afterwards
    if (copies) {
      EXPECT_TRUE(s) << s.error().message;
      EXPECT_EQ(files::readFile(file).value_or(""), kBegin + "127.0.0.1 shop.test\n" + kEnd);
    } else {
      ASSERT_FALSE(s);
      // The system's own words for writing there.
      auto direct = files::writeFile(file, "");
      ASSERT_FALSE(direct);
      EXPECT_EQ(s.error().message, "failed to write hosts file: " + direct.error().message);
    }
  }
}
