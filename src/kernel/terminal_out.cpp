// kputf: the kernel's listings reach the task's output through the terminal hook.
#include "kernel/terminal_out.h"
#include <cstdio>
#include "kernel/hooks.h"

void kputf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (kernel_hooks.vputf)
    kernel_hooks.vputf(format, args);
  else
    std::vprintf(format, args);
  va_end(args);
}
