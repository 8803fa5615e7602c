// Reorganisation figures for the databases: 50,000 users and 500,000 BIDs,
// rebuilt by the reorganisation task with the options L (user list) and I
// (BID database), the rebuilds wired as the mailbox wires them. Prints the
// figures.
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "forward/bid.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "store/hooks.h"
#include "store/reorg.h"
#include "support/run_tasks.h"
#include "user/userdb.h"

namespace {

// The messages printed by main spell both counts out as text, so a change here needs the same
// change there.
constexpr int users = 50000;
constexpr int bids = 500000;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The option letter travels inside the name: options "L" makes reorg receive "Reorg L".
void run_reorg(const char* options, const char* what) {
  auto start = clock_type::now();
  char name[32];
  std::snprintf(name, sizeof name, "Reorg %s", options);
  reorg(name);
  std::printf("%s: %.2f s\n", what, seconds_since(start));
}

}  // namespace

int main() {
  // Line buffering lets each figure appear as soon as it is measured, even when stdout is a pipe
  // or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char dir[] = "/tmp/vn_reorg_bench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  for (const char* d : {"trace", "temp", "info", "user"}) mkdir(d, 0755);
  m = mailbox_params{};
  std::strcpy(m.infopath, "info");
  std::strcpy(m.userpath, "user");
  std::strcpy(m.boxcall, "DB0TST");
  m.userlife = 30;
  m.maxbids = bids + 1000;   // the rebuild keeps every BID
  store_hooks.reorguser = reorguser;
  store_hooks.reorgbid = reorgbid;
  run_as_task(
      [] {
        auto start = clock_type::now();
        userinit();
        for (int i = 0; i < users; i++) {
          char call[8];
          // The index is written in base 26 over the last three letters and the digit, so 175,760
          // indexes stay distinct; the second letter only repeats the last one. Index 27 gives
          // DB0ABB: 27 % 26 = 1 is B, 27 / 26 = 1 is B, the rest is 0.
          std::snprintf(call, sizeof call, "D%c%d%c%c%c", 'A' + i % 26, i / 17576 % 10, 'A' + i / 676 % 26,
                        'A' + i / 26 % 26, 'A' + i % 26);
          user_t u;
          loaduser(call, &u, 1);
        }
        usercache_clear();
        bidinit();
        for (int i = 0; i < bids; i++) {
          char bid[16];
          // Seven digits and six letters make 13 characters, which fit with the terminator; the
          // zero-padded index keeps the BIDs distinct.
          std::snprintf(bid, sizeof bid, "%07dDB0TST", i);
          bidrein(bid, "SAT/ABCDEFG");
        }
        std::printf("databases written (50,000 users, 500,000 BIDs): %.1f s\n", seconds_since(start));
        auto both = clock_type::now();
        run_reorg("L", "reorganisation of the user list (50,000 users)");
        run_reorg("I", "reorganisation of the BID database (500,000 BIDs)");
        std::printf("both: %.2f s\n", seconds_since(both));
      },
      tf_session);
  // The process leaves the directory before removing it.
  if (chdir("/tmp") == 0) std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
