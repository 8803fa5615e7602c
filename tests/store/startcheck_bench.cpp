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
#include "kernel/task.h"
#include "store/boards.h"
#include "store/index.h"
#include "store/mail_maker.h"
#include "store/rebuild.h"
#include "store/startcheck.h"
#include "support/run_tasks.h"
#include "util/params.h"

namespace {

constexpr int boards = 200;
constexpr int per_board = 500;
constexpr std::time_t base = 1715680800;   // 2024-05-14 10:00 UTC

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string board_name(int i) { return "b" + std::to_string(1000 + i); }

void build_store() {
  std::string list = "; Varnuma Bulletin Listfile\n;\n";
  mail_spec spec;
  spec.text = std::string(1500, 'x') + "\n";
  std::string text = mail_text(spec);
  std::time_t t = base;
  for (int b = 0; b < boards; b++) {
    std::string dir = "info/" + board_name(b);
    mkdir(dir.c_str(), 0755);
    list += board_name(b) + std::string(10 - board_name(b).size(), ' ') + " 30   0\n";
    for (int i = 0; i < per_board; i++, t += slot) write_mail_file(dir, t, text);
  }
  std::ofstream("bulletin.vrn") << list;
}

void figures() {
  m.disable = 1;   // no pause after each rebuild
  readtree("info");
  auto start = clock_type::now();
  for (int b = 0; b < boards; b++) reorgboard(board_name(b).c_str(), 1);
  std::printf("indexes built (200 boards, 100,000 mails): %.2f s\n", seconds_since(start));
  constexpr int runs = 5;
  start = clock_type::now();
  for (int i = 0; i < runs; i++) store_startcheck();
  std::printf("start-up check of the sound store: %.0f ms (goal: a few seconds)\n",
              seconds_since(start) / runs * 1e3);
  // a kill in the middle of a mail and a cut index
  std::ofstream("info/" + board_name(7) + "/" + lower_name(base) + ".new") << "x";
  truncate(("info/" + board_name(9) + "/list.vrn").c_str(), 100 * 128);
  start = clock_type::now();
  store_startcheck();
  std::printf("start-up check with one unfinished mail and one cut index: %.0f ms\n",
              seconds_since(start) * 1e3);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char dir[] = "/tmp/vn_startcheck_bench_XXXXXX";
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
  if (chdir("/tmp") == 0) std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
