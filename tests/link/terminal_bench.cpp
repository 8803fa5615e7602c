// Terminal figure: putf throughput to the null device (output kind 0) with
// paging off, in characters per second (goal: at least 50 million).
#include <chrono>
#include <cstdio>
#include <cstring>
#include "kernel/task.h"
#include "link/terminal.h"
#include "support/run_tasks.h"
#include "wiring.h"

int main() {
  wire_kernel_link();
  constexpr int calls = 500000;
  char line[201];
  std::memset(line, 'x', 199);
  line[199] = '\n';
  line[200] = 0;
  double seconds = 0;
  unsigned long counted = 0;
  run_as_task(
      [&] {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; i++) putf("%s", line);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        counted = current_session->txbytes;
      },
      tf_session);
  std::printf("putf to the null device: %.1f million characters per second (%lu characters)\n",
              static_cast<double>(counted) / seconds / 1e6, counted);
  return 0;
}
