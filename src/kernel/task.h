// Cooperative task scheduler: the task table of 80 slots, the task control
// blocks, the wait list and the waiting operations. Tasks are stackful fibers;
// exactly one runs at a time and switches only inside t_delay and t_yield.
#pragma once
#include <cstdint>
#include <ctime>
#include "kernel/session.h"

constexpr int task_slots = 80;
constexpr int key_ring_size = 32;
constexpr std::size_t task_stack_size = 128 * 1024;

// task flags (argument of t_start)
constexpr unsigned tf_session = 1;   // the task has a session record
constexpr unsigned tf_window = 2;    // the task gets its own console window
constexpr unsigned tf_front = 4;     // its window is brought to the front
constexpr unsigned tf_background = 8;
constexpr unsigned tf_inherit = 16;  // session starts as a copy of the starter's

// task states
constexpr int ts_none = 0, ts_slice = 1, ts_delay = 3, ts_kbhit = 4;

// input and output kinds
constexpr int io_none = 0, io_window = 1, io_link = 3, io_file = 5;

// t_yield kinds
constexpr int y_slice = 1, y_always = 2, y_key = 4;

struct window_t;
struct monitor_buffer;

struct tcb_t {
  int state;
  int id;
  int port;                       // link channel served, 0 = none
  int lockcount;
  int input_kind;
  int output_kind;
  monitor_buffer* monitor;        // buffer of a monitor watching this task
  unsigned delay_ms;
  uint16_t wake_tick;             // state 3: wake tick; running: slice start
  uint32_t cpu_ticks;
  unsigned flags;
  std::time_t created;
  std::time_t last_input;
  std::time_t kill_time;
  std::time_t warning_time;
  int warned;
  uint16_t key_ring[key_ring_size];
  int key_head, key_tail;
  window_t* window;
  session_t* session;
  char name[16];
  char command[60];
  char last_function[40];
  char link_name[10];
  bool wake_on_input;             // a delay that ends as soon as input arrives
  bool ending;                    // dealloctask is releasing the task
  void* stack_base;               // lowest address of the fiber's stack
  std::size_t stack_size;
  void* io;                       // terminal layer's per-task state (link/terminal.h)
};

using task_function = void (*)(char* parameter);

// kernel globals
extern tcb_t* task_table[task_slots];
extern int current_id;            // -1 while the main loop runs
extern tcb_t* current_tcb;
extern session_t* current_session;

// The running task's session: own() inside a task that has one (the code of
// sessions, where it is never null); own_session() anywhere, null in the
// main loop and in tasks without a session.
inline session_t* own() { return current_session; }
inline session_t* own_session() { return current_id >= 0 ? current_session : nullptr; }

uint32_t ticks();                 // 55-ms ticks since start, from CLOCK_MONOTONIC
inline uint16_t tick16() { return static_cast<uint16_t>(ticks()); }
void ticks_shift(long long ms);   // tests: move the tick clock forward

int t_start(unsigned flags, int port, task_function fn, const char* parameter);
bool t_delay(unsigned ms);
bool t_delay_input(unsigned ms);  // t_delay that ends early when input arrives
bool t_yield(int kind);
void t_lock();
void t_unlock(int all);
void t_exit();
int killtask(int id, int how);
void dealloctask(int id, int how);
int taskport0(int port);
void killport(int port);
int t_id();
const char* t_name(int id);
void t_timeout(unsigned minutes);
void t_timeout_seconds(unsigned seconds);
void t_setcmd(const char* text);
void t_setfunc(const char* text);
int t_callactive(const char* call, int job, int countmode);
void test_killtime();
int monitor(int id, const char* options);
void listprocess(unsigned options);
int showusers(int layout);
void t_mark(int id, char letter);

// wake a task waiting in t_delay_input (called when input arrives for it)
void t_input_arrived(int id);
// put a console key into a task's key ring (scan code << 8 | character)
bool t_putkey(int id, uint16_t key);
int t_getkey(tcb_t* t);           // -1 when the ring is empty

// the task monitor's writing side: one byte of class 'I' (input) or 'O'
// (output) of a watched task; the terminal layer tells whether the watcher
// has input waiting (kernel_hooks.monitor_input_waiting), which ends the monitor
void monitor_put(tcb_t* t, char cls, unsigned char c);

// id of the task serving a link channel, or -1
int task_of_port(int port);
