// Reading and listing figures on a synthetic store of 100,000 mails in 100
// boards, one of them (BIG) holding 10,000 mails, written directly in the
// store's format: DIR of BIG to a null output, READ of one mail, and 70
// sessions asking for a DIR of 100 lines each at the same moment, 20
// times (the latency of every DIR from that moment, with its wait for the
// sessions served before it: median and 99th percentile). Prints the figures; the goals are
// noted beside them.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "store/boards.h"
#include "store/listing.h"
#include "store/mail_maker.h"
#include "store/options.h"
#include "store/reading.h"
#include "store/rebuild.h"
#include "store/userview.h"
#include "support/run_tasks.h"

namespace {

constexpr int boards = 100;
constexpr int total_mails = 100000;
constexpr int big_mails = 10000;
constexpr int sessions = 70;
constexpr int dirs_per_session = 20;
constexpr std::time_t base = 1715680800;   // 2024-05-14 10:00 UTC

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

std::string board_name(int i) { return i == 0 ? "big" : "b" + std::to_string(100 + i); }

void build_store() {
  std::string list = "; Varnuma Bulletin Listfile\n;\n";
  mail_spec spec;
  spec.text = std::string(60, 'x') + "\n" + std::string(1400, 'y') + "\n";
  int rest = (total_mails - big_mails) / (boards - 1);
  std::time_t t = base;
  for (int b = 0; b < boards; b++) {
    std::string dir = "info/" + board_name(b);
    mkdir(dir.c_str(), 0755);
    list += board_name(b) + std::string(10 - board_name(b).size(), ' ') + " 30   0\n";
    int count = b == 0 ? big_mails : b == boards - 1 ? total_mails - big_mails - rest * (boards - 2) : rest;
    for (int i = 0; i < count; i++, t += slot) {
      spec.from = "DL" + std::to_string(i % 10) + "ABC";
      spec.bid = std::to_string(b) + "X" + std::to_string(i) + "TST";
      spec.subject = "Bulletin number " + std::to_string(i) + " of board " + board_name(b);
      put_mail(dir, t, spec);
    }
  }
  std::ofstream("bulletin.vrn") << list;
}

// The session's user with the option sets of the default installation.
int default_user_fields(const char* call, user_view* v) {
  *v = user_view{};
  if (call) return 0;
  const char* sets[] = {"ADEKLMWYZ", "ADKLMTWYZ", "ABDJQTWXY", "ABDJQTWXY", "ABDEILMPRTUWYZ", "ABDEILMPRTUWYZ"};
  for (int i = 0; i < 6; i++)
    for (const char* p = sets[i]; *p; p++) v->options[i] |= letter_bit(*p);
  return 1;
}

void default_user() {
  session_t* s = current_session;
  store_hooks.user_fields = default_user_fields;
  std::strcpy(s->call, "DL5AAA");
  std::strcpy(s->via, "TCP/IP");
  s->sendmode = 0;
  s->job = job_cmd;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

// The 70 sessions: in every round all of them get a DIR request at the same
// moment; a DIR's latency runs from that moment to its last line, so it
// holds the wait for the sessions served before it.
std::vector<double> latencies;
int round_number = 0, finished = 0;
clock_type::time_point round_start;

void dir_session(char*) {
  default_user();
  for (int i = 0; i < dirs_per_session; i++) {
    while (round_number <= i) t_yield(y_always);
    char arguments[40];
    int first = 1 + (current_tcb->id * 131 + i * 977) % (big_mails - 100);
    std::snprintf(arguments, sizeof arguments, "BIG %d-%d", first, first + 99);
    current_session->addopt = current_session->remopt = 0;
    mbdir(arguments);
    latencies.push_back(ms_since(round_start));
    finished++;
  }
}

void rounds() {
  for (int i = 0; i < dirs_per_session; i++) {
    while (finished < i * sessions) t_yield(y_always);
    round_start = clock_type::now();
    round_number++;
  }
}

void figures() {
  m.disable = 1;   // no pause after each rebuild
  readtree("info");
  auto start = clock_type::now();
  for (int b = 0; b < boards; b++) reorgboard(board_name(b).c_str(), 1);
  m.disable = 0;
  std::printf("indexes of 100 boards (100,000 mails) built: %.1f s\n", ms_since(start) / 1000);
  default_user();

  constexpr int dirs = 20;
  char arguments[40];
  std::snprintf(arguments, sizeof arguments, "BIG");
  mbdir(arguments);   // warm the caches
  start = clock_type::now();
  for (int i = 0; i < dirs; i++) {
    std::snprintf(arguments, sizeof arguments, "BIG");
    current_session->addopt = current_session->remopt = 0;
    mbdir(arguments);
  }
  std::printf("DIR BIG, 10,000 lines to a null output: %.1f ms (goal < 100 ms)\n", ms_since(start) / dirs);

  start = clock_type::now();
  for (int i = 0; i < dirs; i++) {
    std::snprintf(arguments, sizeof arguments, "BIG <DL3ABC");
    current_session->addopt = current_session->remopt = 0;
    mbdir(arguments);
  }
  std::printf("DIR BIG <DL3ABC, a search over 10,000 records: %.1f ms\n", ms_since(start) / dirs);

  start = clock_type::now();
  for (int i = 0; i < dirs * 10; i++) {
    std::snprintf(arguments, sizeof arguments, "BIG 5000-5099");
    current_session->addopt = current_session->remopt = 0;
    mbdir(arguments);
  }
  std::printf("DIR BIG 5000-5099, one session alone: %.2f ms\n", ms_since(start) / (dirs * 10));

  constexpr int reads = 1000;
  start = clock_type::now();
  for (int i = 0; i < reads; i++) {
    std::snprintf(arguments, sizeof arguments, "BIG %d", 1 + (i * 37) % big_mails);
    current_session->addopt = current_session->remopt = 0;
    mbread(arguments, 0);
  }
  std::printf("READ of one mail of BIG: %.3f ms (goal < 2 ms)\n", ms_since(start) / reads);

  latencies.clear();
  for (int i = 0; i < sessions; i++) t_start(tf_session, 0, dir_session, "Dir");
  rounds();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char dir[] = "/tmp/vn_readlist_bench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  for (const char* d : {"trace", "temp", "info", "user", "msg"}) mkdir(d, 0755);
  std::ifstream texts(VARNUMA_SOURCE_DIR "/dist/msg/messages.gb", std::ios::binary);
  std::ofstream("msg/messages.gb", std::ios::binary) << texts.rdbuf();
  m = mailbox_params{};
  std::strcpy(m.infopath, "info");
  std::strcpy(m.userpath, "user");
  std::strcpy(m.boxcall, "DB0TST");
  m.infolife = m.userlife = 30;
  auto start = clock_type::now();
  build_store();
  std::printf("synthetic store written: %.1f s\n", ms_since(start) / 1000);
  run_as_task([] { figures(); }, tf_session);
  std::printf("70 sessions, %d DIRs of 100 lines each: median %.1f ms, 99th percentile %.1f ms, "
              "longest %.1f ms (goal: 99th percentile < 50 ms)\n",
              static_cast<int>(latencies.size()), percentile(latencies, 0.5), percentile(latencies, 0.99),
              percentile(latencies, 1.0));
  if (chdir("/tmp") == 0) std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
