// Time values of the mailbox: UTC seconds, the local offset and summer time,
// the time styles of formattime and the durations of formatduration.
#pragma once
#include <ctime>

constexpr int time_text_size = 40;   // every formatted time fits, with the NUL

std::time_t nowutc();
long localoffset();
void formattime(std::time_t t, int style, char* out);   // out: time_text_size bytes
void formatduration(long value, int mode, char* out);   // out: time_text_size bytes
