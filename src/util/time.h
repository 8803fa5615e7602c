// Time values of the mailbox: UTC seconds, the clock correction that keeps the
// time from running backwards, the local offset and summer time, the time
// styles of formattime, the durations of formatduration and the readers of
// dates typed by users, written in routing lines and in white-pages records.
#pragma once
#include <ctime>

constexpr int time_text_size = 40;   // every formatted time fits, with the NUL

// The clock correction: the host clock read as it is, corrected so that the
// returned time never runs backwards (see clock_correct).
struct clock_state {
  std::time_t last_reading;    // the host clock at the last call
  std::time_t last_result;     // the time returned then
  long correction;             // seconds added to the reading
  std::time_t changed;         // reading at the last change of the correction
};
std::time_t clock_correct(clock_state& state, std::time_t reading);

std::time_t nowutc();
long localoffset();                        // seconds east of UTC of the local clock
char zoneletter();                         // 'z' with offset 0, else 'l'
long summertime();                         // 3600 or 0, EU rule, for now
long summertime_at(std::time_t utc);       // the same for any time
void formattime(std::time_t t, int style, char* out);   // out: time_text_size bytes
void formatduration(long value, int mode, char* out);   // out: time_text_size bytes
int sameday(std::time_t a, std::time_t b);              // 0: same local day
std::time_t parsedate(char* text);         // blanks the date out of text; 0: invalid
std::time_t rlinetime(const char* line);   // time of an "R:" routing line, 0: none
std::time_t yymmddtime(const char* text);  // midnight of a YYMMDD date, 0: invalid
