// Running external commands for the sysop (runexternal, a shell command line)
// and programs with an argument vector (runprogram, the run utilities: no
// shell, a time limit, an output limit, a stripped environment): kind 2
// captures the output into two temporary files and sends them to the task;
// kind 1 runs the program interactively, on the console's terminal for a
// task with a window, else on a pseudo terminal bridged to the task's input
// and output. Every child runs in its own process group, in the home
// directory, and is killed with its task.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include "kernel/service.h"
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

constexpr rlim_t output_limit = 1 << 20;   // bytes a program may write into one file
constexpr long bridged_output_limit = 1 << 20;   // bytes of a bridged program's output
constexpr const char* program_path = "/usr/local/bin:/usr/bin:/bin";

// What to run: the sysop's command line through the shell, or a program
// with its argument vector and a time limit (0: none).
struct program_call {
  const char* command = "";
  const char* const* argv = nullptr;
  std::string path;           // the program file found for argv[0]
  int seconds = 0;
};

// The program file of a name: as given when it holds a '/' (relative to the
// home directory), else the first executable one along program_path.
std::string find_program(const char* name) {
  if (std::strchr(name, '/')) return name;
  std::string dirs = program_path;
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string file = dirs.substr(at, colon - at) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return file;
    at = colon + 1;
  }
  return "";
}

// In the child: run the call. A program gets only PATH and HOME in its
// environment and limits on the files it writes; nothing it is given goes
// through a shell.
[[noreturn]] void exec_call(const program_call& p, bool interactive_shell) {
  if (p.argv) {
    std::string home = "HOME=" + home_directory, path = std::string("PATH=") + program_path;
    char* envp[] = {home.data(), path.data(), nullptr};
    rlimit fsize{output_limit, output_limit};
    setrlimit(RLIMIT_FSIZE, &fsize);
    signal(SIGXFSZ, SIG_IGN);   // a write beyond the limit fails instead
    execve(p.path.c_str(), const_cast<char* const*>(p.argv), envp);
  } else if (*p.command) {
    execl(shell(), shell(), "-c", p.command, static_cast<char*>(nullptr));
  } else {
    execl(shell(), shell(), interactive_shell ? "-i" : nullptr, static_cast<char*>(nullptr));
  }
  _exit(127);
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

// Ends a program that outlived its time: its whole process group.
void time_up(child_process& child, int seconds) {
  kill(-child.pid, SIGKILL);
  kill(child.pid, SIGKILL);
  if (kernel_hooks.vputf) kputf("\n*** program ended after %d s\n", seconds);
}

// Wait for the child without stopping the other tasks.
int wait_child(child_process& child, int seconds) {
  int status = 0;
  std::time_t deadline = seconds ? std::time(nullptr) + seconds : 0;
  for (;;) {
    pid_t r = waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) break;
    if (r < 0) return -1;
    if (deadline && std::time(nullptr) >= deadline) {
      time_up(child, seconds);
      deadline = 0;
    }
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

int run_captured(const program_call& call) {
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
    exec_call(call, false);
  }
  if (pid > 0) setpgid(pid, pid);
  int rc = pid < 0 ? -1 : wait_child(child, call.seconds);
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
int run_bridged(const program_call& call) {
  open_descriptor pty;
  child_process child;
  pid_t pid = child.pid = forkpty(&pty.fd, nullptr, nullptr, nullptr);
  int master = pty.fd;
  if (pid == 0) exec_call(call, true);   // forkpty made it a session leader
  if (pid < 0) return -1;
  fcntl(master, F_SETFL, O_NONBLOCK);
  int status = 0;
  long written = 0;
  std::time_t deadline = call.seconds ? std::time(nullptr) + call.seconds : 0;
  for (;;) {
    char buf[512];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; i++)
        if (buf[i] != 0 && buf[i] != '\r' && kernel_hooks.task_putc) kernel_hooks.task_putc(buf[i]);
      written += n;
      if (call.argv && written > bridged_output_limit) {
        time_up(child, call.seconds);
        deadline = 0;
        break;
      }
    }
    if (deadline && std::time(nullptr) >= deadline) {
      time_up(child, call.seconds);
      deadline = 0;
    }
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

int run_on_console(const program_call& call) {
  const char* command = call.command;
  if (kernel_hooks.console_suspend) kernel_hooks.console_suspend();
  if (!*command) std::printf("Type EXIT to return to Varnuma...\n");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) exec_call(call, false);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);   // the program owns the terminal meanwhile
  if (*command || call.argv) {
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

// Both entry points: the watchdog's longer countdown, the links flushed,
// the kind's way of running, the home directory again afterwards.
int run_call(const program_call& call, int kind) {
  watchdog_countdown = watchdog_external;
  service_watchdog_extend(watchdog_external * 55LL);
  if (kernel_hooks.link_flush_all) kernel_hooks.link_flush_all();
  int rc = 0;
  if (kind == 2) {
    rc = *call.command || call.argv ? run_captured(call) : 0;
  } else {
    rc = current_tcb && current_tcb->window ? run_on_console(call) : run_bridged(call);
    if (chdir(home_directory.c_str()) != 0) { /* home directory gone */ }
  }
  watchdog_countdown = watchdog_normal;
  service_watchdog_normal();
  return rc;
}

}  // namespace

int runexternal(const char* command, int kind) {
  t_setfunc("runexternal");
  program_call call;
  call.command = command;
  return run_call(call, kind);
}

int runprogram(const char* const argv[], int kind, int seconds) {
  t_setfunc("runprogram");
  program_call call;
  call.argv = argv;
  call.seconds = seconds;
  call.path = find_program(argv[0]);
  struct stat st;
  if (call.path.empty() || stat(call.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(call.path.c_str(), X_OK) != 0)
    return -1;
  return run_call(call, kind);
}
