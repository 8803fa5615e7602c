// Message store figures on a synthetic store of 100,000 mails in 100 boards,
// one of them holding 10,000 mails (mail files written directly, names made
// from explicit times): loading the board tree, a board lookup, reading the
// large board's index from start to end, verifying and rebuilding it, and
// rebuilding every index. Prints the figures; the goals are noted beside
// them.
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "store/bench_home.h"
#include "store/boards.h"
#include "store/index.h"
#include "store/mail_maker.h"
#include "store/rebuild.h"
#include "support/run_tasks.h"

namespace {

// The three counts fix the size of the store. The goal texts and headings printed below repeat
// them as literals, so a change here has to be carried into those strings.
constexpr int boards = 100;
constexpr int total_mails = 100000;
constexpr int big_mails = 10000;

using clock_type = bench_clock;

// Index 0 gives "big" and 1 to 99 give "b101" to "b199", so the lookups of B157 and B199 below hit
// board 57 and the last one.
std::string board_name(int i) { return i == 0 ? "big" : "b" + std::to_string(100 + i); }

// The mail files of every board and bulletin.vrn.
void build_store() {
  write_bench_boards(boards, board_name, [](int b) {
    // Integer division gives 90,000 / 99 = 909 mails for an ordinary board. The last board takes
    // what is left, 90,000 - 909 * 98 = 918, so the sum is exactly 100,000.
    int rest = (total_mails - big_mails) / (boards - 1);
    return b == 0 ? big_mails : b == boards - 1 ? total_mails - big_mails - rest * (boards - 2) : rest;
  });
}

void figures() {
  // This has to come first, because the later steps read the index of BIG that is built here.
  std::printf("rebuild of all 100 indexes (100,000 mails): %.2f s\n", index_bench_boards(boards, board_name));
  auto start = clock_type::now();

  constexpr int loads = 1000;
  start = clock_type::now();
  for (int i = 0; i < loads; i++) {
    // Emptying the table before each load makes every pass do the same work.
    treelen = 0;
    mbtreeload();
  }
  std::printf("board tree from bulletin.vrn (100 boards): %.1f us per load\n",
              seconds_since(start) / loads * 1e6);
  // With the file gone, the next figure comes from walking the directories.
  unlink("bulletin.vrn");
  start = clock_type::now();
  readtree("info");
  std::printf("board tree from the directories (100 boards, 100,000 files): %.1f ms\n",
              seconds_since(start) * 1e3);

  constexpr int lookups = 1000000;
  const char* const names[] = {"B157", "BIG", "B199", "NOSUCH", "DL1ABC"};
  for (const char* name : names) {
    start = clock_type::now();
    int rc = 0;
    for (int i = 0; i < lookups; i++) rc += lookupboard(name, 0);
    // The sum divided by the number of calls prints the result of a single call, provided that all
    // calls agree.
    std::printf("board lookup %-7s %4.0f ns (goal < 1000 ns), result %d\n", name,
                seconds_since(start) / lookups * 1e9, rc / lookups);
  }

  constexpr int reads = 50;
  double raw = 0, decoded = 0;
  long count = 0;
  for (int i = 0; i < reads; i++) {
    start = clock_type::now();
    std::FILE* f = preparedir("BIG", 0);
    std::fseek(f, 0, SEEK_SET);
    index_record r;
    // Reset in each pass, so the printed count is that of one reading and not of all 50.
    count = 0;
    while (std::fread(&r, sizeof r, 1, f) == 1) count++;
    s_fclose(f);
    raw += seconds_since(start);
    start = clock_type::now();
    f = preparedir("BIG", 0);
    std::fseek(f, 0, SEEK_SET);
    while (std::fread(&r, sizeof r, 1, f) == 1) rec2head(r);
    s_fclose(f);
    decoded += seconds_since(start);
  }
  std::printf("index of BIG start to end (%ld records): %.2f ms read, %.2f ms read and decoded (goal < 5 ms)\n",
              count, raw / reads * 1e3, decoded / reads * 1e3);

  std::FILE* f = preparedir("BIG", 0);
  std::vector<index_record> all(static_cast<std::size_t>(index_records(f)));
  std::fseek(f, 0, SEEK_SET);
  // The records are in memory before the clock starts, which leaves only rec2head in the figure.
  std::size_t got = std::fread(all.data(), sizeof(index_record), all.size(), f);
  s_fclose(f);
  start = clock_type::now();
  for (std::size_t i = 0; i < got; i++) rec2head(all[i]);
  std::printf("decoding BIG's records in memory: %.0f ns per record\n", seconds_since(start) / got * 1e9);

  // createdirlist takes no board name, so BIG is selected and its paths are set first, outside the
  // timing.
  lookupboard("BIG", 1);
  board_paths();
  start = clock_type::now();
  createdirlist(0);
  std::printf("verification of BIG's index against its 10,000 files: %.0f ms\n", seconds_since(start) * 1e3);
  start = clock_type::now();
  createdirlist(1);
  std::printf("rebuild of BIG's index from its 10,000 mail files: %.0f ms (goal < 2000 ms)\n",
              seconds_since(start) * 1e3);
}

}  // namespace

int main() { return run_store_bench("store_bench", build_store, figures); }
