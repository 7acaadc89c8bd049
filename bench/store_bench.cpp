// How long one SaveSite takes with 1,000 and 10,000 sites in the store: the whole file is
// written, flushed and renamed into place; the site-list answer is left to the first request
// after it, and is timed apart: the time that request spends encoding it.
//
//   store_bench [rounds]   (default 21 saves per size)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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
    // Saves on this thread, then each on a thread of its own, as the daemon saves from the
    // thread of the request that created the site.
    std::vector<double> times, threadTimes;
    bool failed = false;
    for (int r = 0; r < 2 * rounds; ++r) {
      auto save = [&] {
        auto s = tavrik::bench::numberedSite(r % count);
        s.Name += "-changed";
        auto start = Clock::now();
        if (auto st = (*store)->SaveSite(s); !st) {
          std::fprintf(stderr, "save: %s\n", st.error().message.c_str());
          failed = true;
        }
        (r < rounds ? times : threadTimes).push_back(ms(Clock::now() - start));
      };
      if (r < rounds) {
        save();
      } else {
        std::thread(save).join();
      }
    }
    if (failed) return 1;
    std::printf("store write, %5d sites, each from a new thread: median %6.1f ms\n", count,
                median(threadTimes));
    // The parts of one save, each on its own: the copy of the document it changes, the store
    // file's text and the file written and flushed; then what the first request for the site
    // list after it spends encoding the answer (not part of the save).
    std::vector<double> copyT, encodeT, writeT, answerT;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      tavrik::domain::DataSchema copy = doc;
      auto t1 = Clock::now();
      std::string text = tavrik::domain::encodeStoreFile(copy);
      auto t2 = Clock::now();
      if (!tavrik::files::writeFileAtomic(root / "data" / "parts.json", text, /*sync=*/true))
        return 1;
      auto t3 = Clock::now();
      std::string answer = tavrik::domain::encodeSitesAnswer(copy.Sites);
      auto t4 = Clock::now();
      copyT.push_back(ms(t1 - t0));
      encodeT.push_back(ms(t2 - t1));
      writeT.push_back(ms(t3 - t2));
      answerT.push_back(ms(t4 - t3));
    }
    std::printf(
        "  parts, %5d sites: copy %.1f ms, store text %.1f ms, write and flush %.1f ms, "
        "(then the first site-list request's encoding %.1f ms)\n",
        count, median(copyT), median(encodeT), median(writeT), median(answerT));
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
