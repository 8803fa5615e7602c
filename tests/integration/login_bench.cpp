// Benchmark of the command loop on the real binary: 70 simultaneous TCP
// sessions (TTY passwords seeded through the user database), each running
// 200 commands (STATUS, HELP, INFO in turn). Prints the commands per second,
// the median, 99th percentile and largest time from a command line sent to
// its prompt received, and the mailbox's resident memory.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "config/parameters.h"
#include "integration/bench_client.h"
#include "integration/line_client.h"
#include "integration/process.h"
#include "user/userdb.h"

namespace {

constexpr int sessions = 70;
constexpr int commands_per_session = 200;
constexpr const char* prompt = "()-->";
constexpr const char* ttypw = "bench1";

// the TCP way in of this run
int tcp_port() { return free_tcp_port(); }

// The key includes its colon and must start the line. atol skips the blanks after it and stops
// before the unit, so "VmRSS:   5120 kB" gives 5120. Returns -1 when the process or the key is not
// found.
long status_kb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

}  // namespace

int main() {
  mailbox_process box;
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << tcp_port() << " raw\n";
  if (!seed_users(box.home, sessions, ttypw)) return 1;
  box.start();

  std::vector<std::vector<double>> times(sessions);
  std::atomic<int> failures{0}, logged_in{0}, refused{0};
  double login_deadline = now_ms() + 30000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; i++)
    threads.emplace_back([&, i] {
      client c;
      if (!c.login(tcp_port(), callsign(i), ttypw, prompt, login_deadline)) {
        refused++;
        return;
      }
      logged_in++;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      static const char* const words[] = {"STATUS", "HELP", "INFO"};
      for (int k = 0; k < commands_per_session; k++) {
        c.got.clear();
        double start = now_ms();
        if (!c.send(words[k % 3]) || !c.until_end(prompt)) {
          failures++;
          return;
        }
        times[static_cast<std::size_t>(i)].push_back(now_ms() - start);
      }
      c.send("BYE");
    });
  while (logged_in + refused < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  long rss_idle = status_kb(box.pid, "VmRSS:");
  double start = now_ms();
  go = true;
  for (auto& t : threads) t.join();
  double seconds = (now_ms() - start) / 1000;
  long rss = status_kb(box.pid, "VmRSS:"), hwm = status_kb(box.pid, "VmHWM:");
  box.stop(15);

  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return percentile(all, p); };
  std::printf("sessions %d: logged in %d, not let in %d; commands %zu, failed commands %d\n",
              sessions, logged_in.load(), refused.load(), all.size(), failures.load());
  std::printf("time %.2f s, %.0f commands/s\n", seconds, all.size() / seconds);
  std::printf("command to prompt: median %.2f ms, 99th percentile %.2f ms, largest %.2f ms\n",
              pct(0.5), pct(0.99), all.empty() ? 0.0 : all.back());
  std::printf("mailbox resident memory: %ld kB after the logins, %ld kB at the end, peak %ld kB\n",
              rss_idle, rss, hwm);
  return failures || refused ? 1 : 0;
}
