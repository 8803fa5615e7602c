// STATUS (processor load, memory blocks, open files, semaphores), INFO,
// VERSION with the build time and the free space of the mailbox's paths,
// WHOAMI, TIME and DATE, and the display of configuration and log files.
#include "user/infocmd.h"
#include "user/build_time.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/link.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/pattern.h"
#include "user/cmdmode.h"
#include "user/login.h"
#include "user/userdb.h"
#include "user/userhooks.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/time.h"

namespace {

// Prints the answers to the information commands on the current session's terminal. The handlers
// take their values from the kernel parameters, the clock, the disk and the user records, and
// format them with the small helpers at the top. Option words go through getoptions, which leaves
// its result in the session's options, so a handler must call it before testing an option bit.
// What belongs to other modules, such as the forward status and sending a text file, is reached
// through hooks that may be unset.
constexpr const char* features = "vuvudivi mdpw runutils yapp convert userLT";
constexpr std::size_t feature_line_max = 40;
constexpr long megabyte_from_kb = 9999;     // above this, sizes are shown in MB

// "%ld kB", or "%ld MB" above 9999 kB.
void size_text(long kb, char* out, std::size_t size) {
  // Whole megabytes, rounded down: 9999 stays "9999 kB", while 10000 becomes 10000 / 1024 = "9
  // MB".
  if (kb > megabyte_from_kb)
    std::snprintf(out, size, "%ld MB", kb / 1024);
  else
    std::snprintf(out, size, "%ld kB", kb);
}

void path_line(const char* label, const char* path) {
  char full[path_param_size + 200];
  // A leading slash, a backslash or a drive letter with colon makes a path absolute. Other paths
  // are shown behind the home directory, joined without a separator, so home_directory has to
  // bring its own. The joined text is for display; diskfree gets the path as it was passed in.
  bool absolute = path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':');
  std::snprintf(full, sizeof full, "%s%s", absolute ? "" : home_directory.c_str(), path);
  char free_text[24], total_text[24];
  size_text(diskfree(path, 0), free_text, sizeof free_text);
  size_text(diskfree(path, 1), total_text, sizeof total_text);
  putf("%s%-22.100s : %s  (%s)\n", label, full, free_text, total_text);
}

// The feature words in lines of at most feature_line_max characters.
void feature_lines() {
  char line[feature_line_max + 1] = "";
  const char* p = features;
  while (*p) {
    const char* end = std::strchr(p, ' ');
    std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    std::size_t used = std::strlen(line);
    // The 1 counts the space before the word. The first five words fill 35 characters, and
    // "userLT" would make 35 + 1 + 6 = 42, so it starts a second line. Testing used avoids an
    // empty line before a word that is too long by itself.
    if (used && used + 1 + n > feature_line_max) {
      putf("%s\n", line);
      line[0] = 0;
      used = 0;
    }
    std::snprintf(line + used, sizeof line - used, "%s%.*s", used ? " " : "", static_cast<int>(n), p);
    p += n;
    while (*p == ' ') p++;
  }
  if (line[0]) putf("%s\n", line);
}

}  // namespace

const char* build_time() { return VARNUMA_BUILD_TIME; }

void cmd_status(char* argument, int) {
  while (*argument == ' ') argument++;
  // The first letter alone decides, so "STATUS C" equals "STATUS CPU". An empty argument yields
  // the NUL character and ends at the syntax text.
  switch (std::toupper(static_cast<unsigned char>(argument[0]))) {
    case 'C': cpu_load_report(); break;
    case 'M':
      getoptions(argument);
      memory_list(current_session->options, current_session->sysop != 0);
      break;
    case 'O': list_openfiles(); break;
    case 'S': list_semaphores(); break;
    case 'F':
      if (user_hooks.fwdstat) {
        while (*argument && *argument != ' ') argument++;
        // The subcommand word has been skipped, so the hook receives the rest, including its
        // leading space, or an empty string.
        user_hooks.fwdstat(argument);
      } else {
        putf("%s", not_available);
      }
      break;
    case 'L': showlimits(); break;
    default:
      putf("Syntax: STATUS FORWARD\n        STATUS CPU\n        STATUS LIMITS\n"
           "        STATUS MEMORY\n        STATUS OPENFILES\n        STATUS SEMAPHORES\n");
  }
}

void cmd_info(char*, int) {
  putf("Info for BBS %s [%s]\n", m.boxaddress, m.boxheader);
  user_t sysop;
  // The name stays empty when the sysop has no record or no name, and the line then ends after the
  // callsign. The 4 extra bytes hold the brackets and the space.
  char name[sizeof sysop.name + 4] = "";
  if (loaduser(m.sysopcall, &sysop, 0) && sysop.name[0])
    std::snprintf(name, sizeof name, "(%s) ", sysop.name);
  putf("Sysop:       %s %s\n", m.sysopcall, name);
  putf("Logincall:   %s\n", m.mycall[0]);
  if (m.mycall_count > 1 && m.mycall[1][0]) putf("Forward:     %s\n", m.mycall[1]);
  putf("\n");
  showtext("info");
}

void cmd_version(char*, int) {
  char t[time_text_size];
  formattime(nowutc(), style_long_date_time, t);
  putf("Date: %s\n", t);
  putf("\nVarnuma V1.03 (Linux)%s\n", m.callformat ? " (CB)" : "");
  putf("Compiled %s with support for:\n", build_time());
  feature_lines();
  // t is reused: the date in it has already been printed, and the uptime now overwrites it.
  formatduration(static_cast<long>(wallclock() - start_time), 0, t);
  putf("Uptime: %s\n", t);
  cpu_line();
  putf("\nPR-Interface: ");
  link_status();
  putf("Available Memory                  : %s kB\n", free_memory_text().c_str());
  path_line("Info-Path: ", m.infopath);
  path_line("User-Path: ", m.userpath);
  path_line("VRN-Home:  ", home_directory.c_str());
}

void cmd_whoami(char*, int) {
  session_t* s = current_session;
  const user_t* u = session_user(s);
  char name[sizeof u->name + 2] = "";
  // The space belongs to the name, so a user without one reads "You are (CALL)." with no double
  // space.
  if (u->name[0]) std::snprintf(name, sizeof name, "%s ", u->name);
  putf("You are %s(%s).\n", name, s->call);
}

void cmd_time(char* argument, int) {
  getoptions(argument);
  std::time_t now = nowutc();
  char t[time_text_size];
  formattime(now, style_weekday_date, t);
  putf("%s\n", t);
  // Without option A the command ends after the date line.
  if (!(current_session->options & option_bit('A'))) return;
  putf("ANSI: %ld s (1970)\n", static_cast<long>(now));
  putf("File: %s\n", newmailname(now));
  formattime(now, style_iso, t);
  putf("ISO : %s\n", t);
  long offset = localoffset();
  // The minutes are taken from the absolute value, as the remainder of a negative number would
  // carry its own sign. An offset of 19800 seconds gives 5 hours and 330 % 60 = 30 minutes,
  // printed as "UTC+05:30".
  long minutes = (offset < 0 ? -offset : offset) / 60;
  putf(" TZ = \"%s%+03ld:%02ld\"\n", "UTC", offset / 3600, minutes % 60);
  std::time_t copy = now;
  std::tm utc{};
  gmtime_r(&copy, &utc);
  char iso[32];
  std::strftime(iso, sizeof iso, "%Y-%m-%d %H:%M:%S", &utc);
  putf("UTC : %-19.19sz\n", iso);
}

void showconfig(const char* file, char* argument) {
  getoptions(argument);
  while (*argument == ' ') argument++;
  if (*argument) {
    // Options given by the user are kept and the search is made to ignore case in addition.
    pattern_grep(file, argument, current_session->options | po_ignorecase);
    return;
  }
  if (!filetime_regular(file)) {
    pattern_grep(file, "", po_ignorecase);   // reports the missing file
    return;
  }
  if (kernel_hooks.send_text_file) kernel_hooks.send_text_file(file);
}
