// Intake and storing figures: 300 bulletins of 2 kB offered by a forward
// partner, each through mbsend (parse, BID check, reject list, board) and
// savemail (mail file, text, counts, fdatasync, the journaled commit of
// name, index record, check list and BID with its flushes). The
// mail names allow 36 new mails per 4-second slot, so the run takes about
// 33 seconds; the figures give the cost of one mail apart from that wait
// (goal: under 3 ms, so that intake always runs at the name limit).
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include "config/messages.h"
#include "forward/bid.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/commit.h"
#include "store/convert.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/intake.h"
#include "store/storing.h"
#include "support/run_tasks.h"

namespace {

constexpr int mails = 300;
constexpr int text_bytes = 2048;

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Seconds spent between the steps of savemail, summed over all mails.
clock_type::time_point step_start;
double name_wait, file_write, file_sync, journal, index_append, index_sync;
void timing_probe(storing_step step) {
  double dt = since(step_start);
  switch (step) {
    case storing_step::named: name_wait += dt; break;
    case storing_step::text:
    case storing_step::counts: file_write += dt; break;
    case storing_step::synced: file_sync += dt; break;
    default: break;
  }
  step_start = clock_type::now();
}
void commit_timing(commit_step step) {
  double dt = since(step_start);
  switch (step) {
    case commit_step::journaled: journal += dt; break;
    case commit_step::renamed:
    case commit_step::indexed:
    case commit_step::checked:
    case commit_step::bid: index_append += dt; break;
    case commit_step::flushed: index_sync += dt; break;
  }
  step_start = clock_type::now();
}

void prepare_home() {
  char dir[] = "/tmp/vn_intake_bench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::exit(1);
  for (const char* d : {"trace", "temp", "info", "user", "msg"}) mkdir(d, 0755);
  std::string texts = "English\n";
  for (int i = 0; i < 190; i++) texts += "\"T" + std::to_string(i) + "\"\n";
  std::ofstream("msg/messages.gb") << texts;
  std::ofstream("bulletin.vrn") << "sat        30   0\n";
  std::ofstream("reject.vrn") << "R <^N0SPAM$\nH >^SALE$ @^WW$\n";
  std::strcpy(m.infopath, "info");
  std::strcpy(m.userpath, "user");
  std::strcpy(m.boxcall, "DB0TST");
  std::strcpy(m.boxaddress, "DB0TST.#BAY.DEU.EU");
  m.infolife = 30;
  m.userlife = 60;
  m.fwdtimeout = m.usrtimeout = 20;
  m.maxbids = 100000;
  store_hooks.bidlookup = bidlookup;
  store_hooks.bidrein = bidrein;
  store_hooks.bidnewfilename = bidnewfilename;
  store_hooks.newbid = newbid;
  store_hooks.bidflush = bidflush;
  store_hooks.rline = [](char* buffer, std::size_t size) {
    std::snprintf(buffer, size, "R:240514/1000z @:DB0TST.#BAY.DEU.EU\n");
  };
  intake_hooks.bidtmpbusy = bidtmpbusy;
  intake_hooks.bidtmpput = bidtmpput;
  intake_hooks.bidtmpclear = bidtmpclear;
  // the partner's input: title, 2 kB of text, Ctrl-Z, for every mail
  std::string line(63, 'x');
  std::string input;
  for (int i = 0; i < mails; i++) {
    input += "Title " + std::to_string(i) + "\n";
    for (int n = 0; n < text_bytes; n += 64) input += line + "\n";
    input += "\x1a\n";
  }
  std::ofstream("temp/in.txt", std::ios::binary) << input;
}

}  // namespace

int main() {
  prepare_home();
  double total = 0;
  int stored = 0;
  run_as_task(
      [&] {
        session_t* s = current_session;
        std::strcpy(s->call, "DL1ABC");
        std::strcpy(s->via, "DB0ABC");
        s->sendmode = 1;
        readtree("info");
        cvtload();
        bidinit();
        if (!redirect_input("temp/in.txt") || !redirect_output("temp/out.txt", "sw")) return;
        storing_probe = timing_probe;
        commit_probe = commit_timing;
        auto start = clock_type::now();
        for (int i = 0; i < mails; i++) {
          char line[80];
          std::snprintf(line, sizeof line, "SAT @ WW < DL1XYZ $BENCH%04d", i);
          s->mail.flags[fl_type] = 'B';
          step_start = clock_type::now();
          stored += mbsend(line, 0);
        }
        total = since(start);
        storing_probe = nullptr;
        commit_probe = nullptr;
      },
      tf_session);
  double own = total - name_wait;
  std::printf("intake of %d forwarded bulletins of %d bytes: %d stored\n", mails, text_bytes, stored);
  std::printf("  total %.2f s, %.1f mails/s (name limit: 36 per 4-second slot)\n", total, mails / total);
  std::printf("  waiting for the next name slot %.2f s\n", name_wait);
  std::printf("  own cost per mail %.3f ms (goal < 3 ms):\n", own * 1000 / mails);
  std::printf("    mail file and text %.3f ms, fdatasync of the mail %.3f ms\n", file_write * 1000 / mails,
              file_sync * 1000 / mails);
  std::printf("    journal written and flushed %.3f ms\n", journal * 1000 / mails);
  std::printf("    name, index record, check list and BID %.3f ms, their fdatasync %.3f ms\n",
              index_append * 1000 / mails, index_sync * 1000 / mails);
  std::printf("    parse, checks and the rest %.3f ms\n",
              (own - file_write - file_sync - journal - index_append - index_sync) * 1000 / mails);
  return stored == mails ? 0 : 1;
}
