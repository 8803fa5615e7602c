// The hooks of the message store (store/hooks.h), empty until the layers
// above fill them at start-up.
#include "store/hooks.h"

store_hooks_t store_hooks{};
