// Test support for link and session tests: a body run as a task beside the
// link daemon, then the shutdown request, by which logind ends the link
// tasks and stops the mailbox.
#pragma once
#include <functional>
#include "kernel/mainloop.h"
#include "kernel/task.h"
#include "link/link.h"
#include "support/run_tasks.h"

inline void with_logind(const std::function<void()>& body) {
  run_as_task([&] {
    t_start(0, 0, logind, "logind");
    body();
    request_shutdown("test");
  });
}
