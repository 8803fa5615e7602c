// The service manager's side: the notify datagrams (READY, WATCHDOG within
// the interval and none while the Console task stalls, STATUS, STOPPING once,
// a longer interval around an external command) against a socket the test
// binds, by path and by abstract name; the watchdog of another process is
// not ours; the journal's priority prefixes on standard error.
#include "kernel/service.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "kernel/task.h"
#include "kernel/trace.h"
#include "support/notify_socket.h"
#include "support/run_tasks.h"

namespace {

struct environment {
  environment(const std::string& socket, const char* usec, const char* pid) {
    setenv("NOTIFY_SOCKET", socket.c_str(), 1);
    usec ? setenv("WATCHDOG_USEC", usec, 1) : unsetenv("WATCHDOG_USEC");
    pid ? setenv("WATCHDOG_PID", pid, 1) : unsetenv("WATCHDOG_PID");
    service_init();
  }
  ~environment() {
    for (const char* v : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) unsetenv(v);
    service_init();
  }
};

int count(const std::vector<notify_message>& m, const std::string& text) {
  int n = 0;
  for (auto& x : m) n += x.text == text;
  return n;
}

long long ms_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

TEST(Service, NotifiesReadyKeepAliveStatusAndStopping) {
  for (bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract name" : "path");
    fake_manager manager(abstract);
    environment env(manager.name(), "1000000", nullptr);   // 1 s
    clock_type::time_point stall_from, stall_to;
    run_as_task([&] {
      int console = t_start(0, 0, console_task, "Console");
      service_ready();
      t_delay(1200);
      // a task that does not give the processor back: the Console task stalls
      stall_from = clock_type::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      stall_to = clock_type::now();
      t_delay(800);
      service_stopping();
      service_stopping();
      killtask(console, 0);
    });
    auto m = manager.messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.front().text, "READY=1");
    EXPECT_EQ(m.back().text, "STOPPING=1");
    EXPECT_EQ(count(m, "STOPPING=1"), 1);
    EXPECT_EQ(count(m, "STATUS=0 users, 0 forward sessions"), 1) << "sent once while unchanged";
    // keep-alives well within the interval, except across the stall
    std::vector<clock_type::time_point> alive;
    for (auto& x : m)
      if (x.text == "WATCHDOG=1") alive.push_back(x.at);
    ASSERT_GE(alive.size(), 4u);
    bool stall_seen = false;
    for (std::size_t i = 1; i < alive.size(); i++) {
      long long gap = ms_between(alive[i - 1], alive[i]);
      bool across = alive[i - 1] <= stall_to && alive[i] >= stall_from;
      if (across) {
        stall_seen = true;
        EXPECT_GE(gap, 1450) << "a keep-alive while the Console task could not run";
      } else {
        EXPECT_LE(gap, 600) << i;   // well within the interval
      }
    }
    EXPECT_TRUE(stall_seen);
    for (auto& x : m) {
      bool during = x.at > stall_from + std::chrono::milliseconds(50) && x.at < stall_to;
      EXPECT_FALSE(x.text == "WATCHDOG=1" && during);
    }
  }
}

TEST(Service, WatchdogOfAnotherProcessAndLongerIntervals) {
  struct row {
    const char* usec;
    const char* pid;        // "self" for this process
    bool keepalive;
  } rows[] = {
      {"400000", "self", true},
      {"400000", "1", false},    // the manager watches another process
      {nullptr, nullptr, false}, // no watchdog asked for
      {"0", nullptr, false},
  };
  for (const row& r : rows) {
    fake_manager manager(false);
    std::string self = std::to_string(getpid());
    environment env(manager.name(), r.usec, r.pid && !std::strcmp(r.pid, "self") ? self.c_str() : r.pid);
    run_as_task([&] {
      int console = t_start(0, 0, console_task, "Console");
      t_delay(500);
      service_watchdog_extend(1800000);
      service_watchdog_normal();
      killtask(console, 0);
    });
    auto m = manager.messages();
    SCOPED_TRACE(std::string(r.usec ? r.usec : "-") + " " + (r.pid ? r.pid : "-"));
    EXPECT_EQ(count(m, "WATCHDOG=1") > 0, r.keepalive);
    EXPECT_EQ(count(m, "WATCHDOG_USEC=1800000000"), r.keepalive ? 1 : 0);
    EXPECT_EQ(count(m, "WATCHDOG_USEC=400000"), r.keepalive ? 1 : 0);
    EXPECT_GE(count(m, "STATUS=0 users, 0 forward sessions"), 1);   // status without a watchdog too
  }
}

// Standard error read back while f runs.
std::string stderr_of(const std::function<void()>& f) {
  char name[] = "/tmp/varnuma-stderr-XXXXXX";
  int fd = mkstemp(name);
  int saved = dup(2);
  dup2(fd, 2);
  f();
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  unlink(name);
  return text;
}

TEST(Service, TraceLinesGoToTheJournalWithTheirPriority) {
  auto lines = [] {
    trace(trace_report, "test", "a report");
    trace(trace_log, "test", "a log line");
    trace(trace_serious, "test", "a serious one");
  };
  std::string without = stderr_of([&] {
    unsetenv("JOURNAL_STREAM");
    service_init();
    run_as_task(lines);
  });
  EXPECT_EQ(without, "");
  std::string with = stderr_of([&] {
    setenv("JOURNAL_STREAM", "8:12345", 1);
    service_init();
    run_as_task(lines);
    unsetenv("JOURNAL_STREAM");
    service_init();
  });
  EXPECT_EQ(with, "<6>SYSTEM: #L test: a log line\n<5>SYSTEM: #S test: a serious one\n");
  for (int level = 1; level <= 4; level++) {
    setenv("JOURNAL_STREAM", "8:12345", 1);
    service_init();
    std::string one = stderr_of([&] { service_log(level, "x"); });
    EXPECT_EQ(one, "<" + std::to_string(7 - level) + ">x\n") << level;
  }
  unsetenv("JOURNAL_STREAM");
  service_init();
}

}  // namespace
