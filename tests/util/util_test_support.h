// Shared helpers of the utility tests: UTC times from calendar fields, a
// capture of the task output (kputf) and a temporary working directory.
#pragma once
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include "kernel/hooks.h"
#include "kernel/terminal_out.h"

inline std::time_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

// Collects what the code under test prints while it lives.
struct output_capture {
  static std::string& text() {
    static std::string t;
    return t;
  }
  static void put(const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    text() += buf;
  }
  void (*saved)(const char*, va_list);
  output_capture() : saved(kernel_hooks.vputf) {
    text().clear();
    kernel_hooks.vputf = put;
  }
  ~output_capture() { kernel_hooks.vputf = saved; }
};

// Runs the test in a fresh temporary directory and returns to the old one.
struct temp_dir {
  std::string old, path;
  temp_dir() {
    char cwd[4096];
    old = getcwd(cwd, sizeof cwd) ? cwd : ".";
    char tmpl[] = "/tmp/vn_util_XXXXXX";
    path = mkdtemp(tmpl);
    if (chdir(path.c_str()) != 0) std::abort();
  }
  ~temp_dir() {
    if (chdir(old.c_str()) != 0) std::abort();
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {}
  }
};
