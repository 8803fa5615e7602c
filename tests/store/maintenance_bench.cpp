// Purge, check-list and transfer figures on a synthetic store of 100,000
// bulletins in 200 boards, 20,000 of them expired (mail files written
// directly, indexed and entered into the check list by the store itself):
// the rebuild of the check list, the whole purge run with the compaction and
// numbering of the check list, and the transfer of one mail. Prints the
// figures.
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "store/boards.h"
#include "store/change.h"
#include "store/checklist.h"
#include "store/hooks.h"
#include "store/mail_maker.h"
#include "store/purge.h"
#include "store/rebuild.h"
#include "store/transfer.h"
#include "support/run_tasks.h"
#include "util/time.h"

namespace {

constexpr int boards = 200;
constexpr int mails_per_board = 500;
constexpr int expired_per_board = 100;   // 20,000 in all
// at most 36 mail names per 4-second slot: more would wait for the next slot
constexpr int transfers = 30;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string board_name(int i) { return "b" + std::to_string(1000 + i); }

// The mail files of every board (the first of each board expired) and
// bulletin.vrn.
void build_store() {
  std::string list = "; Varnuma Bulletin Listfile\n;\n";
  mail_spec spec;
  spec.text = std::string(1500, 'x') + "\n";
  spec.lifetime = 30;
  std::string text = mail_text(spec);
  std::time_t old = nowutc() - 60 * 86400, fresh = nowutc() - 5 * 86400;
  for (int b = 0; b < boards; b++) {
    std::string dir = "info/" + board_name(b);
    mkdir(dir.c_str(), 0755);
    list += board_name(b) + "       30   0\n";
    for (int i = 0; i < mails_per_board; i++) {
      bool expired = i < expired_per_board;
      std::time_t t = (expired ? old : fresh) + slot * (static_cast<std::time_t>(b) * mails_per_board + i);
      write_mail_file(dir, t, text);
    }
  }
  std::ofstream("bulletin.vrn") << list;
}

void figures() {
  m.disable = 1;   // no pause after each rebuild
  readtree("info");
  auto start = clock_type::now();
  for (int b = 0; b < boards; b++) reorgboard(board_name(b).c_str(), 1);
  std::printf("indexes of 200 boards (100,000 mails) built: %.2f s\n", seconds_since(start));
  start = clock_type::now();
  makecheck();
  std::printf("check list rebuilt from 200 indexes (100,000 entries) with its numbers: %.2f s\n",
              seconds_since(start));
  m.disable = 0;
  start = clock_type::now();
  mbpurge(nullptr);
  std::printf("purge of 100,000 mails in 200 boards, 20,000 expired, with the check list compacted: %.2f s\n",
              seconds_since(start));
  start = clock_type::now();
  mbpurge(nullptr);
  std::printf("purge with nothing to remove (80,000 mails): %.2f s\n", seconds_since(start));

  // TRANSFER of one bulletin through the mail-range walk, the source erased
  mkboard("/", "dest", 1);
  session_t* s = current_session;
  std::strcpy(s->call, "DL1ABC");
  s->sysop = 1;
  start = clock_type::now();
  for (int i = 0; i < transfers; i++) {
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "%s %d > DEST", board_name(i % boards).c_str(), 1 + i / boards);
    mbchange(arguments, op_transfer, 0);
  }
  std::printf("transfer of one mail (1.5 KiB, into another board, source erased): %.2f ms\n",
              seconds_since(start) / transfers * 1e3);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char dir[] = "/tmp/vn_maint_bench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  for (const char* d : {"trace", "temp", "info", "user"}) mkdir(d, 0755);
  m = mailbox_params{};
  std::strcpy(m.infopath, "info");
  std::strcpy(m.userpath, "user");
  std::strcpy(m.boxcall, "DB0TST");
  std::strcpy(m.boxaddress, "DB0TST.#BAY.DEU.EU");
  m.infolife = m.userlife = 30;
  store_hooks.mail_transfer = mbtransfer;
  auto start = clock_type::now();
  build_store();
  std::printf("synthetic store written: %.1f s\n", seconds_since(start));
  run_as_task([] { figures(); }, tf_session);
  if (chdir("/tmp") == 0) std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
