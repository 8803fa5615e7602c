// The hooks of the message store (store/hooks.h), empty until the start-up
// wiring fills them.
#include "store/hooks.h"

store_hooks_t store_hooks{};
intake_hooks_t intake_hooks{};
