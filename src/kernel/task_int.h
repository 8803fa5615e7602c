// Scheduler internals shared by the kernel's own files (main loop, task list,
// monitor): the start and kill requests and the main loop's steps.
#pragma once
#include "kernel/task.h"

struct start_request_t {
  bool pending;
  unsigned flags;
  int port;
  task_function function;
  const char* parameter;
  int* result;          // where the starter waits for the new id (null: none)
  int starter;          // id of the starting task, -1 for the main loop
};
extern start_request_t start_request;
extern int kill_request;             // id of a task to end, -1 = none
extern int kernel_position;          // kernel step in progress, for the watchdog dump

long long tick_ms();                 // milliseconds since the tick origin
bool create_requested_task();        // main loop: start a requested task
bool run_next_task();                // main loop: resume the longest-waiting ready task
void note_stall(int id);             // main loop: task id gave control back (watchdog figures)
int idle_timeout_ms();               // ms until a waiting task may be ready, -1 none
bool tasks_exist();
void end_all_tasks();
int task_min_untouched();
int task_wait_count();
const int* task_wait_list();
std::size_t task_stack_used(const tcb_t* t);
int monitor_owner(const monitor_buffer* m);
