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

// The steady clock is unaffected by changes to the system time, so differences between two calls
// are valid durations; a single value means nothing by itself.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The two letters after the digit encode i in base 26, which keeps the callsigns distinct up to i
// = 675. For example, i = 0 gives DL1AAB and i = 69 gives DL7CRB. Seeding and login both call
// this, so session i finds the record made for it.
std::string callsign(int i) {
  return std::string("DL") + static_cast<char>('1' + i % 9) + static_cast<char>('A' + i / 26 % 26) +
         static_cast<char>('A' + i % 26) + "B";
}

struct client {
  int fd = -1;
  std::string got;
  ~client() {
    if (fd >= 0) close(fd);
  }
  // Retries with a fresh socket after each refused connect, pausing 50 ms up to 200 times, which
  // also covers the time the mailbox needs to start listening. On failure fd is back at -1, so the
  // destructor has nothing to close.
  bool open(int port) {
    for (int i = 0; i < 200; i++) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Without Nagle's delay a short command line leaves at once, so the measured times don't
        // include waiting in the client's own TCP stack.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
      }
      close(fd);
      fd = -1;
      usleep(50000);
    }
    return false;
  }
  // reads until the output ends with `end`; false after ms or when closed
  bool until_end(const std::string& end, int ms = 30000) {
    // The limit is fixed once and each poll gets only what is left of it, so output that trickles
    // in cannot stretch the wait.
    double limit = now_ms() + ms;
    // The size test must come first: with less output than `end`, the unsigned subtraction would
    // wrap and compare would throw.
    while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
      pollfd p{fd, POLLIN, 0};
      int left = static_cast<int>(limit - now_ms());
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buffer[8192];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send(const std::string& line) {
    std::string l = line + "\r";
    return ::send(fd, l.data(), l.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(l.size());
  }
};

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
  char cwd[4096];
  // The user records are prepared with the mailbox's home as the current directory, before the
  // mailbox runs. The directory belongs to the whole process, so it is switched back before any
  // thread starts.
  if (!getcwd(cwd, sizeof cwd) || chdir(box.home.c_str()) != 0) return 1;
  parload();
  userinit();
  for (int i = 0; i < sessions; i++) {
    user_t u;
    if (!loaduser(callsign(i).c_str(), &u, 1)) return 1;
    std::snprintf(u.ttypw, sizeof u.ttypw, "%s", ttypw);
    u.helplevel = 0;
    u.command[0] = 0;
    saveuser(&u);
  }
  if (chdir(cwd) != 0) return 1;
  box.start();

  // One inner vector per session, all created before the threads: each thread appends only to its
  // own, so no lock is needed.
  std::vector<std::vector<double>> times(sessions);
  // Each thread raises exactly one of logged_in and refused, which is how the main thread knows
  // that all logins are settled.
  std::atomic<int> failures{0}, logged_in{0}, refused{0};
  double login_deadline = now_ms() + 30000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; i++)
    threads.emplace_back([&, i] {
      client c;
      // The TCP way in holds at most 16 connections that wait for the link
      // daemon and closes the others (or the listen queue drops them): those
      // try again until the login deadline.
      bool greeted = false;
      while (!greeted && now_ms() < login_deadline) {
        // open() overwrites fd, so the socket of the previous try has to be closed here.
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        c.got.clear();
        if (!c.open(tcp_port())) break;
        greeted = c.until_end("login: ", 2000);
        if (!greeted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!greeted || !c.send(callsign(i)) || !c.until_end("password: ") || !c.send(ttypw) ||
          !c.until_end(prompt)) {
        refused++;
        return;
      }
      logged_in++;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      static const char* const words[] = {"STATUS", "HELP", "INFO"};
      for (int k = 0; k < commands_per_session; k++) {
        // The previous answer still ends with the prompt; left in place, it would satisfy
        // until_end at once and the time would be near zero.
        c.got.clear();
        double start = now_ms();
        // A failed command ends its session, so failures grows by one at most per session and the
        // remaining commands are missing from the total.
        if (!c.send(words[k % 3]) || !c.until_end(prompt)) {
          failures++;
          return;
        }
        times[static_cast<std::size_t>(i)].push_back(now_ms() - start);
      }
      c.send("BYE");
    });
  while (logged_in + refused < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Read while the logged-in sessions still wait for go, so this is the memory before any
  // benchmark command.
  long rss_idle = status_kb(box.pid, "VmRSS:");
  double start = now_ms();
  go = true;
  for (auto& t : threads) t.join();
  double seconds = (now_ms() - start) / 1000;
  // Both values must be read before stop(), because the /proc entry goes away with the process.
  long rss = status_kb(box.pid, "VmRSS:"), hwm = status_kb(box.pid, "VmHWM:");
  box.stop(15);

  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // Picks by rank from the sorted times: with all 14000 present, 0.5 takes index 7000 and 0.99
  // index 13860. The min keeps p = 1 inside the array.
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
  };
  std::printf("sessions %d: logged in %d, not let in %d; commands %zu, failed commands %d\n",
              sessions, logged_in.load(), refused.load(), all.size(), failures.load());
  std::printf("time %.2f s, %.0f commands/s\n", seconds, all.size() / seconds);
  std::printf("command to prompt: median %.2f ms, 99th percentile %.2f ms, largest %.2f ms\n",
              pct(0.5), pct(0.99), all.empty() ? 0.0 : all.back());
  std::printf("mailbox resident memory: %ld kB after the logins, %ld kB at the end, peak %ld kB\n",
              rss_idle, rss, hwm);
  return failures || refused ? 1 : 0;
}
