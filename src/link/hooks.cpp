// The link hooks, filled by the start-up wiring.
#include "link/hooks.h"

link_hooks_t link_hooks{};
