// Kernel figures: the cost of a t_yield round trip between two tasks, the
// resident memory with 80 tasks and their stack use, trace lines per second
// through the console ring with the Console task emptying it, and the CPU
// time an idle mailbox uses over 30 seconds (the real binary, headless).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "kernel/hooks.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/task_int.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"
#include "support/run_tasks.h"

namespace {
constexpr long rounds = 2000000;
long counter;

void yielder(char*) {
  for (long i = 0; i < rounds; i++) {
    counter++;
    t_yield(y_always);
  }
}

long rss_kib(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = std::fopen(path.c_str(), "r");
  long kb = -1;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  if (f) std::fclose(f);
  return kb;
}

void yield_round_trip() {
  auto start = std::chrono::steady_clock::now();
  run_as_task([] {
    t_start(0, 0, yielder, "a");
    t_start(0, 0, yielder, "b");
  });
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // a round trip: task a yields, b runs and yields, a runs again
  std::printf("t_yield round trip between two tasks: %.0f ns (%ld switches)\n",
              ns / rounds, counter);
}

void eighty_tasks() {
  run_as_task([] {
    int started = 1;
    while (t_start(0, 0, [](char*) { t_delay(2000); }, "idle") >= 0) started++;
    std::printf("resident memory with %d tasks: %.1f MiB\n", started, rss_kib(getpid()) / 1024.0);
    std::size_t most = 0;
    for (tcb_t* t : task_table)
      if (t && task_stack_used(t) > most) most = task_stack_used(t);
    std::printf("most stack used by a task: %zu of %zu bytes\n", most, task_stack_size);
  });
}

void null_output(const char*, va_list) {}

void trace_through_console() {
  constexpr int lines = 20000;
  char dir[] = "/tmp/varnuma-bench-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return;
  kernel_hooks.vputf = null_output;
  m.tracelevel = 5;   // the ring only, no trace files
  run_as_task([] {
    int console = t_start(0, 0, console_task, "Console");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; i++) trace(trace_log, "bench", "line %d of the trace ring figure ......", i);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("trace through the console ring: %d lines of 60 characters in %.3f s (%.0f lines/s)\n",
                lines, s, lines / s);
    killtask(console, 0);
  });
  kernel_hooks.vputf = nullptr;
}

void idle_cpu() {
  char home[] = "/tmp/varnuma-bench-XXXXXX";
  if (!mkdtemp(home)) return;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VARNUMA_HOME", home, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(VARNUMA_BINARY, VARNUMA_BINARY, "/N", static_cast<char*>(nullptr));
    _exit(127);
  }
  sleep(2);
  auto cpu = [pid] {
    // schedstat: nanoseconds on the processor, summed over the threads
    double total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
        unsigned long long ns = 0;
        if (f && std::fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns) / 1e9;
        if (f) std::fclose(f);
      }
      closedir(d);
    }
    return total;
  };
  double before = cpu();
  sleep(30);
  double after = cpu();
  std::printf("idle mailbox: %.3f CPU-seconds in 30 s, resident %.1f MiB\n", after - before,
              rss_kib(pid) / 1024.0);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}
}  // namespace

int main(int argc, char** argv) {
  yield_round_trip();
  eighty_tasks();
  trace_through_console();
  if (argc < 2 || std::strcmp(argv[1], "--no-idle") != 0) idle_cpu();
  return 0;
}
