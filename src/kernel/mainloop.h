// Start-up, main loop and shutdown: the process-wide state, the main-loop pass,
// the descriptor poll of the idle step, the timer thread (CPU-load rings,
// watchdog countdown, longest stall), the health check and the exit actions.
#pragma once
#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

extern std::string home_directory;     // with the final '/'
extern bool display_25_lines, display_mono, display_off;   // switches C, M, N
extern volatile bool shutdown_request;
// The shutdown is to end in a restart: under systemd (INVOCATION_ID set) the
// program ends with exit_restart for the unit's Restart=on-failure, elsewhere
// it starts itself again as the watchdog does.
extern bool restart_request;
constexpr int exit_restart = 75;
extern char shutdown_reason[80];
extern volatile bool stop_flag;
extern char unrecoverable_error[80];
extern std::atomic<char> activity_letter;
extern std::atomic<int> watchdog_countdown;
extern unsigned cpu_index;
extern std::time_t start_time;
extern volatile sig_atomic_t signal_shutdown;   // SIGTERM or SIGINT arrived
extern char** saved_argv;                       // for the restart by the watchdog

constexpr int watchdog_normal = 5460;
constexpr int watchdog_external = 32760;

// descriptors watched by the idle step; the callback runs in the main loop
using poll_callback = void (*)(int fd, short revents, void* context);
void poll_add(int fd, short events, poll_callback callback, void* context);
void poll_events(int fd, short events);
void poll_remove(int fd);

int main_loop();                       // runs until the stop flag; returns the exit code
void request_shutdown(const char* reason);
// A line of the start-up report (home, ways in, AGW servers, console socket)
// on standard output, when the mailbox runs without its desktop.
void startup_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void stop_mailbox(const char* reason); // log the stop, end link tasks, set the stop flag
[[noreturn]] void fatal_exit();        // level-4 end: exit actions, message, exit code 1
void health_check();
void measure_cpu_index();
void cpu_load_report();
int cpu_load_percent();                // running + screen of the newest 5-s sample (%a)
void timer_ticks(int n);               // the timer thread's pass over n ticks
void cpu_line();                       // "CPU: %s  Index: %u" of the status output
void start_timer();
int runexternal(const char* command, int kind);
// A program with its argument vector (argv[0] the program: with a '/' as
// given, else found along a fixed PATH), kind 1 or 2 as above, ended after
// seconds (0: never). -1 when there is no such program.
int runprogram(const char* const argv[], int kind, int seconds);
std::string free_memory_text();
