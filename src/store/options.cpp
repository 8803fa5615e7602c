// The option letters of the reading and listing commands: how a command's
// letters are taken from its arguments (takeoptions; with the search text and
// the range, takeselection) and combined with the user's option sets
// (mailoptions), and the date format they choose.
#include "store/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include "kernel/params.h"
#include "kernel/task.h"
#include "store/userview.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

int upper(int c) { return std::toupper(static_cast<unsigned char>(c)); }

bool option_word(const char* p, const char* end) {
  if (p >= end || !std::isalpha(static_cast<unsigned char>(*p))) return false;
  for (; p < end; p++)
    if (!std::isalpha(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-') return false;
  return true;
}

}  // namespace

void takeoptions(char* arguments) {
  session_t* s = own();
  for (char* p = arguments; *p;) {
    while (*p == ' ') p++;
    char* start = p;
    while (*p && *p != ' ') p++;
    if (*start != '-' || !option_word(start + 1, p)) continue;
    for (char* q = start + 1; q < p; q++) {
      if (!std::isalpha(static_cast<unsigned char>(*q))) continue;
      uint32_t bit = letter_bit(static_cast<char>(upper(*q)));
      if (q + 1 < p && q[1] == '-') {
        s->remopt |= bit;
        s->addopt &= ~bit;
      } else {
        s->addopt |= bit;
        s->remopt &= ~bit;
      }
    }
    std::memset(start, ' ', static_cast<std::size_t>(p - start));
  }
}

void takeselection(char* arguments, char* search, int max) {
  takeoptions(arguments);
  takequoted(arguments, search, max);
  parserange(arguments);
}

uint32_t mailoptions(int kind, int personal) {
  session_t* s = own();
  if (personal && kind % 2 == 0 && kind < lo_check) kind++;
  uint32_t base = kind >= 0 && kind < listopt_count ? own_user_view().options[kind] : 0;
  s->options = (base & ~s->remopt) | s->addopt;
  return s->options;
}

int optgiven(char letter) { return (own()->addopt & letter_bit(letter)) != 0; }

void datetime_text(std::time_t t, char* out) {
  bool seconds = opt('Y');
  if (own_user_view().dirformat == 1) {
    char iso[time_text_size];
    formattime(t, style_iso, iso);   // "YYYY-MM-DD HH:MM:SSz"
    if (seconds)
      std::snprintf(out, time_text_size, "%s", iso);
    else
      std::snprintf(out, time_text_size, "%.16s%c", iso, zoneletter());
  } else {
    formattime(t, seconds ? style_date_time_seconds : style_date_time, out);
  }
}
