#pragma once
// What the service manager's unit tests share: a manager over a fake command runner in a fresh
// base directory, stand-in programs, a gate to hold a thread, and small probes.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "process/services.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::process::testing {

namespace fs = std::filesystem;
using tavrik::testing::TempDir;

// A shell script at `path` that runs `body` (POSIX only).
inline void writeScript(const fs::path& path, const std::string& body) {
  ASSERT_TRUE(files::makeDirs(path.parent_path()));
  ASSERT_TRUE(files::writeFile(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755)));
}

// A program file that is found but never run (the fake runner answers for it), under the
// platform's program name for `path`: "nginx" is "nginx.exe" on Windows. Returns that path.
inline fs::path standIn(const fs::path& path) {
  fs::path file = path.parent_path() / platform::programFileName(path.filename().string());
  writeScript(file, "exit 0");
  return file;
}

// Records every command and answers with the scripted outputs in turn (the last one repeats).
class FakeRunner : public platform::Runner {
 public:
  explicit FakeRunner(std::vector<platform::Output> answers = {platform::Output{0, "", ""}})
      : answers_(std::move(answers)) {}
  Result<platform::Output> Run(const platform::Command& cmd) override {
    std::lock_guard lock(mu_);
    commands.push_back(cmd);
    if (onRun) onRun(cmd);
    // An option file lives only while its program runs: keep what it held then.
    OptionFile file;
    if (!cmd.args.empty() && cmd.args[0].starts_with(kOptionFileArg)) {
      file.path = cmd.args[0].substr(kOptionFileArg.size());
      std::error_code ec;
      file.perms = fs::status(file.path, ec).permissions();
      if (auto text = files::readFile(file.path)) file.text = *text;
    }
    optionFiles.push_back(file);
    size_t i = std::min(next_++, answers_.size() - 1);
    return answers_[i];
  }
  std::vector<platform::Command> commands;
  // Called with each command as it runs: what the program would leave behind.
  std::function<void(const platform::Command&)> onRun;
  static constexpr std::string_view kOptionFileArg = "--defaults-file=";
  struct OptionFile {
    fs::path path;     // empty: the command named none first
    std::string text;  // what it held while the program ran
    fs::perms perms = fs::perms::unknown;
  };
  std::vector<OptionFile> optionFiles;  // one per command

 private:
  std::mutex mu_;
  std::vector<platform::Output> answers_;
  size_t next_ = 0;
};

inline platform::Output exitWith(int code, std::string err = "") {
  return platform::Output{code, "", std::move(err)};
}

struct Harness {
  TempDir dir{"svc"};
  FakeRunner runner;
  std::vector<std::string> lines;
  std::mutex linesMu;
  std::unique_ptr<ServiceManager> mgr;

  explicit Harness(std::vector<platform::Output> answers = {exitWith(0)}, bool watchdog = false,
                   const std::function<void(ServiceOptions&)>& adjust = {})
      : runner(std::move(answers)) {
    ServiceOptions o;
    o.runner = &runner;
    o.searchPath = false;
    o.mysqlRootPassword = "s3cr'et\\";
    o.watchdog = watchdog;
    o.watchdogInterval = std::chrono::milliseconds(100);
    o.readyTimeout = std::chrono::milliseconds(0);  // the stand-in programs never listen
    // Nothing of the machine's own listeners: a test that wants one says so.
    o.portListeners = [](int) { return platform::PortListeners{}; };
    o.print = [this](std::string_view l) {
      std::lock_guard lock(linesMu);
      lines.emplace_back(l);
    };
    if (adjust) adjust(o);
    mgr = NewServiceManager(dir.path().string(), nullptr, o);
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(linesMu);
    return lines;
  }
  fs::path fakeMySQLClient() { return standIn(dir.path() / "mysql" / "bin" / "mysql"); }
};

// Holds a thread at wait() until release(); reached() tells whether one got there.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  bool reached() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// The process ids a stand-in program wrote into `file`, one a line.
inline std::vector<int> pidsIn(const fs::path& file) {
  std::vector<int> out;
  for (const auto& line : strings::split(files::readFile(file).value_or(""), '\n'))
    if (!strings::trim(line).empty()) out.push_back(std::stoi(line));
  return out;
}

inline std::string envOf(const platform::Command& c, const std::string& key) {
  for (auto& [k, v] : c.env)
    if (k == key) return v;
  return "<unset>";
}

}  // namespace tavrik::process::testing
