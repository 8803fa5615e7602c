// Mail file names: name and year characters, the year window across the
// change of the year character in 2026, newmailname and f2time, the order of
// names, and uniqueness within one 4-second slot.
#include "util/mailname.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include "kernel/clock.h"
#include "kernel/task.h"
#include "support/run_tasks.h"
#include "util/time.h"
#include "util_test_support.h"

namespace {

// The host's local-time conversion decides the name characters: the tests
// fix the process time zone.
struct zone_env {
  std::string saved;
  bool had;
  explicit zone_env(const char* tz) {
    const char* old = std::getenv("TZ");
    had = old != nullptr;
    if (had) saved = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~zone_env() {
    if (had) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
};

std::string name_of(std::time_t t) { return newmailname(t); }

}  // namespace

TEST(MailName, NameAndYearCharacters) {
  struct {
    int value;
    char c;
  } chars[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {35, 'Z'}};
  for (const auto& c : chars) {
    EXPECT_EQ(namechar(c.value), c.c);
    EXPECT_EQ(namevalue(c.c), c.value);
  }
  for (char other : {'a', '[', '\\', ' ', '\0'}) EXPECT_EQ(namevalue(other), 0) << other;

  struct {
    int year;
    char c;
  } years[] = {{1990, '0'}, {2000, 'A'}, {2024, 'Y'}, {2025, 'Z'}, {2026, '0'},
               {2027, '1'}, {2061, 'Z'}, {2062, '0'}, {1989, 'Z'}};
  for (const auto& y : years) EXPECT_EQ(yearchar(y.year), y.c) << y.year;
}

TEST(MailName, YearWindowFrom34YearsBackToNextYear) {
  struct {
    char c;
    int current, year;
  } cases[] = {
      {'Y', 2024, 2024}, {'0', 2024, 1990}, {'Z', 2024, 2025},   // before the change
      {'Z', 2025, 2025}, {'1', 2025, 1991},
      {'Z', 2026, 2025}, {'0', 2026, 2026}, {'1', 2026, 2027}, {'2', 2026, 1992},
      {'0', 2027, 2026}, {'1', 2027, 2027}, {'2', 2027, 2028}, {'3', 2027, 1993},
      {'Z', 2060, 2061}, {'0', 2060, 2026},
  };
  for (const auto& c : cases)
    EXPECT_EQ(yearof(c.c, c.current), c.year) << c.c << " in " << c.current;
}

TEST(MailName, CharactersOfAGivenTime) {
  zone_env tz("UTC");
  // 2024-03-05 14:37:58: year 34, month 3, day 5, hour 14, minute 37 / 2 = 18,
  // (37 mod 2) * 15 + 58 / 4 = 29, counter 0
  EXPECT_EQ(name_of(utc(2024, 3, 5, 14, 37, 58)), "Y35EIT0");
  EXPECT_EQ(f2time("Y35EIT0", 2024), utc(2024, 3, 5, 14, 37, 56));
  EXPECT_EQ(f2time("y35eit0", 2024), utc(2024, 3, 5, 14, 37, 56));
  EXPECT_EQ(name_of(utc(2010, 12, 31, 23, 59, 59)), "KCVNTT0");
}

TEST(MailName, ReadsBackToTheStartOfItsSlot) {
  for (const char* zone : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    zone_env tz(zone);
    for (std::time_t t : {utc(2024, 1, 10, 8, 0, 3), utc(2024, 7, 10, 23, 59, 59),
                          utc(2025, 12, 31, 22, 59, 58), utc(2026, 2, 1, 0, 1, 7)}) {
      std::string n = name_of(t);
      EXPECT_EQ(f2time(n.c_str(), 2026), t - t % 4) << zone << " " << n;
    }
  }
}

TEST(MailName, ChangeOfYear2025To2026To2027) {
  zone_env tz("UTC");
  std::time_t t2025 = utc(2025, 12, 31, 23, 59, 59);
  std::time_t t2026 = utc(2026, 1, 1, 0, 0, 0);
  std::time_t t2027 = utc(2027, 1, 1, 0, 0, 0);
  std::string a = name_of(t2025), b = name_of(t2026), c = name_of(t2027);
  EXPECT_EQ(a, "ZCVNTT0");
  EXPECT_EQ(b, "0110000");
  EXPECT_EQ(c, "1110000");
  for (int current : {2026, 2027}) {
    EXPECT_EQ(f2time(a.c_str(), current), t2025 - 3) << current;
    EXPECT_EQ(f2time(b.c_str(), current), t2026) << current;
    EXPECT_EQ(f2time(c.c_str(), current), t2027) << current;
    EXPECT_LT(mailname_cmp(a.c_str(), b.c_str(), current), 0);
    EXPECT_LT(mailname_cmp(b.c_str(), c.c_str(), current), 0);
    EXPECT_GT(mailname_cmp(c.c_str(), a.c_str(), current), 0);
  }
  // every name character is a letter or a digit
  for (const std::string& n : {a, b, c})
    for (char ch : n) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z')) << n;
}

TEST(MailName, StoreFromBothSidesSortsInCreationOrder) {
  zone_env tz("UTC");
  std::vector<std::time_t> times = {
      utc(2024, 11, 3, 9, 15, 0),   utc(2025, 6, 1, 12, 0, 0),   utc(2025, 12, 31, 23, 59, 52),
      utc(2025, 12, 31, 23, 59, 56), utc(2026, 1, 1, 0, 0, 0),   utc(2026, 1, 1, 0, 0, 4),
      utc(2026, 8, 20, 18, 30, 0),  utc(2027, 1, 1, 0, 0, 0),    utc(2027, 3, 3, 3, 3, 3),
  };
  std::vector<std::string> in_order;
  for (std::time_t t : times) in_order.push_back(name_of(t));
  // two names of one slot, told apart by the counter
  in_order.insert(in_order.begin() + 4, "ZCVNTT1");

  std::vector<std::string> shuffled = {in_order[7], in_order[2], in_order[9], in_order[0],
                                       in_order[4], in_order[6], in_order[1], in_order[8],
                                       in_order[3], in_order[5]};
  for (int current : {2026, 2027}) {
    std::vector<std::string> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end(), [current](const std::string& x, const std::string& y) {
      return mailname_cmp(x.c_str(), y.c_str(), current) < 0;
    });
    EXPECT_EQ(sorted, in_order) << current;
    for (std::size_t i = 1; i < sorted.size(); i++)
      EXPECT_LE(f2time(sorted[i - 1].c_str(), current), f2time(sorted[i].c_str(), current));
  }
  // a plain byte order would put the 2026 names first
  EXPECT_LT(in_order[5].compare(in_order[0]), 0);
}

TEST(MailName, OrderIgnoresCaseAndIsTotal) {
  EXPECT_EQ(mailname_cmp("Y35EIT0", "y35eit0", 2026), 0);
  EXPECT_LT(mailname_cmp("Y35EIT0", "Y35EIT1", 2026), 0);
  EXPECT_LT(mailname_cmp("Y35EIT", "Y35EIT0", 2026), 0);
  // characters outside the name alphabet still compare consistently
  EXPECT_NE(mailname_cmp("[35EIT0", "035EIT0", 2026), 0);
  EXPECT_EQ(mailname_cmp("[35EIT0", "035EIT0", 2026), -mailname_cmp("035EIT0", "[35EIT0", 2026));
}

// 36 names fit into one 4-second slot, told apart by the 7th character; the
// 37th waits until the slot changes (a second task moves the clock on).
TEST(MailName, UniqueWithinASlotAndTheNextWaits) {
  static std::vector<std::string> names;
  names.clear();
  run_as_task([] {
    t_start(0, 0,
            [](char*) {
              t_delay(150);
              wallclock_shift(4);
            },
            "");
    for (int i = 0; i < names_per_slot + 1; i++) names.push_back(newmailname(0));
  });
  ASSERT_EQ(names.size(), static_cast<std::size_t>(names_per_slot + 1));
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  // within a slot (same first six characters) the counters run 0, 1, 2, ...
  int expected = 0;
  for (std::size_t i = 0; i < names.size(); i++) {
    if (i && names[i].substr(0, 6) != names[i - 1].substr(0, 6)) expected = 0;
    EXPECT_EQ(names[i][6], namechar(expected)) << names[i];
    expected++;
    EXPECT_LE(expected, names_per_slot);
  }
  EXPECT_NE(names.front().substr(0, 6), names.back().substr(0, 6));
}

// After a restart the counter of the current slot starts at 0 again: a
// name found on the disk raises it, so that no name of the slot is given
// twice. Names of earlier slots, and of later ones (a clock set back), do
// not stop the counter.
TEST(MailName, AFloorFromTheDiskKeepsNewNamesAfterIt) {
  std::string now = newmailname(0);
  std::string stored = now.substr(0, 6) + namechar(names_per_slot - 4);
  mailname_floor(stored.c_str());
  std::string next = newmailname(0);
  EXPECT_GT(mailname_cmp(next.c_str(), stored.c_str()), 0) << next << " " << stored;
  for (std::time_t away : {-3600, 3600 * 24 * 400}) {
    std::string other = name_of(nowutc() + away);
    other[6] = namechar(names_per_slot - 1);
    mailname_floor(other.c_str());
    std::string after = newmailname(0);
    EXPECT_GT(mailname_cmp(after.c_str(), next.c_str()), 0) << other;
    EXPECT_EQ(after.substr(0, 4), name_of(nowutc()).substr(0, 4)) << other;
    next = after;
  }
  for (const char* bad : {"", "12345", "12345678"}) mailname_floor(bad);   // not names: nothing
  EXPECT_GT(mailname_cmp(newmailname(0), next.c_str()), 0);
}
