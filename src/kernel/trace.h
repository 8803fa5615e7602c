// Trace and logs: trace at levels 0..4 into the trace files and the console
// ring, named log files in "trace", the console ring read by the Console task.
#pragma once
#include <cstdarg>

constexpr int trace_report = 0, trace_log = 1, trace_serious = 2, trace_fatal = 3,
              trace_abort = 4;

// The time stamp of trace and log lines (time_text_size bytes).
void trace_stamp(char* out);

void trace(int level, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vtrace(int level, const char* name, const char* format, va_list args);
void tracefile(const char* filename, const char* text);
void cmdlog(const char* command);
void pwlog(const char* call, const char* via, const char* text);
const char* last_trace_line();

// The console ring: trace lines on their way to the Console window. One place
// always stays free, so it holds console_ring_size - 1 characters.
constexpr int console_ring_size = 300;
int console_ring_get();            // next character, -1 when the ring is empty
void console_ring_reader(int id);  // the task that empties the ring (-1: none)

// The Console task ("Console", task flag 2): prints the ring into its window,
// reloads the watchdog, shows the clock; on the stop flag it ends the tasks.
void console_task(char* parameter);

