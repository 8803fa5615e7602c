// Time values: the clock correction, every formattime style, the
// formatduration modes, summer time, the local zone and the date readers.
#include "util/time.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kernel/clock.h"
#include "kernel/params.h"
#include "util/hooks.h"
#include "util_test_support.h"

namespace {

// The members copy the present settings before the constructor body changes them. Guards in one
// test may overlap, since they are destroyed in reverse order and each puts back what it found.
struct zone_guard {
  int pcisutc = m.pcisutc, stimeoffset = m.stimeoffset;
  zone_guard(int utc, int offset) {
    m.pcisutc = utc;
    m.stimeoffset = offset;
  }
  ~zone_guard() {
    m.pcisutc = pcisutc;
    m.stimeoffset = stimeoffset;
  }
};

// The style is an int so that values without a format, such as 17 and -1, can be passed too; they
// give an empty text.
std::string fmt(std::time_t t, int style) {
  char out[time_text_size];
  formattime(t, static_cast<time_style>(style), out);
  return out;
}

std::string dur(long v, int mode) {
  char out[time_text_size];
  formatduration(v, mode, out);
  return out;
}

}  // namespace

TEST(Clock, NeverRunsBackwardsAndCatchesUp) {
  clock_state s{};
  struct step {
    std::time_t reading, expected;
  } steps[] = {
      {1000, 1000}, {1001, 1001},
      {995, 1001},    // set back by 6 s: the time stands still
      {996, 1002},    // runs on with the correction of 6
      {997, 1002},    // 2 s since the change: correction 5
      {998, 1003}, {999, 1003},   // correction 4
      {1000, 1004},
      {1010, 1010},   // a jump larger than the correction clears it
      {1011, 1011},
      {900, 1011},    // set back by 111 s
      {920, 1011},    // a jump smaller than the correction uses it up: 91 left
      {921, 1012},
  };
  std::time_t previous = 0;
  // One state is carried through all rows, so their order matters. At 995 the correction becomes
  // 1001 - 995 = 6 and the time stays at 1001. Later 900 gives 111; the jump to 920 takes off 20,
  // and 920 + 91 is again 1011.
  for (const step& st : steps) {
    std::time_t got = clock_correct(s, st.reading);
    EXPECT_EQ(got, st.expected) << "reading " << st.reading;
    EXPECT_GE(got, previous);
    previous = got;
  }
  EXPECT_EQ(s.correction, 91);
}

TEST(Clock, NowIsTheHostUtcTime) {
  std::time_t before = wallclock();
  std::time_t now = nowutc();
  EXPECT_GE(now, before);
  EXPECT_LE(now, wallclock() + 1);
}

TEST(FormatTime, EveryStyleInUtc) {
  zone_guard zone(1, 1);
  std::time_t t = utc(2024, 3, 5, 14, 37, 58);   // a Tuesday
  struct {
    int style;
    const char* text;
  } cases[] = {
      {0, "05.03"},
      {1, "05.03.24"},
      {2, "05.03.2024"},
      {3, "14:37z"},
      {4, "14:37:58z"},
      {5, "240305/1437"},
      {6, "20240305143758"},
      {7, "0503241437"},
      {8, "240305"},
      {9, "20240305"},
      {10, "05.03.24 14:37z"},
      {11, "05.03.24 14:37:58z"},
      {12, "05.03.2024 14:37:58z"},
      {13, "Tue, 5 Mar 2024 14:37:58"},
      {14, "Tue, 2024-Mar-05 14:37:58z"},
      {15, "2024-03-05 14:37:58z"},
      {16, "40305"},
      {17, ""},
      {-1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt(t, c.style), c.text) << "style " << c.style;
}

TEST(FormatTime, LocalTimeCarriesTheOffsetAndZoneLetter) {
  zone_guard zone(0, 1);
  long offset = localoffset();
  // The offset depends on the season in which the test runs: one hour from stimeoffset, and
  // another 3600 s in summer time. Both values are therefore accepted.
  EXPECT_TRUE(offset == 3600 || offset == 7200);
  EXPECT_EQ(offset, 3600 + summertime());
  EXPECT_EQ(zoneletter(), 'l');
  std::time_t t = utc(2024, 3, 5, 14, 37, 58);
  // The offset of the moment is applied, not the one valid on the 5th of March, so a run in summer
  // expects 16:37:58 for 14:37:58 UTC.
  std::string expected = offset == 3600 ? "15:37:58l" : "16:37:58l";
  EXPECT_EQ(fmt(t, style_hh_mm_ss), expected);

  zone_guard utc_zone(0, 0);   // offset 0 outside summer time only
  if (summertime() == 0) {
    EXPECT_EQ(zoneletter(), 'z');
  }
  zone_guard pc_utc(1, 5);
  EXPECT_EQ(localoffset(), 0);
  EXPECT_EQ(zoneletter(), 'z');
}

TEST(FormatDuration, Modes) {
  struct {
    long value;
    int mode;
    const char* text;
  } cases[] = {
      // mode 1: seconds
      {0, 1, "0s"}, {239, 1, "239s"}, {240, 1, "4m"}, {14399, 1, "239m"},
      {14400, 1, "4h"}, {345599, 1, "95h"}, {345600, 1, "4d"}, {31535999, 1, "364d"},
      {31536000, 1, "1y"}, {315359999, 1, "9y"}, {315360000, 1, ""},
      // mode 2: ticks of 55 ms
      {0, 2, "0.0s"}, {181, 2, "9.9s"}, {182, 2, "10s"}, {5000, 2, "4m"},
      // mode 3: ticks as seconds and hundredths
      {1, 3, "0.05"}, {100, 3, "5.50"}, {0, 3, "0.00"},
      // mode 0: uptime
      {0, 0, "00:00"}, {3661, 0, "01:01"}, {90061, 0, "1.01:01"},
      {999L * 86400 + 86399, 0, "999.23:59"}, {1000L * 86400, 0, "-:--"},
      // unknown mode
      {5, 9, ""},
  };
  // In mode 1 a larger unit takes over once 4 of it are full, except for years, which start at 1:
  // 239 s stays, 240 s is 4m. Fractions are cut, not rounded: in mode 2, 181 ticks are 9.955 s and
  // give 9.9s, 182 are 10.01 s and give 10s.
  for (const auto& c : cases)
    EXPECT_EQ(dur(c.value, c.mode), c.text) << c.value << " mode " << c.mode;
}

TEST(SummerTime, EuRuleAroundTheSwitches) {
  // The rows are in UTC while the local clock is one hour ahead in standard time, so 02:00 on 31
  // March 2024 is 01:00 UTC.
  zone_guard zone(0, 1);
  struct {
    std::time_t t;
    long summer;
  } cases[] = {
      {utc(2024, 1, 15, 12), 0},
      {utc(2024, 3, 30, 12), 0},
      {utc(2024, 3, 31, 0, 59, 59), 0},    // 01:59 standard time, last Sunday of March
      {utc(2024, 3, 31, 1, 0, 0), 3600},   // 02:00 standard time
      {utc(2024, 4, 1), 3600},
      {utc(2024, 7, 1), 3600},
      {utc(2024, 9, 30, 23, 30), 3600},    // already October on the local clock
      {utc(2024, 10, 26, 12), 3600},
      {utc(2024, 10, 27, 1, 59, 59), 3600},   // 03:59 summer time, last Sunday of October
      {utc(2024, 10, 27, 2, 0, 0), 0},
      {utc(2024, 11, 1), 0},
      {utc(2025, 3, 30, 0, 59), 0},
      {utc(2025, 3, 30, 1, 0), 3600},
      {utc(2025, 3, 29, 12), 0},
      {utc(2025, 10, 26, 1, 59), 3600},
      {utc(2025, 10, 26, 2, 0), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(summertime_at(c.t), c.summer) << c.t;
}

TEST(SameDay, ComparesLocalDates) {
  zone_guard zone(1, 0);
  // sameday returns 0 for equal days and 1 for different ones, like a comparison and not like a
  // yes or no.
  EXPECT_EQ(sameday(utc(2024, 3, 5, 0, 0, 1), utc(2024, 3, 5, 23, 59, 59)), 0);
  EXPECT_EQ(sameday(utc(2024, 3, 5, 23, 59, 59), utc(2024, 3, 6)), 1);
  EXPECT_EQ(sameday(0, utc(2024, 3, 6)), 1);
  EXPECT_EQ(sameday(utc(2024, 3, 6), 0), 1);
}

TEST(ParseDate, DayMonthYearBlankedOut) {
  zone_guard zone(1, 0);
  std::tm today{};
  std::time_t now = nowutc();
  gmtime_r(&now, &today);
  std::time_t midnight = utc(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
  struct {
    const char* text;
    std::time_t expected;
    const char* left;
  } cases[] = {
      {"15.3.2024 DL1ABC", utc(2024, 3, 15), "          DL1ABC"},
      {" 15/03/99", utc(1999, 3, 15), "         "},
      {"1-1-05", utc(2005, 1, 1), "      "},
      {"7.2.", utc(today.tm_year + 1900, 2, 7), "   ."},
      {"DL1ABC", midnight, "DL1ABC"},
      {"", midnight, ""},
  };
  for (const auto& c : cases) {
    char text[40];
    std::strcpy(text, c.text);
    // parsedate writes blanks over the date it has read, so each row works on a copy and the rest
    // keeps its position. Without a date the result is today's midnight; without a year, as in
    // 7.2., the current one is taken.
    EXPECT_EQ(parsedate(text), c.expected) << c.text;
    EXPECT_STREQ(text, c.left) << c.text;
  }
}

TEST(ParseDate, InvalidDatePrintsText89) {
  zone_guard zone(1, 0);
  util_hooks_t saved = util_hooks;
  util_hooks.invalid_date_text = [] { return "Invalid date.\n"; };
  for (const char* bad : {"32.1.2024", "0.1.2024", "5.13.2024", "5.0", "5.1.1850", "123.4"}) {
    output_capture out;
    char text[40];
    std::strcpy(text, bad);
    EXPECT_EQ(parsedate(text), 0) << bad;
    EXPECT_EQ(output_capture::text(), "Invalid date.\n") << bad;
  }
  // EXPECT checks go on after a failure, so this line is reached and the hooks are restored even
  // then.
  util_hooks = saved;
}

TEST(ParseDate, LocalMidnightAsUtc) {
  zone_guard zone(0, 1);
  char text[] = "15.1.2024";
  // Local midnight comes earlier than midnight in UTC: with an offset of 3600 it is 23:00 UTC on
  // 14 January.
  EXPECT_EQ(parsedate(text), utc(2024, 1, 15) - localoffset());
}

TEST(RoutingLineTime, FixedPositions) {
  struct {
    const char* line;
    std::time_t expected;
  } cases[] = {
      {"R:240305/1437z @:DB0ABC.#BAY.DEU.EU", utc(2024, 3, 5, 14, 37)},
      {"R:690101/0000Z @DB0ABC", utc(2069, 1, 1)},
      {"R:700101/0001z x", utc(1970, 1, 1, 0, 1)},
      {"R:000305/1437z @:DB0ABC", 0},    // year 0
      {"R:241305/1437z @:DB0ABC", 0},    // month 13
      {"R:240300/1437z @:DB0ABC", 0},    // day 0
      {"R:24030/51437z @:DB0ABC", 0},    // '/' misplaced
      {"R:240305/1437z@:DB0ABC", 0},     // no blank at position 15
      {"R:240305/1437z", 0},
      {"R:2403AB/1437z @:DB0ABC", 0},
      {"X:240305/1437z @:DB0ABC", 0},
  };
  // The two-digit year 69 is read as 2069 and 70 as 1970, but 00 is refused. A line with a wrong
  // layout or date gives 0; the 1970 row uses 00:01 because midnight of that day would be 0 as
  // well.
  for (const auto& c : cases) EXPECT_EQ(rlinetime(c.line), c.expected) << c.line;
}

TEST(YymmddTime, MidnightOrZero) {
  struct {
    const char* text;
    std::time_t expected;
  } cases[] = {
      {"240305", utc(2024, 3, 5)}, {"991231", utc(1999, 12, 31)}, {"690101", utc(2069, 1, 1)},
      {"000101", 0}, {"241301", 0}, {"240100", 0}, {"240001", 0}, {"24ab05", 0}, {"2403", 0},
  };
  // A month or day of 00 is refused like a year of 00, and so are letters or a text shorter than
  // six digits.
  for (const auto& c : cases) EXPECT_EQ(yymmddtime(c.text), c.expected) << c.text;
}
