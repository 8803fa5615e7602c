// The service manager's side of the mailbox: the notify socket (a path, or
// an abstract name written with a leading '@'), the watchdog interval, the
// status text last sent, and the journal's priority prefixes on stderr.
#include "kernel/service.h"
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "kernel/clock.h"
#include "kernel/task.h"

namespace {

// Messages leave as datagrams to an address that service_init takes from the environment, so it
// has to run first; without a socket notify drops them. After that, repeated calls of
// service_alive pace the keep-alives and the status by the monotonic clock. The configured
// interval stays in watchdog_us even while a longer one is announced, so that
// service_watchdog_normal can return to it. Log lines go to stderr and need no socket.
constexpr int keepalives_per_interval = 4;
constexpr long long status_every_ms = 1000;

int notify_fd = -1;
sockaddr_un notify_addr{};
socklen_t notify_length = 0;
long long watchdog_us = 0;           // 0: the manager watches nothing
long long last_keepalive_ms = 0, last_status_ms = 0;
bool stopping_sent = false;
bool to_journal = false;
char last_status[64];

void notify(const char* text) {
  if (notify_fd < 0) return;
  // a manager that is gone or busy loses the message: never wait for it
  sendto(notify_fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT,
         reinterpret_cast<const sockaddr*>(&notify_addr), notify_length);
}

void send_status() {
  int users = 0, forwards = 0;
  for (tcb_t* t : task_table) {
    // Only logged-in sessions on a port count; a task started without a port has port 0 and is
    // left out.
    if (!t || !t->session || !t->session->loggedin || !t->port) continue;
    if (t->session->sendmode) forwards++;
    else users++;
  }
  char text[sizeof last_status];
  std::snprintf(text, sizeof text, "STATUS=%d user%s, %d forward session%s", users,
                users == 1 ? "" : "s", forwards, forwards == 1 ? "" : "s");
  if (!std::strcmp(text, last_status)) return;
  std::memcpy(last_status, text, sizeof text);
  notify(text);
}

long long interval_from_environment() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  const char* pid = std::getenv("WATCHDOG_PID");
  // A WATCHDOG_PID other than our own means the interval was meant for another process, and 0
  // turns the keep-alives off. Without that variable the interval is accepted.
  if (!usec || (pid && std::atol(pid) != static_cast<long>(getpid()))) return 0;
  long long v = std::atoll(usec);
  return v > 0 ? v : 0;
}

}  // namespace

void service_init() {
  const char* journal = std::getenv("JOURNAL_STREAM");
  to_journal = journal && *journal;
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (notify_fd >= 0) close(notify_fd);
  notify_fd = -1;
  // An empty text differs from whatever send_status composes, so the first status is sent.
  last_status[0] = 0;
  stopping_sent = false;
  last_keepalive_ms = last_status_ms = 0;
  std::size_t n = path ? std::strlen(path) : 0;
  if (!n || n >= sizeof notify_addr.sun_path || (path[0] != '/' && path[0] != '@')) return;
  notify_addr = sockaddr_un{};
  notify_addr.sun_family = AF_UNIX;
  std::memcpy(notify_addr.sun_path, path, n);
  if (path[0] == '@') notify_addr.sun_path[0] = 0;
  // The length covers just the n bytes of the name: in an abstract name every byte counts, so
  // trailing zeros would make it a different address.
  notify_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  notify_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  watchdog_us = interval_from_environment();
}

void service_ready() { notify("READY=1"); }

void service_alive() {
  if (notify_fd < 0) return;
  long long now = monotonic_ms();
  // With WATCHDOG_USEC=30000000 this is 30000 ms / 4, so keep-alives are at least 7500 ms apart.
  if (watchdog_us && now - last_keepalive_ms >= watchdog_us / 1000 / keepalives_per_interval) {
    last_keepalive_ms = now;
    notify("WATCHDOG=1");
  }
  if (now - last_status_ms >= status_every_ms) {
    last_status_ms = now;
    send_status();
  }
}

void service_stopping() {
  if (stopping_sent) return;
  stopping_sent = true;
  notify("STOPPING=1");
}

void service_watchdog_extend(long long ms) {
  if (!watchdog_us) return;
  char text[48];
  std::snprintf(text, sizeof text, "WATCHDOG_USEC=%lld", ms * 1000);
  notify(text);
}

void service_watchdog_normal() {
  if (!watchdog_us) return;
  char text[48];
  std::snprintf(text, sizeof text, "WATCHDOG_USEC=%lld", watchdog_us);
  notify(text);
  // The keep-alive follows at once so that the shorter interval starts fresh instead of waiting
  // for the next pass of service_alive.
  notify("WATCHDOG=1");
}

void service_log(int level, const char* text) {
  if (!to_journal || level < 1) return;
  // Trace levels rise with severity while journal priorities fall: level 1 gives 6, level 4 gives
  // 3, and higher levels are capped at 4 and also give 3.
  int priority = 7 - (level > 4 ? 4 : level);
  std::fprintf(stderr, "<%d>%s\n", priority, text);
}
