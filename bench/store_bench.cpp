// How long one SaveSite takes with 1,000 and 10,000 sites in the store: the whole file is
// written, flushed and renamed into place, and the kept site-list answer is renewed.
//
//   store_bench [rounds]   (default 21 saves per size)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/sites.hpp"
#include "bench/stats.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "storage/store.hpp"

namespace fs = std::filesystem;
using tavrik::bench::Clock;
using tavrik::bench::median;
using tavrik::bench::ms;

namespace {

constexpr double kGoalMs = 50;  // one save with 10,000 sites

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  fs::path root = fs::temp_directory_path() / "tavrik-store-bench";
  for (int count : {1000, 10000}) {
    fs::remove_all(root);
    fs::create_directories(root / "data");
    // The store is filled by writing its file once; the saves below are measured.
    tavrik::domain::DataSchema doc;
    for (int i = 0; i < count; ++i) doc.Sites.push_back(tavrik::bench::numberedSite(i));
    if (!tavrik::files::writeFile(root / "data" / "tavrik.json",
                                  tavrik::domain::encodeStoreFile(doc))) {
      std::fprintf(stderr, "cannot write the store file\n");
      return 1;
    }
    auto store = tavrik::storage::NewStore(root / "data" / "tavrik.json");
    if (!store) {
      std::fprintf(stderr, "store: %s\n", store.error().message.c_str());
      return 1;
    }
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      auto s = tavrik::bench::numberedSite(r % count);
      s.Name += "-changed";
      auto start = Clock::now();
      if (auto st = (*store)->SaveSite(s); !st) {
        std::fprintf(stderr, "save: %s\n", st.error().message.c_str());
        return 1;
      }
      times.push_back(ms(Clock::now() - start));
    }
    double m = median(times);
    if (count == 10000) {
      bool held = m <= kGoalMs;
      std::printf("store write, %5d sites: median %6.1f ms   (goal <= %.0f ms: %s)\n", count, m,
                  kGoalMs, held ? "held" : "MISSED");
    } else {
      std::printf("store write, %5d sites: median %6.1f ms\n", count, m);
    }
  }
  fs::remove_all(root);
  return 0;  // a missed goal is printed, not a failure to run
}
