// The logbook: the entry line of an ended session (callsign, login and logout
// time, bytes, processor time, kind letter, mails read and stored, way in)
// appended to the day's file, and the LOG extract over a range of days with
// its search text and kind filters.
#include "periphery/logbook.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "user/cmdmode.h"
#include "user/userdb.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int kind_column = 51;            // index of the kind letter in an entry
constexpr int via_column = 60;             // where the way in begins
constexpr std::time_t quit_window = 8;     // a QUIT this recent marks the entry "Q"

void day_file(std::time_t t, char* out, std::size_t size) {
  char date[time_text_size];
  formattime(t, style_ymmdd, date);
  std::snprintf(out, size, "log/log%.8s.vrn", date);
}

bool has(uint32_t options, char letter) { return options & option_bit(letter); }

// The kind filters of LOG.
bool kind_passes(char kind, uint32_t o) {
  // F entries stay hidden unless asked for: option F admits them beside the other kinds, while G,
  // through its pair below, leaves nothing but F entries.
  if (kind == 'F' && !has(o, 'F') && !has(o, 'G')) return false;
  // Each option demands its own kind, so two options for different kinds, such as S and U, reject
  // every line.
  static const char pairs[][2] = {{'S', 'S'}, {'U', 'U'}, {'E', 'E'}, {'T', 'T'}, {'P', 'P'}, {'G', 'F'}};
  for (const auto& p : pairs)
    if (has(o, p[0]) && kind != p[1]) return false;
  return true;
}

}  // namespace

// Later tests overwrite earlier ones, so their order is the precedence: a recent QUIT is weakest,
// and S for a sysop replaces everything except E and P. TCP/IP gives T only without a send mode,
// so F and U survive there. Needs a current session.
char logbook_kind() {
  session_t* s = current_session;
  const user_t* u = session_user(s);
  std::time_t now = wallclock();
  char kind = ' ';
  if (u->lastquit && now - static_cast<std::time_t>(u->lastquit) <= quit_window) kind = 'Q';
  if (s->sendmode == 1) kind = 'F';
  if (s->sendmode == 2) kind = 'U';
  if (!std::strcmp(s->via, "SMTP")) kind = 'E';
  if (!std::strcmp(s->via, "POP3")) kind = 'P';
  if (!std::strcmp(s->via, "TCP/IP") && !s->sendmode) kind = 'T';
  if (!std::strcmp(s->via, "HTTP")) kind = 'H';
  if (s->sysop && kind != 'E' && kind != 'P') kind = 'S';
  return kind;
}

void logbuch() {
  t_setfunc("logbuch");
  session_t* s = current_session;
  if (!s || s->rxbytes <= 1) return;
  char name[40];
  std::time_t now = wallclock();
  day_file(now, name, sizeof name);
  FILE* f = s_fopen(name, "sat");
  if (!f) return;
  std::fseek(f, 0, SEEK_END);
  if (std::ftell(f) == 0) std::fputs(logbook_header, f);
  char login[time_text_size], logout[time_text_size], cpu[time_text_size];
  formattime(s->logintime, style_date_time, login);
  formattime(now, style_hh_mm, logout);
  formatduration(static_cast<long>(current_tcb ? current_tcb->cpu_ticks : 0), 3, cpu);
  std::fprintf(f, "%-6.6s %-14.14s-%s%8lu%8lu%6s %c%4u%4u", s->call, login, logout, s->txbytes,
               s->rxbytes, cpu, logbook_kind(), static_cast<unsigned>(s->sentcount),
               static_cast<unsigned>(s->storecount));
  if (s->peer[0] && m.callformat)
    std::fprintf(f, " %s\n", s->peer);
  else
    std::fprintf(f, "  via %s\n", s->via);
  s_fclose(f);
}

void putlogauszug(char* argument) {
  t_setfunc("putlogauszug");
  session_t* s = current_session;
  uint32_t o = s->options;
  while (*argument == ' ') argument++;
  upper_case(argument);
  std::time_t last = nowutc();
  if (!callvalid(argument) && std::isdigit(static_cast<unsigned char>(argument[0]))) {
    last = parsedate(argument);
    if (!last) return;
    last += seconds_per_day / 2;   // noon: the day steps below never cross a date twice
  }
  while (*argument == ' ') argument++;
  int days = has(o, 'Y') ? 366 : has(o, 'Q') ? 91 : has(o, 'M') ? 31 : has(o, 'W') ? 8 : 1;
  std::time_t first = last - static_cast<std::time_t>(days - 1) * seconds_per_day;
  bool all = has(o, 'A'), count_only = has(o, 'C');
  if (!count_only) {
    char date[time_text_size];
    putf(ms(text_logbook));
    if (!all) putf("(max %d) ", logbook_keep);
    formattime(first, style_dd_mm_yyyy, date);
    putf("%s", date);
    if (days > 1) {
      formattime(last, style_dd_mm_yyyy, date);
      putf("-%s", date);
    }
    if (*argument) putf(" (\"%s\")", argument);
    putf(":\n%s", logbook_header);
  }
  static_assert(logbook_line_max + 2 < putf_max);
  char kept[logbook_keep][logbook_line_max + 2];
  int found = 0;
  bool interrupted = false;
  for (int d = 0; d < days && !interrupted; d++) {
    char name[40];
    day_file(first + static_cast<std::time_t>(d) * seconds_per_day, name, sizeof name);
    FILE* f = s_fopen(name, "srt");
    if (!f) continue;
    char line[logbook_line_max + 2];
    while (readline_bounded(f, line, sizeof line - 1) >= 0) {   // an over-long line: the rest is dropped
      std::size_t n = std::strlen(line);
      line[n++] = '\n';
      line[n] = 0;
      if (!std::strncmp(line, logbook_header, 12) || !std::strstr(line, argument)) continue;
      char kind = n > kind_column ? line[kind_column] : ' ';
      if (!kind_passes(kind, o)) continue;
      if (!s->sysop && n > via_column && std::strstr(line + via_column, "TTY")) continue;
      if (all && !count_only)
        putf("%s", line);
      else
        std::memcpy(kept[found % logbook_keep], line, sizeof line);
      found++;
      if (outbreak()) {
        interrupted = true;
        break;
      }
    }
    s_fclose(f);
  }
  if (interrupted) return;
  if (!all && !count_only) {
    int from = found > logbook_keep ? found - logbook_keep : 0;
    for (int i = from; i < found; i++) putf("%s", kept[i % logbook_keep]);
  }
  if (found == 1)
    putf(ms(text_one_entry));
  else if (found > 1)
    putf(ms(text_entries_found), found);
  else
    putf(ms(text_nothing_found));
}
