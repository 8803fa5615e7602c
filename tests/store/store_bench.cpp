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
#include "kernel/task.h"
#include "store/boards.h"
#include "store/index.h"
#include "store/mail_maker.h"
#include "store/rebuild.h"
#include "support/run_tasks.h"
#include "util/params.h"

namespace {

// Times the main paths of the store on one large store that main builds in a temporary directory
// and deletes at the end. build_store writes the mail files and the board list, then figures runs
// as one task and measures in a fixed order: the rebuild of the indexes comes first because the
// later reads and the verification use the index it leaves. The board tree, the parameters in m
// and the board chosen by lookupboard are global state that passes from one step to the next.
constexpr int boards = 100;
constexpr int total_mails = 100000;
constexpr int big_mails = 10000;
constexpr std::time_t base = 1715680800;   // 2024-05-14 10:00 UTC

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Gives big, then b101 to b199, so the names fit the 10-character column that build_store pads to.
std::string board_name(int i) { return i == 0 ? "big" : "b" + std::to_string(100 + i); }

// Writes the mail files of every board and bulletin.vrn.
void build_store() {
  std::string list = "; Varnuma Bulletin Listfile\n;\n";
  mail_spec spec;
  spec.text = std::string(1500, 'x') + "\n";
  std::string text = mail_text(spec);
  int rest = (total_mails - big_mails) / (boards - 1);
  std::time_t t = base;
  for (int b = 0; b < boards; b++) {
    std::string dir = "info/" + board_name(b);
    mkdir(dir.c_str(), 0755);
    list += board_name(b) + std::string(10 - board_name(b).size(), ' ') + " 30   0\n";
    // The last board takes the remainder of the division: 90000 / 99 is 909, so 98 boards get 909
    // mails and the last one gets 90000 - 89082 = 918.
    int count = b == 0 ? big_mails : b == boards - 1 ? total_mails - big_mails - rest * (boards - 2) : rest;
    // t runs on across the boards, so no two mails of the store share a slot.
    for (int i = 0; i < count; i++, t += slot) write_mail_file(dir, t, text);
  }
  std::ofstream("bulletin.vrn") << list;
}

void figures() {
  m.disable = 1;   // no pause after each rebuild
  readtree("info");
  auto start = clock_type::now();
  for (int b = 0; b < boards; b++) reorgboard(board_name(b).c_str(), 1);
  std::printf("rebuild of all 100 indexes (100,000 mails): %.2f s\n", seconds_since(start));

  constexpr int loads = 1000;
  start = clock_type::now();
  for (int i = 0; i < loads; i++) {
    // Empties the tree so that each load starts from nothing.
    treelen = 0;
    mbtreeload();
  }
  std::printf("board tree from bulletin.vrn (100 boards): %.1f us per load\n",
              seconds_since(start) / loads * 1e6);
  // With the list gone, readtree has to find the boards from the directories.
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
    // Adding up the results uses them, and dividing the sum by lookups gives back the result of
    // one call.
    for (int i = 0; i < lookups; i++) rc += lookupboard(name, 0);
    std::printf("board lookup %-7s %4.0f ns (goal < 1000 ns), result %d\n", name,
                seconds_since(start) / lookups * 1e9, rc / lookups);
  }

  constexpr int reads = 50;
  double raw = 0, decoded = 0;
  long count = 0;
  for (int i = 0; i < reads; i++) {
    start = clock_type::now();
    std::FILE* f = preparedir("BIG", 0);
    // Reading starts at record 0 wherever preparedir left the position.
    std::fseek(f, 0, SEEK_SET);
    index_record r;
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
  // The records are decoded from memory, so file access stays out of the figure. The loop below
  // runs to got, so a short read leaves no unfilled record to decode.
  std::size_t got = std::fread(all.data(), sizeof(index_record), all.size(), f);
  s_fclose(f);
  start = clock_type::now();
  for (std::size_t i = 0; i < got; i++) rec2head(all[i]);
  std::printf("decoding BIG's records in memory: %.0f ns per record\n", seconds_since(start) / got * 1e9);

  lookupboard("BIG", 1);
  board_paths();
  start = clock_type::now();
  // The index was built above and matches the files, so mode 0 just compares; mode 1 below
  // rebuilds regardless.
  createdirlist(0);
  std::printf("verification of BIG's index against its 10,000 files: %.0f ms\n", seconds_since(start) * 1e3);
  start = clock_type::now();
  createdirlist(1);
  std::printf("rebuild of BIG's index from its 10,000 mail files: %.0f ms (goal < 2000 ms)\n",
              seconds_since(start) * 1e3);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/vn_store_bench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  for (const char* d : {"trace", "temp", "info", "user"}) mkdir(d, 0755);
  m = mailbox_params{};
  std::strcpy(m.infopath, "info");
  std::strcpy(m.userpath, "user");
  m.infolife = m.userlife = 30;
  auto start = clock_type::now();
  build_store();
  std::printf("synthetic store written: %.1f s\n", seconds_since(start));
  run_as_task([] { figures(); }, tf_session);
  // The process leaves the directory before it is removed.
  if (chdir("/tmp") == 0) std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
