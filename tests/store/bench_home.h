// Support for the store benchmarks: the run of a benchmark in a fresh
// temporary home directory with the info and user paths and the parameters
// the store reads, the synthetic store written first, the figures taken
// inside a task.
#pragma once
#include <sys/stat.h>
#include <chrono>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include "kernel/params.h"
#include "kernel/task.h"
#include "store/boards.h"
#include "store/mail_maker.h"
#include "store/rebuild.h"
#include "support/run_tasks.h"

using bench_clock = std::chrono::steady_clock;

inline double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Writes count(b) mails of 1.5 kB into each board name(b) of boards, with
// names from 2024-05-14 10:00 UTC on, and bulletin.vrn naming the boards.
inline void write_bench_boards(int boards, std::string (*name)(int), int (*count)(int)) {
  std::string list = "; Varnuma Bulletin Listfile\n;\n";
  mail_spec spec;
  spec.text = std::string(1500, 'x') + "\n";
  std::string text = mail_text(spec);
  std::time_t t = 1715680800;
  for (int b = 0; b < boards; b++) {
    std::string dir = "info/" + name(b);
    mkdir(dir.c_str(), 0755);
    list += name(b) + std::string(10 - name(b).size(), ' ') + " 30   0\n";
    for (int i = 0; i < count(b); i++, t += slot) write_mail_file(dir, t, text);
  }
  std::ofstream("bulletin.vrn") << list;
}

// Loads the board table and rebuilds every board's index without the
// pause between rebuilds; the seconds it took.
inline double index_bench_boards(int boards, std::string (*name)(int)) {
  m.disable = 1;
  readtree("info");
  auto start = bench_clock::now();
  for (int b = 0; b < boards; b++) reorgboard(name(b).c_str(), 1);
  return seconds_since(start);
}

// The main of a store benchmark: the home (its name from tag), build() for
// the store, figures() as a task with a session, the home removed.
inline int run_store_bench(const char* tag, void (*build)(), void (*figures)()) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string home = std::string("/tmp/vn_") + tag + "_XXXXXX";
  if (!mkdtemp(home.data()) || chdir(home.c_str()) != 0) return 1;
  for (const char* d : {"trace", "temp", "info", "user"}) mkdir(d, 0755);
  m = mailbox_params{};
  std::strcpy(m.infopath, "info");
  std::strcpy(m.userpath, "user");
  m.infolife = m.userlife = 30;
  auto start = bench_clock::now();
  build();
  std::printf("synthetic store written: %.1f s\n", seconds_since(start));
  run_as_task([figures] { figures(); }, tf_session);
  if (chdir("/tmp") == 0) std::system(("rm -rf " + home).c_str());
  return 0;
}
