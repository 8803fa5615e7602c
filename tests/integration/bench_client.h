// Test support for the benchmarks on the real binary: the clock in
// milliseconds, a process's CPU seconds, the benchmark's users (seeded into the home's user
// database before the start), and one raw TCP session that logs in, sends
// lines and waits for the prompt.
#pragma once
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "config/parameters.h"
#include "user/userdb.h"

inline double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// User and system CPU seconds of a process.
inline double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; i++)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline std::string callsign(int i) {
  return std::string("DL") + static_cast<char>('1' + i % 9) + static_cast<char>('A' + i / 26 % 26) +
         static_cast<char>('A' + i % 26) + "B";
}

// Users callsign(0) .. callsign(n - 1) with the TTY password, help level 0
// and no login commands, written into the user database of home.
inline bool seed_users(const std::string& home, int n, const char* ttypw) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(home.c_str()) != 0) return false;
  parload();   // the defaults of new records are those the mailbox uses
  userinit();
  bool ok = true;
  for (int i = 0; i < n && ok; i++) {
    user_t u;
    ok = loaduser(callsign(i).c_str(), &u, 1) != 0;
    std::snprintf(u.ttypw, sizeof u.ttypw, "%s", ttypw);
    u.helplevel = 0;
    u.command[0] = 0;
    saveuser(&u);
  }
  return chdir(cwd) == 0 && ok;
}

struct client {
  int fd = -1;
  std::string got;
  ~client() {
    if (fd >= 0) close(fd);
  }
  bool open(int port) {
    for (int i = 0; i < 200; i++) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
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
    double limit = now_ms() + ms;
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
  // Connects and logs in as call with its TTY password until the prompt.
  // The TCP way in holds at most 16 connections that wait for the link
  // daemon and closes the others (or the listen queue drops them): those
  // try again until the deadline (now_ms).
  bool login(int port, const std::string& call, const char* ttypw, const char* prompt, double deadline) {
    bool greeted = false;
    while (!greeted && now_ms() < deadline) {
      if (fd >= 0) close(fd);
      fd = -1;
      got.clear();
      if (!open(port)) break;
      greeted = until_end("login: ", 2000);
      if (!greeted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return greeted && send(call) && until_end("password: ") && send(ttypw) && until_end(prompt);
  }
};

// The p-th fraction of sorted times (0 when there are none).
inline double percentile(const std::vector<double>& sorted, double p) {
  return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}
