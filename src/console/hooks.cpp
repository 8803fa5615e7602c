// The console hooks, filled by the start-up wiring.
#include "console/hooks.h"

console_hooks_t console_hooks{};
