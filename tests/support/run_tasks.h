// Test support: run code as kernel tasks. run_as_task(body) starts one task
// that runs body, then runs the main loop until every task has ended (tasks
// the body starts included). The kernel tables are cleared first.
// wait_in_task waits inside such a task for a condition.
#pragma once
#include <functional>

void run_as_task(std::function<void()> body, unsigned flags = 0);

// Inside a task: waits in steps of 20 ms until pred holds; false after ms.
bool wait_in_task(const std::function<bool()>& pred, int ms);
