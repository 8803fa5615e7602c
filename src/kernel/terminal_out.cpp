// kputf: the kernel's listings reach the task's output through the terminal hook.
#include "kernel/terminal_out.h"
#include <cstdio>

void (*kernel_vputf)(const char* format, va_list args) = nullptr;

void kputf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (kernel_vputf)
    kernel_vputf(format, args);
  else
    std::vprintf(format, args);
  va_end(args);
}
