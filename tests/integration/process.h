// Test support for integration tests: the real varnuma binary run in a fresh
// home directory, its output captured, stopped with a signal; a user record
// of its home, and waiting for a condition.
#pragma once
#include <sys/types.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "user/userdb.h"

struct mailbox_process {
  std::string home;          // fresh temporary home directory
  pid_t pid = -1;
  std::string output_path;   // standard output and error of the program

  explicit mailbox_process(bool from_dist = true);
  ~mailbox_process();
  void start(const std::vector<std::string>& args = {"/N"});
  int stop(int signal_number = 15);   // exit code, or -1
  int wait_end(int ms = 15000);       // exit code of a mailbox that stops by itself, -1 none
  std::string output() const;
  std::string file(const std::string& relative) const;   // content of a home file
  // Lines ("key value\n" each) into the home's init.vrn, in place of the
  // lines with the same keys there.
  void set_init(const std::string& lines) const;
};

// The record of a callsign in the home's users.vrn as the mailbox wrote it.
bool user_record(const mailbox_process& box, const char* call, user_t& out);

// Waits up to ms for the condition, looking every 100 ms.
template <typename F>
bool wait_for(F condition, int ms = 10000) {
  for (int waited = 0; !condition(); waited += 100) {
    if (waited >= ms) return false;
    usleep(100000);
  }
  return true;
}

// Run the binary to its end with these arguments; returns exit code and output.
int run_binary(const std::vector<std::string>& args, std::string& output,
               const std::string& home = "/tmp");
