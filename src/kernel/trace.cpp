// Trace and logs: trace (levels, the files trace/syslog.vrn and
// trace/syslog_r.vrn, the last trace line, the level-3 and level-4 effects),
// the console ring with its writer flag, and the appenders tracefile, cmdlog
// and pwlog for the named logs in "trace"; under systemd the lines of level 1
// and above also go to the journal.
#include "kernel/trace.h"
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/service.h"
#include "kernel/task.h"

void trace_stamp(char* out) {
  out[0] = 0;
  if (kernel_hooks.stamp_text) kernel_hooks.stamp_text(out);
}

namespace {

constexpr int message_max = 79;        // message text of a trace line
constexpr int overflow_limit = 149;    // longer messages are reported first
constexpr int file_line_max = 103;     // trace line in the files
constexpr int unrecoverable_max = 61;  // level-4 line kept for the exit text
constexpr int cmdlog_max = 80;
constexpr char ctrl_z = 26;
constexpr char ctrl_z_stand_in = static_cast<char>(159);
constexpr unsigned ring_busy_wait_ms = 21, ring_full_wait_ms = 49;

char last_line[file_line_max + 1];

char ring[console_ring_size];
int ring_write = 0, ring_read = 0;
bool ring_busy = false;                // a writer is putting a line into the ring
int ring_reader = -1;
int ring_waiter = -1;                  // the writer waiting for the reader to empty the ring
bool busy_waiter[task_slots];          // writers waiting for the one that holds the ring

const char* own_call() {
  session_t* s = own_session();
  return s && s->call[0] ? s->call : "SYSTEM";
}

void replace_ctrl_z(char* text) {
  for (char* p = text; *p; p++)
    if (*p == ctrl_z) *p = ctrl_z_stand_in;
}

// One open, write and close per line, so that the files stay complete if the
// machine stops.
void append(const char* path, const char* line) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (write(fd, line, std::strlen(line)) < 0) { /* trace write failures are ignored */ }
  close(fd);
}

void write_files(int level, const char* text) {
  if (level < static_cast<int>(m.tracelevel)) return;
  char stamp[time_text_size];
  trace_stamp(stamp);
  char line[time_text_size + call_size + file_line_max + 8];
  std::snprintf(line, sizeof line, "%s %6.*s: %s\r\n", stamp, static_cast<int>(call_size - 1),
                own_call(), text);
  if (m.tracelevel == 0) append("trace/syslog_r.vrn", line);
  if (level != 0) append("trace/syslog.vrn", line);
}

// For the journal, which stamps the time itself: the caller and the line.
void journal_line(int level, const char* line) {
  char text[call_size + file_line_max + 4];
  std::snprintf(text, sizeof text, "%.*s: %s", static_cast<int>(call_size - 1), own_call(), line);
  service_log(level, text);
}

bool ring_full() { return (ring_write + 1) % console_ring_size == ring_read; }

// A writer waits for a full ring only inside a task while another task
// empties it; otherwise the oldest character is dropped.
bool reader_drains() {
  return ring_reader >= 0 && ring_reader != current_id && task_table[ring_reader];
}

// Holds the ring for one line; on release the writers waiting for it are
// woken, so that a queue of writers does not wait out whole delay steps.
struct ring_claim {
  ring_claim() { ring_busy = true; }
  ~ring_claim() {   // also when the writer is killed while it waits
    ring_busy = false;
    ring_waiter = -1;
    for (int id = 0; id < task_slots; id++)
      if (busy_waiter[id]) t_input_arrived(id);
  }
};

// Waits in steps until no other writer holds the ring.
void wait_ring_free() {
  if (current_id < 0 || !ring_busy) return;
  struct waiting {   // cleared also when the task is killed while it waits
    int id;
    explicit waiting(int i) : id(i) { busy_waiter[id] = true; }
    ~waiting() { busy_waiter[id] = false; }
  } mark(current_id);
  while (ring_busy && t_delay_input(ring_busy_wait_ms)) {}
}

void ring_put_line(const char* line) {
  wait_ring_free();
  ring_claim claim;
  for (const char* p = line; *p; p++) {
    while (ring_full()) {
      if (shutdown_request) return;
      // the reader is woken at once and wakes the writer when it has emptied
      // the ring; the delay only bounds the wait
      bool waited = false;
      if (reader_drains()) {
        ring_waiter = current_id;
        t_input_arrived(ring_reader);
        waited = t_delay_input(ring_full_wait_ms);
      }
      if (!waited) ring_read = (ring_read + 1) % console_ring_size;
    }
    ring[ring_write] = p == line && *p == '#' ? '\n' : *p;
    ring_write = (ring_write + 1) % console_ring_size;
  }
}

}  // namespace

// Level 3 and 4 act even while the mailbox stops: their callers do not
// expect trace to come back.
void vtrace(int level, const char* name, const char* format, va_list args) {
  char message[overflow_limit + 2];
  int n = std::vsnprintf(message, sizeof message, format, args);
  char letter = level >= 0 && level <= 4 ? "RLSFA"[level] : ' ';
  char line[file_line_max + 1];
  std::snprintf(line, sizeof line, "#%c %s: %.*s", letter, name, message_max, message);
  replace_ctrl_z(line);
  if (!stop_flag) {
    if (n > overflow_limit) write_files(trace_serious, "trace overflow");
    write_files(level, line);
    journal_line(level, line);
    std::memcpy(last_line, line, sizeof line);
    if (!shutdown_request) ring_put_line(line);
  }
  if (level == trace_abort) {
    // without the line start, the letter and the blank
    std::snprintf(unrecoverable_error, sizeof unrecoverable_error, "%.*s", unrecoverable_max - 3,
                  line + 3);
    fatal_exit();
  }
  if (level == trace_fatal && current_id >= 0) {
    if (current_session)
      trace(trace_serious, "terminated", "%d:%s \"%.30s\"", current_id, current_session->call,
            current_tcb->command);
    t_exit();
  }
}

void trace(int level, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vtrace(level, name, format, args);
  va_end(args);
}

const char* last_trace_line() { return last_line; }

int console_ring_get() {
  if (ring_read == ring_write) return -1;
  unsigned char c = static_cast<unsigned char>(ring[ring_read]);
  ring_read = (ring_read + 1) % console_ring_size;
  if (ring_read == ring_write) t_input_arrived(ring_waiter);
  return c;
}

void console_ring_reader(int id) { ring_reader = id; }

void tracefile(const char* filename, const char* text) {
  char path[name_max + 1];
  if (std::snprintf(path, sizeof path, "trace/%s", filename) >= static_cast<int>(sizeof path))
    return;
  FILE* f = s_fopen(path, "sab");
  if (!f) f = s_fopen(path, "swb");
  if (!f) return;
  char stamp[time_text_size];
  trace_stamp(stamp);
  std::fprintf(f, "%s %s\r\n", stamp, text);
  s_fclose(f);
}

void cmdlog(const char* command) {
  session_t* s = own_session();
  if (s && std::strcmp(s->via, "Import") == 0) return;
  char text[cmdlog_max + 1];
  std::snprintf(text, sizeof text, "%s", command);
  replace_ctrl_z(text);
  char line[call_size + cmdlog_max + 4];
  std::snprintf(line, sizeof line, "%6.*s: %s", static_cast<int>(call_size - 1), own_call(), text);
  tracefile("cmdlog.vrn", line);
}

void pwlog(const char* call, const char* via, const char* text) {
  char line[256];
  std::snprintf(line, sizeof line, "%6s via %-9s %s", call, via, text);
  tracefile("pwlog.vrn", line);
}
