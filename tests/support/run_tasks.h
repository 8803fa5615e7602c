// Test support: run code as kernel tasks. run_as_task(body) starts one task
// that runs body, then runs the main loop until every task has ended (tasks
// the body starts included). The kernel tables are cleared first.
#pragma once
#include <functional>

void run_as_task(std::function<void()> body, unsigned flags = 0);
