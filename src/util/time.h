// Time values of the mailbox: UTC seconds, the clock correction that keeps the
// time from running backwards, the local offset and summer time, the time
// styles of formattime, the durations of formatduration and the readers of
// dates typed by users, written in routing lines and in white-pages records.
#pragma once
#include <ctime>
#include "kernel/clock.h"   // time_text_size

constexpr long seconds_per_day = 86400;

// The styles of formattime (local time; "z" or "l" is the zone letter).
enum time_style : int {
  style_dd_mm = 0,               // "DD.MM"
  style_dd_mm_yy = 1,            // "DD.MM.YY"
  style_dd_mm_yyyy = 2,          // "DD.MM.YYYY"
  style_hh_mm = 3,               // "HH:MMz"
  style_hh_mm_ss = 4,            // "HH:MM:SSz"
  style_yymmdd_hhmm = 5,         // "YYMMDD/HHMM" (routing lines)
  style_yyyymmddhhmmss = 6,      // "YYYYMMDDHHMMSS"
  style_ddmmyyhhmm = 7,          // "DDMMYYHHMM"
  style_yymmdd = 8,              // "YYMMDD"
  style_yyyymmdd = 9,            // "YYYYMMDD"
  style_date_time = 10,          // "DD.MM.YY HH:MMz"
  style_date_time_seconds = 11,  // "DD.MM.YY HH:MM:SSz"
  style_long_date_time = 12,     // "DD.MM.YYYY HH:MM:SSz"
  style_mail_date = 13,          // "Www, D Mon YYYY HH:MM:SS"
  style_weekday_date = 14,       // "Www, YYYY-Mon-DD HH:MM:SSz"
  style_iso = 15,                // "YYYY-MM-DD HH:MM:SSz"
  style_ymmdd = 16,              // "YMMDD", the year's last digit
};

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
void formattime(std::time_t t, time_style style, char* out);   // out: time_text_size bytes
void formatduration(long value, int mode, char* out);   // out: time_text_size bytes
int sameday(std::time_t a, std::time_t b);              // 0: same local day
std::time_t parsedate(char* text);         // blanks the date out of text; 0: invalid
std::time_t rlinetime(const char* line);   // time of an "R:" routing line, 0: none
std::time_t yymmddtime(const char* text);  // midnight of a YYMMDD date, 0: invalid
