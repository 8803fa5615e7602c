// Test support for the file and trace tests: each test runs in a fresh
// temporary directory (with "trace" in it) as the working directory; helpers
// read and write whole files, capture kernel listings and run code in a child
// process to see how the program ends.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include "kernel/hooks.h"
#include "kernel/params.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"
#include "support/file_text.h"

class temp_dir_test : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vn_kernel_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::filesystem::create_directory("trace");
    m.tracelevel = 1;
    // the utilities' stamp, which the kernel tests do not link
    kernel_hooks.stamp_text = [](char* out) { std::strcpy(out, "02.01.27 08:00:00z"); };
  }
  void TearDown() override {
    kernel_hooks.stamp_text = nullptr;
    m.tracelevel = 1;
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_, old_;
};


inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// Everything the kernel prints with kputf while fn runs.
inline std::string captured_output;
inline void capture_vputf(const char* format, va_list args) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, args);
  captured_output += buf;
}
inline std::string capture(const std::function<void()>& fn) {
  captured_output.clear();
  kernel_hooks.vputf = capture_vputf;
  fn();
  kernel_hooks.vputf = nullptr;
  return captured_output;
}

// Runs fn in a child process; returns what it wrote to standard output and
// sets exit_code (-1 when it did not exit normally).
inline std::string run_in_child(const std::function<void()>& fn, int& exit_code) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    fn();
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}
