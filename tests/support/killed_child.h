// Test support for the durability tests: body runs in a forked child
// process, which a probe of the code under test kills with SIGKILL at a
// chosen step; the parent then checks what the files look like.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <functional>

// Runs body in a child that ends with _exit(0) when it returns; true when
// the child died of SIGKILL instead.
inline bool killed_in_child(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
