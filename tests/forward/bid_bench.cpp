// BID database figures with 200,000 BIDs: lookups of present and absent BIDs,
// stores, and the rebuild. Every operation opens and closes both files.
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "forward/bid.h"
#include "kernel/params.h"
#include "support/run_tasks.h"

namespace {
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

int main() {
  char tmpl[] = "/tmp/varnuma-bidbench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  if (chdir(dir.c_str()) != 0) return 1;
  mkdir("trace", 0755);
  // The limit stays above the 200000 BIDs stored, because a rebuild drops the oldest records
  // beyond maxbids and the last figure would then cover fewer BIDs.
  m.maxbids = 262144;
  std::snprintf(m.boxcall, sizeof m.boxcall, "N0CALL");
  run_as_task([] {
    constexpr int count = 200000;
    bidinit();
    char bid[16];
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) {
      std::snprintf(bid, sizeof bid, "B%07dXYZ", i);
      bidrein(bid, "TEST/ABCDEFG");
    }
    double store = seconds_since(t);
    std::printf("BID store: %.0f per second (%d stored)\n", count / store, count);
    constexpr int probes = 50000;
    t = std::chrono::steady_clock::now();
    int found = 0;
    for (int i = 0; i < probes; i++) {
      // 7919 shares no factor with 200000, so the 50000 probes hit different BIDs in scattered
      // order: i = 26 gives 205894 % 200000 = 5894. The largest product, 49999 * 7919, still fits
      // an int.
      std::snprintf(bid, sizeof bid, "B%07dXYZ", (i * 7919) % count);
      found += bidlookup(bid) != nullptr;
    }
    std::printf("BID lookup, present: %.0f per second (%d of %d found)\n",
                probes / seconds_since(t), found, probes);
    t = std::chrono::steady_clock::now();
    found = 0;
    for (int i = 0; i < probes; i++) {
      // Stored BIDs start with B and these with A, so a found count other than 0 means a false
      // match. At 12 characters they fill the BID width exactly.
      std::snprintf(bid, sizeof bid, "ABSENT%06d", i);
      found += bidlookup(bid) != nullptr;
    }
    std::printf("BID lookup, absent: %.0f per second (%d found)\n", probes / seconds_since(t),
                found);
    t = std::chrono::steady_clock::now();
    reorgbid();
    // bidcount() is one higher than the number of BIDs stored, hence the - 1.
    std::printf("reorgbid of %lu BIDs: %.2f s\n", bidcount() - 1, seconds_since(t));
  });
  if (chdir("/") != 0) return 1;
  return std::system(("rm -rf " + dir).c_str()) == 0 ? 0 : 1;
}
