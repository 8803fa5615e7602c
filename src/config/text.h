// Text helpers of config/: bounded line reading for its configuration and text
// files (the rest of a longer line is read and dropped, so that it never turns
// into a line of its own).
#pragma once
#include <cstddef>
#include <cstdio>
#include "util/strings.h"   // upper_case and lower_case, used with these helpers

// Reads the next line into buffer (at most size - 1 characters, without the
// line end; a NUL byte in the line ends its text). Returns 0 or more, or -1 at
// the end of the file. *cut (when given) tells whether the line was longer.
int readline_bounded(FILE* file, char* buffer, std::size_t size, bool* cut = nullptr);
