// Output of the kernel's listings (task list, memory list, file lists) to the
// current task: through the terminal layer once it has registered its hook,
// to standard output before that.
#pragma once
#include <cstdarg>

void kputf(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern void (*kernel_vputf)(const char* format, va_list args);
