// Trace and logs.
#include "kernel/trace.h"
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "util/time.h"

int tracelevel = 1;

namespace {
char last_line[128];

void append(const char* path, const char* line) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  if (write(fd, line, std::strlen(line)) < 0) { /* trace write failures are ignored */ }
  close(fd);
}
}  // namespace

void vtrace(int level, const char* name, const char* format, va_list args) {
  if (stop_flag) return;
  char message[512];
  std::vsnprintf(message, sizeof message, format, args);
  message[79] = 0;
  static const char letters[] = "RLSFA";
  char line[160];
  std::snprintf(line, sizeof line, "#%c %s: %s", level <= 4 ? letters[level] : ' ', name, message);
  char stamp[time_text_size];
  formattime(nowutc(), 11, stamp);
  char file_line[200];
  const char* who = current_session && current_session->call[0] ? current_session->call : "SYSTEM";
  std::snprintf(file_line, sizeof file_line, "%s %6s: %.103s\r\n", stamp, who, line);
  if (level >= tracelevel) {
    if (tracelevel == 0) append("trace/syslog_r.vrn", file_line);
    if (level != 0) append("trace/syslog.vrn", file_line);
  }
  std::snprintf(last_line, sizeof last_line, "%s", line);
  if (level == trace_abort) {
    std::snprintf(unrecoverable_error, 62, "%s", line + 3);
    fatal_exit();
  }
  if (level == trace_fatal && current_id >= 0) t_exit();
}

void trace(int level, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vtrace(level, name, format, args);
  va_end(args);
}

const char* last_trace_line() { return last_line; }
void tracefile(const char*, const char*) {}
void cmdlog(const char*) {}
void pwlog(const char*, const char*, const char*) {}
