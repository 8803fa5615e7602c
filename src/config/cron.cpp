// The cron task "crond" (mbcron): a pass every 2.5 seconds that runs the
// crontab.vrn entries of a new minute, the hourly homecheck and the task
// time-out supervision. Owns crontab.vrn (created with the default table when
// missing), the batch and import files run by name, and the table of jobs
// whose tasks higher subsystems provide. The host clock is never set: a change
// of summer time only changes the local offset, and the cron task notes it.
#include "config/cron.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr unsigned cron_start_delay_ms = 685;
constexpr unsigned cron_pass_ms = 2514;
constexpr std::time_t clock_plausible = 842639000;   // 13 September 1996
constexpr long home_free_min_kb = 1000, user_free_min_kb = 500, info_free_min_kb = 1000;
constexpr int batch_name_max = 46;                   // "%s.bat" fits in 51 characters

struct job_entry {
  const char* name;
  cron_start start;
};
// Indexed by cron_job, so the rows must keep the order of that enum. A null start means that no
// subsystem has entered its routine yet; cron_startjob then traces the name and returns -1.
job_entry jobs[cron_job_count] = {
    {"beacon", nullptr}, {"purge", nullptr}, {"forward", nullptr},
    {"postfwd", nullptr}, {"reorg", nullptr}, {"import", nullptr},
};

const char* const default_crontab[] = {
    "*    * * * * minute", "0,30 * * * * halfhour", "1,31 * * * * beacon",
    "3,33 * * * * forward", "5    2 * * * postfwd", "5    3 * * * purge",
    "35   3 * * * save", "5    4 * * 0 reorg", "0,15,30,45 * * * * quarter",
};

// The next blank-separated word of text (at most cron_word_max characters);
// returns the rest after it, or null when there is no word or it is too long.
const char* next_word(const char* text, char* word) {
  while (*text == ' ' || *text == '\t') text++;
  std::size_t n = std::strcspn(text, " \t");
  if (n == 0 || n > static_cast<std::size_t>(cron_word_max)) return nullptr;
  std::memcpy(word, text, n);
  word[n] = 0;
  return text + n;
}

// Tries the first word against the four jobs that take no argument, then reorg, and takes anything
// else as a file name: "minute" of the default table ends in runbatch("minute"). The result of
// next_word is not looked at, so the caller must pass a command whose first word exists and has at
// most cron_word_max characters; crontab tests this before the call.
void run_command(const char* command) {
  char word[cron_word_max + 1];
  next_word(command, word);
  static const cron_job named[] = {job_beacon, job_purge, job_forward, job_postfwd};
  for (cron_job job : named)
    if (!strcasecmp(word, jobs[job].name)) {
      cron_startjob(job, "");
      return;
    }
  // Reorg takes an argument, so the whole command is used here instead of the word: "reorg n"
  // passes "n", a bare "reorg" passes an empty string.
  if (!strncasecmp(command, "reorg", 5)) {
    const char* steps = command + 5;
    while (*steps == ' ' || *steps == '\t') steps++;
    cron_startjob(job_reorg, steps);
    return;
  }
  runbatch(word);
}

// The mailbox disabled itself for lack of disk space only: the per-minute
// check may enable it again (not when the sysop or another check disabled it).
bool disabled_for_disk = false;

void disable_box(const char* name, const char* format, const char* argument) {
  trace(trace_serious, name, format, argument);
  m.disable = 1;
  disabled_for_disk = false;
}

long free_kb(const char* path) { return diskfree(*path ? path : ".", 0); }

// A file name for the shell: single-quoted, relative names with "./" so that
// no name can become an option or part of the command.
std::string shell_word(const std::string& name) {
  std::string quoted = "'";
  if (name[0] != '/') quoted += "./";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes './it'\''s'.
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

void cron_setjob(cron_job job, cron_start start) { jobs[job].start = start; }
const char* cron_jobname(cron_job job) { return jobs[job].name; }
bool cron_hasjob(cron_job job) { return jobs[job].start != nullptr; }

int cron_startjob(cron_job job, const char* argument) {
  if (!jobs[job].start) {
    trace(trace_log, "cron", "%s not available", jobs[job].name);
    return -1;
  }
  return jobs[job].start(argument);
}

int crond() { return t_start(0, 0, mbcron, "crond"); }

// Works through the field from left to right by recursion. For "1-5,10" and value 10 the range
// fails, the call on "5,10" finds 5 unequal and goes on after the comma, and "10" matches. A field
// that starts with neither a digit nor '*' gives 0, which also ends a list with a trailing comma.
int cronmatch(const char* field, int value) {
  if (*field == '*') return 1;
  if (!std::isdigit(static_cast<unsigned char>(*field))) return 0;
  char* rest;
  long a = std::strtol(field, &rest, 10);
  if (*rest == '-') {
    if (std::isdigit(static_cast<unsigned char>(rest[1])) && a <= value &&
        value <= std::strtol(rest + 1, nullptr, 10))
      return 1;
    return cronmatch(rest + 1, value);
  }
  if (*rest == ',') return value == a || cronmatch(rest + 1, value);
  return value == a;
}

void crontab(const std::tm& time) {
  t_setfunc("crontab");
  FILE* f = s_fopen("crontab.vrn", "srt");
  if (!f) {
    f = s_fopen("crontab.vrn", "sw+t");
    if (!f) return;
    for (const char* line : default_crontab) std::fprintf(f, "%s\n", line);
    trace(trace_log, "cron", "crontab.vrn generated");
    std::rewind(f);
  }
  char line[crontab_line_max + 1];
  int number = 0;
  while (readline_bounded(f, line, sizeof line) >= 0) {
    number++;
    // Five one-character fields with their blanks, "* * * * *", already take 9 characters, so a
    // line this short has no room for a command. Such lines and comments are passed over without a
    // trace.
    if (!(line[0] == '*' || std::isdigit(static_cast<unsigned char>(line[0]))) ||
        std::strlen(line) <= 9)
      continue;
    rtrim(line);
    char field[5][cron_word_max + 1];
    const char* rest = line;
    for (int i = 0; i < 5 && rest; i++) rest = next_word(rest, field[i]);
    char command_word[cron_word_max + 1];
    // The word is read only to prove that a command of acceptable length follows the five fields;
    // run_command gets the rest of the line with its arguments.
    if (!rest || !next_word(rest, command_word)) {
      trace(trace_serious, "crontab", "syntax line %d", number);
      continue;
    }
    while (*rest == ' ' || *rest == '\t') rest++;
    if (cronmatch(field[0], time.tm_min) && cronmatch(field[1], time.tm_hour) &&
        cronmatch(field[2], time.tm_mday) && cronmatch(field[3], time.tm_mon + 1) &&
        cronmatch(field[4], time.tm_wday))
      run_command(rest);
  }
  s_fclose(f);
}

void disable_for_disk(const char* name, const char* text) {
  trace(trace_serious, name, "%s", text);
  if (!m.disable) disabled_for_disk = true;
  m.disable = 1;
}

int diskspace_recheck() {
  if (!disabled_for_disk) return 0;
  if (!m.disable) {   // enabled by the sysop meanwhile
    disabled_for_disk = false;
    return 0;
  }
  if (free_kb(".") < home_free_min_kb || free_kb(m.userpath) < user_free_min_kb ||
      free_kb(m.infopath) < info_free_min_kb)
    return 0;
  disabled_for_disk = false;
  m.disable = 0;
  trace(trace_log, "homecheck", "disk space back, mailbox enabled");
  return 1;
}

void homecheck() {
  t_setfunc("homecheck");
  if (!m.disable && free_kb(".") < home_free_min_kb) disable_for_disk("vrn home", "disk full");
  if (free_kb(m.userpath) < user_free_min_kb) disable_for_disk("user path", "disk full");
  if (free_kb(m.infopath) < info_free_min_kb) disable_for_disk("info path", "disk full");
  if (addrkind(m.boxaddress) != 1)
    disable_box("cron", "no valid H-boxaddress %s", m.boxaddress);
  if ((std::strstr(m.boxaddress, ".DEU") || std::strstr(m.boxaddress, ".AUT")) &&
      !std::strstr(m.boxaddress, ".#"))
    disable_box("cron", "no '.#'in boxaddress %s", m.boxaddress);
  if (std::strstr(m.boxaddress, ".EURO"))
    disable_box("cron", ".EURO in boxaddress %s", m.boxaddress);
  if (nowutc() < clock_plausible) disable_box("cron", "%s", "date setup incorrect");
  if (!filetime_regular("checknum.vrn") && filetime_regular("check.vrn"))
    cron_startjob(job_reorg, "n");
}

void runbatch(const char* name) {
  t_setfunc("runbatch");
  char base[batch_name_max + 1];
  std::snprintf(base, sizeof base, "%s", name);
  // Any extension is dropped, so "Startup.BAT" and "startup" name the same files. A name that
  // begins with a dot becomes empty and is ignored.
  cutat(base, '.');
  lower_case(base);
  if (!*base) return;
  std::string b = base;
  if (filetime_regular((b + ".bat").c_str())) {
    trace(trace_report, "runbatch", "%s.bat", base);
    std::string command = "sh " + shell_word(b + ".bat") + " > " + shell_word(b + ".out") +
                          " 2> " + shell_word(b + ".err");
    runexternal(command.c_str(), 2);
  }
  if (filetime_regular((b + ".imp").c_str())) cron_startjob(job_import, (b + ".imp").c_str());
}

void mbcron(char*) {
  t_setfunc("mbcron");
  long daylight = summertime();
  t_delay(cron_start_delay_ms);
  measure_cpu_index();
  runbatch("startup");
  trace(trace_report, "mbcron", "started");
  int last_hour = -1, last_minute = -1;
  while (!shutdown_request) {
    t_delay(cron_pass_ms);
    if (shutdown_request) break;
    t_setfunc("mbcron");
    std::time_t local = nowutc() + localoffset();
    std::tm now{};
    gmtime_r(&local, &now);
    if (now.tm_hour != last_hour) {
      if (now.tm_hour == 0 && last_hour >= 0 && !m.pcisutc) {
        long s = summertime();
        if (s != daylight) {
          trace(trace_log, "mbcron", "new daylightsaving: %lds", s);
          daylight = s;
        }
      }
      last_hour = now.tm_hour;
      homecheck();
    }
    if (now.tm_min != last_minute) {
      last_minute = now.tm_min;
      crontab(now);
      diskspace_recheck();
      if (now.tm_min % 10 == 7) measure_cpu_index();
      msg_dealloc(0);
    }
    test_killtime();
  }
}
