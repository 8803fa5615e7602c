// Test support for integration tests: the real varnuma binary run in a fresh
// home directory, its output captured, stopped with a signal.
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>

struct mailbox_process {
  std::string home;          // fresh temporary home directory
  pid_t pid = -1;
  std::string output_path;   // standard output and error of the program

  explicit mailbox_process(bool from_dist = true);
  ~mailbox_process();
  void start(const std::vector<std::string>& args = {"/N"});
  int stop(int signal_number = 15);   // exit code, or -1
  std::string output() const;
  std::string file(const std::string& relative) const;   // content of a home file
};

// Run the binary to its end with these arguments; returns exit code and output.
int run_binary(const std::vector<std::string>& args, std::string& output,
               const std::string& home = "/tmp");
