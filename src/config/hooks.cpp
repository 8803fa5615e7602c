// The config hooks, filled by the start-up wiring.
#include "config/hooks.h"

config_hooks_t config_hooks{};
