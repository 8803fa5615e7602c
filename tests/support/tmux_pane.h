// Test support: the real program on a terminal, a tmux pane of a server of
// the test's own whose screen the test reads and to which it sends keys.
#pragma once
#include <signal.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

// Runs a shell command and returns what it printed.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

inline bool have_tmux() { return std::system("tmux -V > /dev/null 2>&1") == 0; }

struct tmux_pane {
  std::string server;   // the tmux server's socket name, one per test process

  explicit tmux_pane(const std::string& name) : server(name + "-" + std::to_string(getpid())) {}
  ~tmux_pane() { tmux("kill-server"); }
  tmux_pane(const tmux_pane&) = delete;
  tmux_pane& operator=(const tmux_pane&) = delete;

  std::string tmux(const std::string& args) {
    return run_command("tmux -u -L " + server + " " + args + " 2>/dev/null");
  }
  // Runs the shell command line in a new pane of columns x rows cells.
  void start(const std::string& command, int columns, int rows) {
    tmux("-f /dev/null new-session -d -s main -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
         " \"" + command + "\"");
  }
  std::string capture(bool colours = false) {
    return tmux(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t main");
  }
  void keys(const std::string& k) { tmux("send-keys -t main " + k); }
  pid_t pane_pid() { return static_cast<pid_t>(std::atoi(tmux("list-panes -t main -F '#{pane_pid}'").c_str())); }
};
