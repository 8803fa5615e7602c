// Figures of the start-up check of the message store on a synthetic store
// of 100,000 mails in 200 boards (mail files written directly, indexes
// built by the rebuild): the check of a sound store, and of one where a
// kill left an unfinished mail and a damaged index. The goal is a start
// of a few seconds at most.
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include "kernel/params.h"
#include "kernel/task.h"
#include "store/bench_home.h"
#include "store/boards.h"
#include "store/index.h"
#include "store/mail_maker.h"
#include "store/rebuild.h"
#include "store/startcheck.h"
#include "support/run_tasks.h"

namespace {

constexpr int boards = 200;
constexpr int per_board = 500;

using clock_type = bench_clock;

std::string board_name(int i) { return "b" + std::to_string(1000 + i); }

void build_store() {
  write_bench_boards(boards, board_name, [](int) { return per_board; });
}

void figures() {
  std::printf("indexes built (200 boards, 100,000 mails): %.2f s\n", index_bench_boards(boards, board_name));
  constexpr int runs = 5;
  auto start = clock_type::now();
  for (int i = 0; i < runs; i++) store_startcheck();
  std::printf("start-up check of the sound store: %.0f ms (goal: a few seconds)\n",
              seconds_since(start) / runs * 1e3);
  // a kill in the middle of a mail and a cut index
  std::ofstream("info/" + board_name(7) + "/" + lower_name(1715680800) + ".new") << "x";
  truncate(("info/" + board_name(9) + "/list.vrn").c_str(), 100 * 128);
  start = clock_type::now();
  store_startcheck();
  std::printf("start-up check with one unfinished mail and one cut index: %.0f ms\n",
              seconds_since(start) * 1e3);
}

}  // namespace

int main() { return run_store_bench("startcheck_bench", build_store, figures); }
