/*
 * Tests unpacking and staging an update package, and reading the recorded server pid, on the
 * ApplyTest fixture's installed base folder. Each refusal test runs Apply and ApplySync on the
 * same package and expects the same outcome from both: a fixed error text, no stage or script left
 * in the base folder, and the installed files unchanged. The pid test writes the pid file by hand
 * to probe how its text is read.
 */
#include "updater/apply.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process_info.hpp"
#include "updater/apply_test_fixture.hpp"
#include "updater/scripts.hpp"

namespace tavrik::updater {
namespace {

// A directory entry, a nested file and a name holding a backslash are unpacked. The backslash
// counts as a folder separator, so the last entry ends up as win/style.txt.
TEST_F(ApplyTest, ExtractZipUnpacksFoldersAndFiles) {
  makeZip(pkg_, {{"ui/", "", 040755},
                 {"ui/css/site.css", "body{}"},
                 {"tavrikd", "bin", 0100755},
                 {"win\\style.txt", "w"}});
  const fs::path dest = tmp_.path() / "out";
  ASSERT_TRUE(files::makeDirs(dest));
  auto st = extractZip(pkg_, dest);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(read(dest / "ui" / "css" / "site.css"), "body{}");
  EXPECT_EQ(read(dest / "tavrikd"), "bin");
  EXPECT_EQ(read(dest / "win" / "style.txt"), "w");

  // An archive that does not exist fails with an error that starts with "open archive ", the
  // prefix later seen under the unpack error.
  auto missing = extractZip(tmp_.path() / "none.zip", dest);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("open archive ")) << missing.error().message;
}

TEST_F(ApplyTest, UnsafeEntriesAreRefusedAndTheStageRemoved) {
  // Each entry tries to reach outside the stage through a parent step, an absolute path or a
  // drive-letter path. Even "..config", a plain name that begins with two dots, is expected to be
  // refused.
  const std::vector<Entry> bad = {
      {"../evil.txt", "x"},
      {"..\\evil.txt", "x"},
      {"..config", "x"},
      {"/tmp/abs-evil.txt", "x"},
      {"ui/../../evil.txt", "x"},
      {"C:\\evil.txt", "x"},
      {"ui/link", "/etc/passwd", 0120777},
  };
  for (const auto& entry : bad) {
    // The package also holds the server, so the refusal comes from the bad entry and not from the
    // missing-server check tested further down.
    makeZip(pkg_, {{"tavrikd", "new server", 0100755}, entry});
    for (bool sync : {false, true}) {
      auto st = sync ? ApplySync(pkg_, base_, true) : Apply(pkg_, base_, true, true);
      ASSERT_FALSE(st) << entry.name;
      EXPECT_EQ(st.error().message,
                "could not unpack update: unsafe path in archive: " + entry.name);
      EXPECT_EQ(updateLeftovers(base_), std::vector<std::string>{}) << entry.name;
      EXPECT_FALSE(fs::exists(base_ / "run-update.sh"));
      EXPECT_FALSE(fs::exists(base_ / "run-update-sync.sh"));
      EXPECT_FALSE(fs::exists(tmp_.path() / "evil.txt"));
      EXPECT_EQ(read(base_ / "tavrikd"), "old server");
    }
  }
  // The absolute entry would have been written here if extraction had followed it literally.
  EXPECT_FALSE(fs::exists("/tmp/abs-evil.txt"));
}

// A file that is not a zip fails when it is opened, with extractZip's message under the "could not
// unpack update: " prefix.
TEST_F(ApplyTest, AnUnreadablePackageIsAnUnpackError) {
  ASSERT_TRUE(files::writeFile(pkg_, "not a zip"));
  auto st = ApplySync(pkg_, base_, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("could not unpack update: open archive "))
      << st.error().message;
  EXPECT_EQ(updateLeftovers(base_), std::vector<std::string>{});
  EXPECT_EQ(read(base_ / "tavrikd"), "old server");
}

// A package is checked before anything is stopped: it must hold the server program itself.
TEST_F(ApplyTest, APackageWithoutTheServerIsRefused) {
  // The expected name comes from programFileName, so the test holds on builds whose programs carry
  // a suffix.
  const std::string server = platform::programFileName("tavrikd");
  // The server is absent, present only as a folder, or present only below bin/. All three get the
  // same refusal.
  for (const std::vector<Entry>& entries :
       {std::vector<Entry>{{"ui/index.html", "new page"}},
        std::vector<Entry>{{server + "/", "", 040755}, {"ui/index.html", "new page"}},
        std::vector<Entry>{{"bin/" + server, "nested"}}}) {
    makeZip(pkg_, entries);
    for (bool sync : {false, true}) {
      auto st = sync ? ApplySync(pkg_, base_, true) : Apply(pkg_, base_, true, true);
      ASSERT_FALSE(st) << entries.front().name;
      EXPECT_EQ(st.error().message, "invalid update package: no " + server + " at its top level");
      EXPECT_EQ(updateLeftovers(base_), std::vector<std::string>{});
      EXPECT_EQ(read(base_ / "ui" / "index.html"), "old page");
    }
  }
}

// Two updates never share a stage.
TEST_F(ApplyTest, EachUpdateIsStagedApart) {
  makeZip(pkg_, {{platform::programFileName("tavrikd"), "new server"}});
  auto first = stageUpdate(pkg_, base_);
  auto second = stageUpdate(pkg_, base_);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Each stage is a separate folder directly inside the base folder, and both hold their own
  // unpacked copy of the server.
  EXPECT_EQ(first->parent_path(), base_);
  EXPECT_EQ(read(*first / platform::programFileName("tavrikd")), "new server");
  EXPECT_EQ(read(*second / platform::programFileName("tavrikd")), "new server");
}

// The launcher's swap stops the server by the pid it recorded; anything else there names none.
TEST_F(ApplyTest, TheRecordedServerPidIsReadOnlyWhenItIsOne) {
  struct Case {
    const char* text;
    int pid;
  };
  // Surrounding blanks and a CR LF ending are accepted. Empty text, letters, a sign, trailing
  // characters, zero and a number too large to hold all read as 0.
  const std::vector<Case> cases = {
      {"4242\n", 4242}, {" 17 \r\n", 17}, {"", 0},    {"abc\n", 0},
      {"-5\n", 0},      {"12x\n", 0},     {"0\n", 0}, {"99999999999999999999\n", 0},
  };
  // With no pid file at all, the reader also returns 0.
  EXPECT_EQ(recordedServerPid(base_), 0) << "no pid file";
  for (const Case& c : cases) {
    // The pid file's folder is created before each write, because the fixture does not make it.
    ASSERT_TRUE(files::makeDirs(serverPidFile(base_).parent_path()));
    ASSERT_TRUE(files::writeFile(serverPidFile(base_), c.text));
    EXPECT_EQ(recordedServerPid(base_), c.pid) << c.text;
  }
  // recordServerPid writes the calling process's id, and it reads back unchanged.
  ASSERT_TRUE(recordServerPid(base_));
  EXPECT_EQ(recordedServerPid(base_), platform::currentProcessId());
}

}  // namespace
}  // namespace tavrik::updater
