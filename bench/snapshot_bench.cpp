// Snapshot and restore of a large site against the real stack: 10,000 files and a database of
// about 100 MB. Prints the time of each and the peak memory of this process during each (and of
// the largest program it ran, the dump program or the client). Needs the real ports: run it
// through scripts/bench.sh, which isolates it.
//
//   snapshot_bench [files] [database MB]   (default 10000 and 100)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/engine.hpp"
#include "app/snapshot.hpp"
#include "bench/stats.hpp"
#include "process/services.hpp"

namespace fs = std::filesystem;
using tavrik::bench::Clock;
using tavrik::bench::ms;

namespace {

// This process's peak resident memory since the last resetPeak (VmHWM), in MiB.
double peakMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

// Starts the peak over from the memory in use now, so that each step is measured on its own.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The largest resident size of a program this process ran that has ended (dump program,
// client).
double childrenPeakMiB() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void printMemory(const char* step) {
  std::printf("  peak memory during %s: %.1f MiB (largest program it ran so far: %.1f MiB)\n", step,
              peakMiB(), childrenPeakMiB());
}

// Text that compresses about as well as source code does.
std::string fileText(std::mt19937& gen, size_t size) {
  static const char* words[] = {"function", "return", "$value",  "array", "=>",
                                "if",       "else",   "foreach", "class", "public",
                                "{",        "}",      ";",       "\n",    "'shop'"};
  std::string out;
  while (out.size() < size) out += std::string(words[gen() % 15]) + " ";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int fileCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int databaseMB = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const fs::path root = fs::temp_directory_path() / "tavrik-snapshot-bench";
  fs::remove_all(root);
  auto engine = tavrik::app::NewServerEngine((root / "base").string());
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().message.c_str());
    return 1;
  }
  tavrik::app::ServerEngine& e = **engine;

  tavrik::domain::Site site;
  site.ID = "bench";
  site.Name = "bench";
  site.Domain = "bench.test";
  site.Path = (root / "base" / "sites" / "bench").string();
  std::mt19937 gen(1);
  for (int i = 0; i < fileCount; ++i) {
    const fs::path file = fs::path(site.Path) / ("dir" + std::to_string(i % 100)) /
                          ("file" + std::to_string(i) + ".php");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << fileText(gen, 1000 + gen() % 4000);
  }
  if (auto st = e.store().SaveSite(site); !st) {
    std::fprintf(stderr, "store: %s\n", st.error().message.c_str());
    return 1;
  }

  // The rows go to a file first: nothing of them is held here.
  const fs::path rows = root / "rows.sql";
  {
    std::ofstream out(rows, std::ios::binary);
    out << "CREATE TABLE posts (id INT PRIMARY KEY, body TEXT);\n";
    const int perRow = 2000, perInsert = 200;
    const long total = static_cast<long>(databaseMB) * 1024 * 1024 / perRow;
    for (long id = 0; id < total; id += perInsert) {
      out << "INSERT INTO posts VALUES ";
      for (long k = id; k < std::min(total, id + perInsert); ++k)
        out << (k == id ? "" : ",") << "(" << k << ",'" << fileText(gen, perRow) << "')";
      out << ";\n";
    }
  }
  if (auto st = e.services().CreateDatabase("bench"); !st) {
    std::fprintf(stderr, "database: %s\n", st.error().message.c_str());
    return 1;
  }
  if (auto st = e.services().LoadDatabase("bench", rows); !st) {
    std::fprintf(stderr, "load rows: %s\n", st.error().message.c_str());
    return 1;
  }
  fs::remove(rows);
  std::printf("site of %d files and a %d MB database\n", fileCount, databaseMB);
  printMemory("setting up");

  resetPeak();
  auto t0 = Clock::now();
  auto archive = tavrik::app::CreateSnapshot(e, "bench");
  if (!archive) {
    std::fprintf(stderr, "snapshot: %s\n", archive.error().message.c_str());
    return 1;
  }
  std::printf("snapshot: %.0f ms, archive %.1f MiB\n", ms(Clock::now() - t0),
              static_cast<double>(fs::file_size(*archive)) / (1024.0 * 1024.0));
  printMemory("the snapshot");

  resetPeak();
  t0 = Clock::now();
  auto restored = tavrik::app::RestoreSnapshot(e, "bench", fs::path(*archive).filename().string());
  if (!restored) {
    std::fprintf(stderr, "restore: %s\n", restored.error().message.c_str());
    return 1;
  }
  std::printf("restore (safety snapshot included): %.0f ms\n", ms(Clock::now() - t0));
  printMemory("the restore");
  e.Shutdown();
  fs::remove_all(root);
  return 0;
}
