// Test support for the durability tests: body runs in a child process after
// arm has set the probe that kills it (raise(SIGKILL)) at the chosen step.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <functional>

// True when the child was killed by SIGKILL (at the armed step).
inline bool killed_in_child(const std::function<void()>& arm, const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    arm();
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
