// Window output speed with the screen on: a task writes 100,000 lines into
// its window while the desktop draws to a pseudo terminal (drained by a
// reader thread). Prints lines per second, terminal refreshes and the bytes
// sent to the terminal, with scrolldelay 1 (100,000 and 1,000,000 lines) and
// scrolldelay 0 (10,000 lines, every line redrawn).
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include "console/console_int.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/hooks.h"
#include "link/window_device.h"
#include "support/run_tasks.h"

namespace {

struct result {
  double seconds;
  unsigned refreshes;
  long long bytes;
};

result run(int scrolldelay, int lines) {
  int master, slave;
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 100;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  std::atomic<bool> done{false};
  std::atomic<long long> bytes{0};
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      bytes += n;
    }
  });
  FILE* out = fdopen(slave, "w");
  FILE* in = fdopen(dup(slave), "r");
  console_start(out, in);
  m.scrolldelay = scrolldelay;
  unsigned refreshes_before = terminal_refreshes;
  double seconds = 0;
  run_as_task(
      [&] {
        window_t* w = current_tcb->window;
        char line[64];
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < lines; i++) {
          int n = std::snprintf(line, sizeof line, "line %d of the benchmark output\n", i);
          for (int k = 0; k < n; k++) link_hooks.window->put(w, line[k]);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      tf_window);
  result r{seconds, terminal_refreshes - refreshes_before, 0};
  done = true;
  std::fclose(in);
  std::fclose(out);          // the reader sees the end of the terminal
  reader.join();
  close(master);
  r.bytes = bytes;
  return r;
}

}  // namespace

int main() {
  setenv("TERM", "xterm-256color", 0);
  struct {
    int scrolldelay, lines;
  } runs[] = {{1, 100000}, {1, 1000000}, {0, 10000}};
  for (auto& c : runs) {
    result r = run(c.scrolldelay, c.lines);
    std::printf("scrolldelay %d: %d lines in %.3f s = %.0f lines/s, %u terminal refreshes, %lld bytes to the terminal\n",
                c.scrolldelay, c.lines, r.seconds, c.lines / r.seconds, r.refreshes, r.bytes);
  }
  return 0;
}
