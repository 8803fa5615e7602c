// Benchmark of the TCP way in under a flood of idle callers on the real
// binary: 500 connections from one address (127.0.0.1) that never log in,
// reopened as soon as the mailbox closes them, while a user from another
// address (127.0.0.2) logs in again and again. Prints how many idle
// connections were opened and closed by the mailbox, and the time from the
// user's connect to his prompt (median and largest).
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "config/parameters.h"
#include "integration/ports.h"
#include "integration/process.h"
#include "user/userdb.h"

namespace {

constexpr int idle_callers = 500;
constexpr int user_logins = 20;
constexpr const char* prompt = "-->";

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A connection from the given loopback address; -1 when it cannot be made.
// Without waiting the connection may still be under way when it returns.
int connect_from(const char* from, int port, bool wait = true) {
  int fd = socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in own{};
  own.sin_family = AF_INET;
  inet_pton(AF_INET, from, &own.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && (wait || errno != EINPROGRESS))) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until got holds text; false after ms or when the connection closed.
bool read_until(int fd, std::string& got, const std::string& text, int ms) {
  double limit = now_ms() + ms;
  while (got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(limit - now_ms());
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool say(int fd, const std::string& line) {
  std::string l = line + "\r";
  return send(fd, l.data(), l.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(l.size());
}

}  // namespace

int main() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &files);

  int port = free_tcp_port();
  mailbox_process box;
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << port << " raw\n";
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(box.home.c_str()) != 0) return 1;
  parload();
  userinit();
  user_t u;
  if (!loaduser("DL1ABC", &u, 1)) return 1;
  std::snprintf(u.ttypw, sizeof u.ttypw, "%s", "flood1");
  saveuser(&u);
  usercache_clear();
  if (chdir(cwd) != 0) return 1;
  box.start();
  int probe = -1;
  for (int i = 0; i < 100 && (probe = connect_from("127.0.0.2", port)) < 0; i++) usleep(100000);
  if (probe < 0) return 1;
  close(probe);

  // the flood: every idle connection that the mailbox closes is opened again
  std::atomic<bool> flooding{true};
  std::atomic<long> opened{0}, closed_by_mailbox{0};
  std::thread flood([&] {
    std::vector<int> fds(idle_callers, -1);
    while (flooding) {
      for (int& fd : fds) {
        if (fd < 0 && (fd = connect_from("127.0.0.1", port, false)) >= 0) opened++;
        if (fd < 0) continue;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
          char buffer[512];
          ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(fd);
            fd = -1;
            closed_by_mailbox++;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < user_logins; i++) {
    double start = now_ms();
    int fd = connect_from("127.0.0.2", port);
    std::string got;
    bool ok = fd >= 0 && read_until(fd, got, "login: ", 10000) && say(fd, "DL1ABC") &&
              read_until(fd, got, "password: ", 10000) && say(fd, "flood1") &&
              read_until(fd, got, prompt, 10000);
    if (ok)
      times.push_back(now_ms() - start);
    else
      failed++;
    if (fd >= 0) {
      say(fd, "BYE");
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  flooding = false;
  flood.join();
  box.stop(15);

  std::sort(times.begin(), times.end());
  std::printf("idle callers from 127.0.0.1: %d sockets, %ld connections opened, %ld closed by the mailbox\n",
              idle_callers, opened.load(), closed_by_mailbox.load());
  std::printf("user logins from 127.0.0.2: %zu of %d, failed %d\n", times.size(), user_logins, failed);
  if (!times.empty())
    std::printf("connect to prompt: median %.1f ms, largest %.1f ms\n", times[times.size() / 2], times.back());
  return failed ? 1 : 0;
}
