// Test support for config/: every test runs in a fresh home directory (a
// temporary directory with "trace" and "msg"), with helpers to write and read
// files, the trace lines written meanwhile (all levels), the captured output
// of kputf and the language each session's user has chosen (which the user
// layer answers in the product).
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include "config/hooks.h"
#include "kernel/hooks.h"
#include "kernel/params.h"
#include "kernel/session.h"
#include "support/file_text.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"

class ConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vn_config_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    mkdir("trace", 0755);
    mkdir("msg", 0755);
    m.tracelevel = 0;
    captured() = &output;
    kernel_hooks.vputf = capture;
    config_hooks.user_language = language_of;
  }

  void TearDown() override {
    kernel_hooks.vputf = nullptr;
    config_hooks.user_language = nullptr;
    languages().clear();
    captured() = nullptr;
    if (chdir("/tmp") == 0) std::system(("rm -rf " + dir_).c_str());
  }

  // A messages file: a description line, then count texts; text n reads
  // "T<n>" unless the table gives it another (already escaped) text.
  static std::string messages_file(const std::string& description, int count,
                                   const std::map<int, std::string>& texts = {}) {
    std::string s = description + "\n";
    for (int i = 0; i < count; i++) {
      auto t = texts.find(i);
      s += "\"" + (t == texts.end() ? "T" + std::to_string(i) : t->second) + "\"\n";
    }
    return s;
  }

  // The user of session s has chosen the language code.
  static void speak(const session_t& s, const std::string& code) { languages()[&s] = code; }

  std::string output;

 private:
  static std::map<const session_t*, std::string>& languages() {
    static std::map<const session_t*, std::string> chosen;
    return chosen;
  }
  static const char* language_of(session_t* s) {
    auto it = languages().find(s);
    return it == languages().end() ? "" : it->second.c_str();
  }
  static std::string*& captured() {
    static std::string* target = nullptr;
    return target;
  }
  static void capture(const char* format, va_list args) {
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    if (captured()) *captured() += buffer;
  }
  std::string dir_;
};
