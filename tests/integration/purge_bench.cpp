// Responsiveness during a purge, on the real binary: a store of 100,000
// bulletins in 200 boards, 20,000 of them expired (indexed and in the check
// list before the start); 20 TCP sessions run STATUS and DIR of a board in
// turn, first without a purge, then while the sysop's PURGE A runs. Prints
// the median, 99th percentile and largest time from a command line sent to
// its prompt for both, and how long the purge took.
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "integration/bench_client.h"
#include "integration/line_client.h"
#include "integration/process.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/mail_maker.h"
#include "store/rebuild.h"
#include "support/run_tasks.h"
#include "util/time.h"

namespace {

constexpr int sessions = 20;
constexpr int boards = 200;
constexpr int mails_per_board = 500;
constexpr int expired_per_board = 100;
constexpr int quiet_commands = 150;   // per session without the purge
constexpr const char* prompt = "-->";   // "(%b)-->", %b the board last listed
constexpr const char* ttypw = "bench1";

int tcp_port() { return free_tcp_port(); }

std::string board_name(int i) { return "b" + std::to_string(1000 + i); }

// The store in the home: mail files, bulletin.vrn, the indexes and the
// check list made by the store itself.
bool build_store(const std::string& home) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(home.c_str()) != 0) return false;
  std::string list = "; Varnuma Bulletin Listfile\n;\n";
  mail_spec spec;
  spec.text = std::string(1500, 'x') + "\n";
  spec.lifetime = 30;
  std::string text = mail_text(spec);
  std::time_t old = std::time(nullptr) - 60 * 86400, fresh = std::time(nullptr) - 5 * 86400;
  for (int b = 0; b < boards; b++) {
    list += board_name(b) + "       30   0\n";
    for (int i = 0; i < mails_per_board; i++) {
      std::time_t t = (i < expired_per_board ? old : fresh) + slot * (static_cast<std::time_t>(b) * mails_per_board + i);
      write_mail_file("info/" + board_name(b), t, text);
    }
  }
  std::ofstream("bulletin.vrn") << list;
  run_as_task(
      [] {
        m.disable = 1;
        std::snprintf(m.infopath, sizeof m.infopath, "info");
        readtree("info");
        for (int b = 0; b < boards; b++) reorgboard(board_name(b).c_str(), 1);
        makecheck();
      },
      tf_session);
  return chdir(cwd) == 0;
}

struct phase {
  std::vector<double> times;
  void print(const char* name) {
    std::sort(times.begin(), times.end());
    std::printf("%s: %zu commands, command to prompt median %.2f ms, 99th percentile %.2f ms, largest %.2f ms\n",
                name, times.size(), percentile(times, 0.5), percentile(times, 0.99),
                times.empty() ? 0.0 : times.back());
  }
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  mailbox_process box;
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << tcp_port() << " raw\n";
  double start = now_ms();
  if (!seed_users(box.home, sessions, ttypw) || !build_store(box.home)) return 1;
  std::printf("store of 100,000 mails in 200 boards written and indexed: %.1f s\n", (now_ms() - start) / 1000);
  box.start();
  line_client console;
  if (!console.open_sysop_console(box.home)) return 1;

  std::vector<std::vector<double>> quiet(sessions), busy(sessions);
  std::atomic<int> failures{0}, ready{0};
  std::atomic<int> stage{0};   // 0 login, 1 without purge, 2 purge running, 3 end
  double deadline = now_ms() + 30000;
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; i++)
    threads.emplace_back([&, i] {
      client c;
      if (!c.login(tcp_port(), callsign(i), ttypw, prompt, deadline)) {
        std::printf("%s not logged in: %s\n", callsign(i).c_str(), c.got.c_str());
        failures++;
        ready += 2;
        return;
      }
      ready++;
      std::string dir = "DIR " + board_name(i * 7 % boards) + " 1-5";
      auto command = [&](int k, std::vector<double>& into) {
        c.got.clear();
        double t = now_ms();
        if (!c.send(k % 2 ? dir : "STATUS") || !c.until_end(prompt)) return false;
        into.push_back(now_ms() - t);
        return true;
      };
      while (stage == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int k = 0; k < quiet_commands; k++)
        if (!command(k, quiet[static_cast<std::size_t>(i)])) {
          failures++;
          break;
        }
      ready++;
      while (stage == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int k = 0; stage == 2; k++)
        if (!command(k, busy[static_cast<std::size_t>(i)])) {
          failures++;
          break;
        }
      c.send("BYE");
    });
  while (ready < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stage = 1;
  while (ready < 2 * sessions) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double purge_start = now_ms();
  stage = 2;
  console.command("PURGE A");
  bool done = wait_for([&] { return box.file("trace/syslog.vrn").find("ready, ") != std::string::npos; }, 120000);
  double purge_ms = now_ms() - purge_start;
  stage = 3;
  for (auto& t : threads) t.join();
  box.stop(15);

  phase without, during;
  for (auto& v : quiet) without.times.insert(without.times.end(), v.begin(), v.end());
  for (auto& v : busy) during.times.insert(during.times.end(), v.begin(), v.end());
  std::printf("sessions %d, failed commands %d\n", sessions, failures.load());
  without.print("without purge");
  during.print("during the purge");
  std::printf("purge of 100,000 mails, 20,000 expired, in the running mailbox: %.2f s%s\n", purge_ms / 1000,
              done ? "" : " (not finished)");
  return failures || !done ? 1 : 0;
}
