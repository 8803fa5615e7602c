// Shared file access.
#include "kernel/files.h"
#include <unistd.h>

void s_closeall(int) {}
void s_unlink(const char* name) { unlink(name); }
void clear_file_tables() {}
