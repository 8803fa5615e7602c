// Mail file names: the name characters, the year character (year - 1990 taken
// modulo 36, read back within a sliding window of 36 years), newmailname with
// its counter of names in the current 4-second slot, f2time and the name order
// mailname_cmp. Owns the slot counter (raised by mailname_floor to the names
// found on the disk) and the cached current year.
#include "util/mailname.h"

#include <cstring>
#include <chrono>
#include <thread>
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/time.h"

namespace {

constexpr int window_back = 34;          // years before the current one
constexpr unsigned slot_wait_ms = 117;
constexpr std::time_t slot_seconds = 4;
constexpr int f2time_max = 8;
constexpr std::time_t year_cache_seconds = 60;

std::time_t slot_of(std::time_t t) { return t / slot_seconds; }

int modulo(int a, int n) { return (a % n + n) % n; }

// Position of a year character in the window, 0 (oldest) .. 35 (next year).
int window_rank(char c, int current) {
  int first = current - window_back;
  return modulo(namevalue(c) - (first - mailname_base_year), namechar_values);
}

int upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
}

}  // namespace

char namechar(int value) {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

int namevalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

char yearchar(int year) { return namechar(modulo(year - mailname_base_year, namechar_values)); }

int yearof(char c, int current) { return current - window_back + window_rank(c, current); }

int current_year() {
  static std::time_t cached_at = 0;
  static int cached_year = 0;
  std::time_t now = nowutc();
  if (!cached_year || now < cached_at || now - cached_at >= year_cache_seconds) {
    std::tm tm{};
    localtime_r(&now, &tm);
    cached_year = tm.tm_year + 1900;
    cached_at = now;
  }
  return cached_year;
}

namespace {

std::time_t last_slot = -1;   // the slot of the last name made, and its counter
int counter = 0;

}  // namespace

void mailname_floor(const char* name) {
  if (strnlen(name, mailname_len + 1) != static_cast<std::size_t>(mailname_len)) return;
  std::time_t slot = slot_of(f2time(name));
  int value = namevalue(static_cast<char>(upper(name[mailname_len - 1])));
  if (slot != slot_of(nowutc())) return;
  if (slot != last_slot || counter < value) {
    last_slot = slot;
    counter = value;
  }
}

// The calendar breakdown is the host's local-time conversion; f2time applies
// its inverse. With t = 0 the name is made unique among the names of this
// process: at most 36 per 4-second slot, the 37th waits for the next slot.
const char* newmailname(std::time_t t) {
  static char name[mailname_len + 1];
  int count = 0;
  if (!t) {
    for (;;) {
      std::time_t now = nowutc();
      if (slot_of(now) != last_slot) {
        last_slot = slot_of(now);
        counter = 0;
      } else if (counter < names_per_slot - 1) {
        counter++;
      } else {
        if (!t_delay(slot_wait_ms))
          std::this_thread::sleep_for(std::chrono::milliseconds(slot_wait_ms));
        continue;
      }
      t = now;
      count = counter;
      break;
    }
  }
  std::tm tm{};
  localtime_r(&t, &tm);
  name[0] = yearchar(tm.tm_year + 1900);
  name[1] = namechar(tm.tm_mon + 1);
  name[2] = namechar(tm.tm_mday);
  name[3] = namechar(tm.tm_hour);
  name[4] = namechar(tm.tm_min / 2);
  name[5] = namechar(tm.tm_min % 2 * 15 + tm.tm_sec / 4);
  name[6] = namechar(count);
  name[7] = 0;
  return name;
}

// The time read back is the start of the name's 4-second slot, so that the
// times of names follow the order of the names.
std::time_t f2time(const char* name) { return f2time(name, current_year()); }

std::time_t f2time(const char* name, int year) {
  if (strnlen(name, f2time_max + 1) > static_cast<std::size_t>(f2time_max) || name[0] == ' ')
    trace(trace_fatal, "f2time", "%.40s too long", name);
  char n[mailname_len];
  std::size_t len = strnlen(name, mailname_len);
  for (int i = 0; i < mailname_len; i++)
    n[i] = static_cast<std::size_t>(i) < len ? static_cast<char>(upper(name[i])) : '0';
  std::tm tm{};
  tm.tm_year = yearof(n[0], year) - 1900;
  tm.tm_mon = namevalue(n[1]) - 1;
  tm.tm_mday = namevalue(n[2]);
  tm.tm_hour = namevalue(n[3]);
  tm.tm_min = namevalue(n[4]) * 2 + namevalue(n[5]) / 15;
  tm.tm_sec = namevalue(n[5]) % 15 * 4;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// year 0: the current year, looked up only when the year characters differ
int mailname_cmp(const char* a, const char* b, int year) {
  if (a[0] && b[0] && upper(a[0]) != upper(b[0])) {
    if (!year) year = current_year();
    int ra = window_rank(static_cast<char>(upper(a[0])), year);
    int rb = window_rank(static_cast<char>(upper(b[0])), year);
    if (ra != rb) return ra < rb ? -1 : 1;
  }
  for (int i = 0; i < mailname_len; i++) {
    int ca = upper(a[i]), cb = upper(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) break;
  }
  return 0;
}

int mailname_cmp(const char* a, const char* b) { return mailname_cmp(a, b, 0); }

std::string temp_mailname(const char* extension) {
  std::string name = std::string("temp/") + newmailname(0) + extension;
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}
