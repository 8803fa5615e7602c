// Test support: whole files read and written as text (bytes kept as they
// are), a file's existence and size, and the trace lines a test made.
#pragma once
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}

inline bool exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

// The size of a file, -1 when it does not exist.
inline long file_size(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Every trace line written in the working directory (syslog.vrn, then syslog_r.vrn).
inline std::string traces() { return read_file("trace/syslog.vrn") + read_file("trace/syslog_r.vrn"); }
