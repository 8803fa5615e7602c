// The global parameter record (filled by config/parameters at start-up).
#include "util/params.h"

mailbox_params m{};
