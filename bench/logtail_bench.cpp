// How long the dashboard's log view takes to tail a 1 GB log: the last 64 KiB of whole lines,
// and a follow-up read from an offset, as the log routes do. The file is written once (real
// lines, not a sparse file) and removed at the end.
//
//   logtail_bench [size in MiB] [rounds]   (default 1024 MiB, 51 reads)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/logs.hpp"
#include "bench/stats.hpp"

namespace fs = std::filesystem;
using tavrik::bench::Clock;
using tavrik::bench::median;
using tavrik::bench::ms;
using tavrik::bench::percentile;

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 51;
  const fs::path log = fs::temp_directory_path() / "tavrik-logtail-bench.log";
  {
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    std::string block;
    for (int i = 0; block.size() < (1 << 20); ++i)
      block += "127.0.0.1 - - [16/Dec/2026:06:00:00 +0000] \"GET /page/" + std::to_string(i) +
               " HTTP/2.0\" 200 5120 \"-\" \"Mozilla/5.0\"\n";
    for (uint64_t written = 0; written < mib << 20; written += block.size()) out << block;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", log.string().c_str());
      return 1;
    }
  }
  const uint64_t size = fs::file_size(log);
  std::vector<double> tails, follows;
  uint64_t got = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto tail = tavrik::app::ReadLog(log, std::nullopt, tavrik::app::kDefaultLogRead);
    auto t1 = Clock::now();
    if (!tail) {
      std::fprintf(stderr, "%s\n", tail.error().message.c_str());
      return 1;
    }
    auto follow = tavrik::app::ReadLog(log, size / 2, tavrik::app::kDefaultLogRead);
    auto t2 = Clock::now();
    got = tail->text.size();
    tails.push_back(ms(t1 - t0));
    follows.push_back(ms(t2 - t1));
  }
  fs::remove(log);
  std::printf(
      "log of %.1f MiB: tail of %llu bytes median %.3f ms (p95 %.3f ms); read from the "
      "middle median %.3f ms (p95 %.3f ms); %d rounds\n",
      static_cast<double>(size) / (1 << 20), static_cast<unsigned long long>(got), median(tails),
      percentile(tails, 0.95), median(follows), percentile(follows, 0.95), rounds);
  return 0;
}
