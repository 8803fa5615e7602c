// The global parameter record (filled by config/parameters at start-up).
#include "kernel/params.h"

mailbox_params m{};
