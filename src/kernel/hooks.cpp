// The kernel's hook table; every entry is null until the start-up wiring
// fills it.
#include "kernel/hooks.h"

kernel_hooks_t kernel_hooks{};
