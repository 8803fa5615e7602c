// Output of the kernel's listings (task list, memory list, file lists) to the
// current task: through the terminal layer (kernel_hooks.vputf) once it is
// wired, to standard output before that.
#pragma once
#include <cstdarg>

void kputf(const char* format, ...) __attribute__((format(printf, 1, 2)));
