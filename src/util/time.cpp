// Time values: the clock (host UTC, corrected so that it never runs
// backwards), the local offset from "pcisutc", "stimeoffset" and the EU summer
// time, the formattime styles, the formatduration modes and the date readers
// parsedate, rlinetime and yymmddtime. Owns the clock-correction state.
#include "util/time.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include "kernel/clock.h"
#include "kernel/params.h"
#include "kernel/terminal_out.h"
#include "util/hooks.h"

namespace {

constexpr long hour = 3600, day = 86400;

clock_state host_clock{};

const char* const weekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm breakdown(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// Seconds since 1970 of a calendar date and time counted in UTC.
std::time_t utc_of(int year, int month, int mday, int h = 0, int min = 0, int sec = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = mday;
  tm.tm_hour = h;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return timegm(&tm);
}

// Day of the month of the last Sunday of a 31-day month, from any day of it.
int last_sunday(const std::tm& tm) {
  int wday_of_31st = (tm.tm_wday + 31 - tm.tm_mday) % 7;
  return 31 - wday_of_31st;
}

// Two digits at p, or -1.
int two_digits(const char* p) {
  if (!std::isdigit(static_cast<unsigned char>(p[0])) ||
      !std::isdigit(static_cast<unsigned char>(p[1])))
    return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// A date of two-digit year, month and day (years below 70 are 20YY), at the
// given hour and minute, as UTC; 0 when a field is 0 or out of range.
std::time_t two_digit_date(int yy, int month, int mday, int h, int min) {
  if (yy <= 0 || month <= 0 || mday <= 0 || month > 12 || mday > 31 || h < 0 || h > 23 ||
      min < 0 || min > 59)
    return 0;
  return utc_of(yy < 70 ? 2000 + yy : 1900 + yy, month, mday, h, min);
}

// Reads a decimal number at p; values above 9999 stay 9999 (out of range
// for every date field).
int read_number(char*& p) {
  int value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); p++)
    value = value > 999 ? 9999 : value * 10 + (*p - '0');
  return value;
}

void invalid_date() {
  kputf("%s", util_hooks.invalid_date_text ? util_hooks.invalid_date_text() : "");
}

}  // namespace

// The clock never runs backwards: a reading earlier than the last one freezes
// the result, a forward jump of more than a second uses up the correction at
// once, and otherwise a positive correction shrinks by 1 s every 2 s.
std::time_t clock_correct(clock_state& s, std::time_t reading) {
  if (s.last_reading == 0 && s.last_result == 0) {
    s.last_reading = s.last_result = s.changed = reading;
    return reading;
  }
  if (reading < s.last_reading) {
    s.correction = static_cast<long>(s.last_result - reading);
    s.changed = reading;
  } else if (reading - s.last_reading > 1) {
    long jump = static_cast<long>(reading - s.last_reading);
    s.correction = jump >= s.correction ? 0 : s.correction - jump;
    s.changed = reading;
  } else if (s.correction > 0 && reading - s.changed >= 2) {
    s.correction--;
    s.changed = reading;
  }
  s.last_reading = reading;
  s.last_result = reading + s.correction;
  return s.last_result;
}

// The host clock runs on UTC and is cheap to read, so it is read on every
// call; the correction covers it being set back.
std::time_t nowutc() { return clock_correct(host_clock, wallclock()); }

// The switch hours are read on the clock in force before the switch: from
// 02:00 standard time on the last Sunday of March, and up to and including
// hour 3 of summer time (hour 2 of standard time) on the last Sunday of October.
long summertime_at(std::time_t utc) {
  std::tm tm = breakdown(utc + m.stimeoffset * hour);
  int month = tm.tm_mon + 1;
  if (month >= 4 && month <= 9) return hour;
  if (month == 3) {
    int sunday = last_sunday(tm);
    return tm.tm_mday > sunday || (tm.tm_mday == sunday && tm.tm_hour >= 2) ? hour : 0;
  }
  if (month == 10) {
    int sunday = last_sunday(tm);
    return tm.tm_mday < sunday || (tm.tm_mday == sunday && tm.tm_hour <= 2) ? hour : 0;
  }
  return 0;
}

long summertime() { return summertime_at(wallclock()); }

long localoffset() {
  if (m.pcisutc) return 0;
  return summertime() + m.stimeoffset * hour;
}

char zoneletter() { return localoffset() == 0 ? 'z' : 'l'; }

void formattime(std::time_t t, time_style style, char* out) {
  long offset = localoffset();
  char z = offset == 0 ? 'z' : 'l';
  std::tm tm = breakdown(t + offset);
  int D = tm.tm_mday, M = tm.tm_mon + 1, Y = tm.tm_year + 1900, YY = Y % 100;
  int h = tm.tm_hour, mi = tm.tm_min, s = tm.tm_sec;
  const char* W = weekdays[tm.tm_wday];
  const char* N = months[tm.tm_mon];
  const std::size_t n = time_text_size;
  switch (style) {
    case style_dd_mm: std::snprintf(out, n, "%02d.%02d", D, M); break;
    case style_dd_mm_yy: std::snprintf(out, n, "%02d.%02d.%02d", D, M, YY); break;
    case style_dd_mm_yyyy: std::snprintf(out, n, "%02d.%02d.%04d", D, M, Y); break;
    case style_hh_mm: std::snprintf(out, n, "%02d:%02d%c", h, mi, z); break;
    case style_hh_mm_ss: std::snprintf(out, n, "%02d:%02d:%02d%c", h, mi, s, z); break;
    case style_yymmdd_hhmm: std::snprintf(out, n, "%02d%02d%02d/%02d%02d", YY, M, D, h, mi); break;
    case style_yyyymmddhhmmss: std::snprintf(out, n, "%04d%02d%02d%02d%02d%02d", Y, M, D, h, mi, s); break;
    case style_ddmmyyhhmm: std::snprintf(out, n, "%02d%02d%02d%02d%02d", D, M, YY, h, mi); break;
    case style_yymmdd: std::snprintf(out, n, "%02d%02d%02d", YY, M, D); break;
    case style_yyyymmdd: std::snprintf(out, n, "%4d%02d%02d", Y, M, D); break;
    case style_date_time: std::snprintf(out, n, "%02d.%02d.%02d %02d:%02d%c", D, M, YY, h, mi, z); break;
    case style_date_time_seconds:
      std::snprintf(out, n, "%02d.%02d.%02d %02d:%02d:%02d%c", D, M, YY, h, mi, s, z);
      break;
    case style_long_date_time:
      std::snprintf(out, n, "%02d.%02d.%04d %02d:%02d:%02d%c", D, M, Y, h, mi, s, z);
      break;
    case style_mail_date: std::snprintf(out, n, "%s, %d %s %d %02d:%02d:%02d", W, D, N, Y, h, mi, s); break;
    case style_weekday_date:
      std::snprintf(out, n, "%s, %04d-%s-%02d %02d:%02d:%02d%c", W, Y, N, D, h, mi, s, z);
      break;
    case style_iso:
      std::snprintf(out, n, "%04d-%02d-%02d %02d:%02d:%02d%c", Y, M, D, h, mi, s, z);
      break;
    case style_ymmdd: std::snprintf(out, n, "%1d%02d%02d", Y % 10, M, D); break;
    default: out[0] = 0;
  }
}

// Mode 1 seconds, 2 ticks of 55 ms (tenths below 10 s), 3 ticks as seconds
// with hundredths, 0 an uptime in days, hours and minutes.
void formatduration(long value, int mode, char* out) {
  const std::size_t n = time_text_size;
  out[0] = 0;
  switch (mode) {
    case 2: {
      long ms = value * 55;
      if (ms < 10000) {
        std::snprintf(out, n, "%u.%us", static_cast<unsigned>(ms / 1000),
                      static_cast<unsigned>(ms % 1000 / 100));
        return;
      }
      value = ms / 1000;
      [[fallthrough]];
    }
    case 1:
      if (value < 240) std::snprintf(out, n, "%lds", value);
      else if (value <= 14399) std::snprintf(out, n, "%ldm", value / 60);
      else if (value <= 345599) std::snprintf(out, n, "%ldh", value / hour);
      else if (value <= 31535999) std::snprintf(out, n, "%ldd", value / day);
      else if (value <= 315359999) std::snprintf(out, n, "%ldy", value / 31536000);
      return;
    case 3: {
      unsigned long ms = static_cast<unsigned long>(value) * 55;
      std::snprintf(out, n, "%u.%02u", static_cast<unsigned>(ms / 1000),
                    static_cast<unsigned>(ms % 1000 / 10));
      return;
    }
    case 0: {
      unsigned long v = static_cast<unsigned long>(value);
      unsigned long days = v / day;
      if (days >= 1000) {
        std::snprintf(out, n, "-:--");
        return;
      }
      int len = days ? std::snprintf(out, n, "%lu.", days) : 0;
      std::snprintf(out + len, n - static_cast<std::size_t>(len), "%02u:%02u",
                    static_cast<unsigned>(v % day / hour), static_cast<unsigned>(v % hour / 60));
      return;
    }
    default: return;
  }
}

int sameday(std::time_t a, std::time_t b) {
  if (!a || !b) return 1;
  char da[time_text_size], db[time_text_size];
  formattime(a, style_dd_mm_yy, da);
  formattime(b, style_dd_mm_yy, db);
  return std::strcmp(da, db) != 0;
}

// Day, then after one separator the month, then after another the year
// (below 70: 20YY, above 1900: as written); the fields not given stay today's.
std::time_t parsedate(char* text) {
  long offset = localoffset();
  std::tm today = breakdown(nowutc() + offset);
  int mday = today.tm_mday, month = today.tm_mon + 1, year = today.tm_year + 1900;
  char* p = text;
  while (*p && !std::isalnum(static_cast<unsigned char>(*p))) p++;
  if (std::isdigit(static_cast<unsigned char>(*p))) {
    char* start = p;
    mday = read_number(p);
    bool valid = true;
    if (*p && *p != ' ' && std::isdigit(static_cast<unsigned char>(p[1]))) {
      p++;
      month = read_number(p);
      if (*p && *p != ' ' && std::isdigit(static_cast<unsigned char>(p[1]))) {
        p++;
        int y = read_number(p);
        if (y < 70) year = 2000 + y;
        else if (y < 100) year = 1900 + y;
        else if (y > 1900) year = y;
        else valid = false;
      }
    }
    std::memset(start, ' ', static_cast<std::size_t>(p - start));
    if (!valid || mday < 1 || mday > 31 || month < 1 || month > 12) {
      invalid_date();
      return 0;
    }
  }
  return utc_of(year, month, mday) - offset;
}

// "R:YYMMDD/hhmm..." with the '/' at position 9 and a blank at position 15.
std::time_t rlinetime(const char* line) {
  if (std::strncmp(line, "R:", 2) != 0 || strnlen(line, 15) < 15 || line[8] != '/' ||
      line[14] != ' ')
    return 0;
  return two_digit_date(two_digits(line + 2), two_digits(line + 4), two_digits(line + 6),
                        two_digits(line + 9), two_digits(line + 11));
}

std::time_t yymmddtime(const char* text) {
  if (strnlen(text, 6) < 6) return 0;
  return two_digit_date(two_digits(text), two_digits(text + 2), two_digits(text + 4), 0, 0);
}
