// Running external commands for the sysop (runexternal): kind 2 captures the
// output into two temporary files and sends them to the task; kind 1 runs the
// program interactively, on the console's terminal for a task with a window,
// else on a pseudo terminal bridged to the task's input and output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "kernel/files.h"
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"

namespace {

const char* shell() {
  const char* s = std::getenv("SHELL");
  return s && *s ? s : "/bin/sh";
}

// What an external command holds, given back also when its task is killed
// while it waits (the task's stack unwinds through these): the child with
// its process group, the pseudo terminal, the temporary files.
struct child_process {
  pid_t pid = -1;   // -1 once reaped
  ~child_process() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

struct open_descriptor {
  int fd = -1;
  ~open_descriptor() {
    if (fd >= 0) close(fd);
  }
};

struct temp_files {
  std::string names[2];
  ~temp_files() {
    for (const std::string& n : names) unlink(n.c_str());
  }
};

// Wait for the child without stopping the other tasks.
int wait_child(child_process& child) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) break;
    if (r < 0) return -1;
    if (!t_delay(100)) usleep(100000);
  }
  child.pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string temp_name(const char* tag) {
  static unsigned counter = 0;
  return "temp/x" + std::to_string(getpid()) + "_" + std::to_string(++counter) + tag;
}

int run_captured(const char* command) {
  temp_files files{{temp_name(".out"), temp_name(".err")}};
  const std::string& out = files.names[0];
  const std::string& err = files.names[1];
  t_yield(y_always);
  child_process child;
  pid_t pid = child.pid = fork();
  if (pid == 0) {
    setpgid(0, 0);   // its own process group: a kill reaches what it started
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (o >= 0) dup2(o, 1);
    if (e >= 0) dup2(e, 2);
    if (in >= 0) dup2(in, 0);
    execl(shell(), shell(), "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  int rc = pid < 0 ? -1 : wait_child(child);
  if (chdir(home_directory.c_str()) != 0) { /* home directory gone: nothing better to do */ }
  t_yield(y_always);
  if (rc == 0 && kernel_hooks.send_text_file) {
    kernel_hooks.send_text_file(out.c_str());
    kernel_hooks.send_text_file(err.c_str());
  }
  return rc;
}

// A remote sysop: the program runs on a pseudo terminal; its output goes to
// the task (without NUL and CR), the task's input goes to it.
int run_bridged(const char* command) {
  open_descriptor pty;
  child_process child;
  pid_t pid = child.pid = forkpty(&pty.fd, nullptr, nullptr, nullptr);
  int master = pty.fd;
  if (pid == 0) {
    if (*command)
      execl(shell(), shell(), "-c", command, static_cast<char*>(nullptr));
    else
      execl(shell(), shell(), "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  fcntl(master, F_SETFL, O_NONBLOCK);
  int status = 0;
  for (;;) {
    char buf[512];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0)
      for (ssize_t i = 0; i < n; i++)
        if (buf[i] != 0 && buf[i] != '\r' && kernel_hooks.task_putc) kernel_hooks.task_putc(buf[i]);
    int c;
    while (kernel_hooks.task_getc_nowait && (c = kernel_hooks.task_getc_nowait()) >= 0) {
      char ch = static_cast<char>(c == '\n' ? '\r' : c);
      if (write(master, &ch, 1) < 0) break;
    }
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) break;
    t_delay(100);
  }
  child.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int run_on_console(const char* command) {
  if (kernel_hooks.console_suspend) kernel_hooks.console_suspend();
  if (!*command) std::printf("Type EXIT to return to Varnuma...\n");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (*command)
      execl(shell(), shell(), "-c", command, static_cast<char*>(nullptr));
    else
      execl(shell(), shell(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);   // the program owns the terminal meanwhile
  if (*command) {
    std::printf("\r-- press a key --");
    std::fflush(stdout);
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 30000) > 0) {
      char c;
      if (read(0, &c, 1) < 0) { /* no key after all */ }
    }
    std::printf("\r              \r");
  }
  if (kernel_hooks.console_resume) kernel_hooks.console_resume();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int runexternal(const char* command, int kind) {
  t_setfunc("runexternal");
  watchdog_countdown = watchdog_external;
  if (kernel_hooks.link_flush_all) kernel_hooks.link_flush_all();
  int rc = 0;
  if (kind == 2) {
    rc = *command ? run_captured(command) : 0;
  } else {
    rc = current_tcb && current_tcb->window ? run_on_console(command) : run_bridged(command);
    if (chdir(home_directory.c_str()) != 0) { /* home directory gone */ }
  }
  watchdog_countdown = watchdog_normal;
  return rc;
}
