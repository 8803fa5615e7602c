// sysopdownlink: the sysop's connection to another station through the link
// layer, relaying typed lines and received characters until the link ends,
// and answering the station's numeric and position challenges when the
// sysop armed it ("pw", "sy", "//j"). The station passwords come from
// passwd.vrn and are only sent to that station, never shown or logged.
#include "user/downlink.h"
#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link.h"
#include "link/terminal.h"
#include "user/password.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

// Relays a terminal session over a link and computes replies to login challenges on the way.
// sysopdownlink opens the link, then alternates between received characters and typed lines. Each
// received line that ends in a carriage return is a possible challenge while the armed flag is
// set: downlink_password fetches the password text and downlink_answer tries the numeric form
// before the position form. A reply goes out through send_text, as typed lines do, and clears the
// flag, so one arming gives at most one reply.
constexpr int target_max = 19;
constexpr int numeric_line_limit = 12;     // a numeric challenge is shorter
constexpr int numeric_digits = 5;
constexpr int groups = 6, group_size = 5;
constexpr int passwd_read_max = 255;
constexpr unsigned relay_poll_ms = 110;

// "1) 35142": digits after ") ", the ')' at position 3 to 5.
int numeric_answer(const char* line, const char* password, char* answer, std::size_t size) {
  std::size_t len = std::strlen(line);
  if (len >= numeric_line_limit) return 0;
  const char* paren = std::strchr(line, ')');
  if (!paren || paren - line < 2 || paren - line > 4 || paren[1] != ' ') return 0;
  const char* digits = paren + 2;
  int count = 0;
  long sum = 0;
  for (; std::isdigit(static_cast<unsigned char>(digits[count])); count++) {
    // A sixth digit is refused here, before a password character beyond the fifth is used.
    if (count >= numeric_digits) return 0;
    // Each digit is multiplied by the password digit at the same place and the products are added:
    // 35142 with a password starting 12345 gives 3+10+3+16+10 = 42.
    sum += (digits[count] - '0') * (password[count] - '0');
  }
  if (count != numeric_digits || digits[count]) return 0;
  std::snprintf(answer, size, "%ld\n", sum);
  return 1;
}

// "DB0XYZ>  3 7 1 9 2": five positions after the '>' at position 6 to 60.
int position_answer(const char* line, const char* password, char* answer, std::size_t size) {
  const char* gt = std::strrchr(line, '>');
  if (!gt || gt - line < 5 || gt - line > 59 || size < downlink_answer_size) return 0;
  int p[korven_count];
  int used = 0;
  // The %n count is not part of sscanf's result, so five means all positions were read; it marks
  // where the check for trailing blanks starts.
  if (std::sscanf(gt + 1, "%d%d%d%d%d%n", &p[0], &p[1], &p[2], &p[3], &p[4], &used) != 5)
    return 0;
  for (const char* rest = gt + 1 + used; *rest; rest++)
    if (*rest != ' ') return 0;
  // Positions count from 1, and this range check keeps the index p[i] - 1 inside the password.
  for (int v : p)
    if (v < 1 || v > downlink_pw_size) return 0;
  trace(trace_report, "pw", "%s", line);
  int real = static_cast<int>(random_below(groups));
  int n = 0;
  // Only the group numbered real holds the requested characters; the other five are random picks
  // from the same password. For positions 3 7 1 9 2 the real group is password[2], [6], [0], [8],
  // [1].
  for (int g = 0; g < groups; g++)
    for (int i = 0; i < group_size; i++)
      answer[n++] = g == real ? password[p[i] - 1] : password[random_below(downlink_pw_size)];
  answer[n++] = '\n';
  answer[n] = 0;
  return 1;
}

void send_text(int ch, const char* text) {
  // Line ends go out as carriage returns, and the cast keeps characters above 127 from becoming
  // negative.
  for (; *text; text++) link_putc(ch, *text == '\n' ? '\r' : static_cast<unsigned char>(*text));
  link_flush(ch);
}

}  // namespace

int downlink_password(const char* name, char password[downlink_pw_size + 1]) {
  password[0] = 0;
  FILE* f = s_fopen("passwd.vrn", "srt");
  if (!f) return 0;
  char line[passwd_read_max + 1], first[passwd_read_max + 1] = "";
  bool have_first = false, take_next = false, found = false;
  while (readline_bounded(f, line, sizeof line) >= 0) {
    if (!have_first) {
      std::snprintf(first, sizeof first, "%s", line);
      have_first = true;
    }
    // Tested before the name search, so the line after a match is taken as the password even if it
    // contains the name too.
    if (take_next) {
      std::snprintf(password, downlink_pw_size + 1, "%.*s", downlink_pw_size, line);
      found = true;
      break;
    }
    if (*name && stristr(line, name)) take_next = true;
  }
  s_fclose(f);
  // Without a named entry the first line of the file serves as the password; an empty name always
  // leads here.
  if (!found && have_first) std::snprintf(password, downlink_pw_size + 1, "%.*s", downlink_pw_size, first);
  secret_wipe(line, sizeof line);
  secret_wipe(first, sizeof first);
  if (!found && !have_first) return 0;
  password[downlink_pw_size - 1] = 0;   // at most 84 characters
  // Trailing characters that are neither letters nor digits are cut, then '0' fills the text to
  // downlink_pw_size, so every position that position_answer accepts has a character.
  std::size_t len = std::strlen(password);
  while (len && !std::isalnum(static_cast<unsigned char>(password[len - 1]))) password[--len] = 0;
  while (len < downlink_pw_size) password[len++] = '0';
  password[len] = 0;
  return 1;
}

int downlink_answer(const char* line, const char* password, char* answer, std::size_t size) {
  return numeric_answer(line, password, answer, size) ||
         position_answer(line, password, answer, size);
}

void sysopdownlink(const char* target) {
  t_setfunc("sysopdownlink");
  char name[target_max + 1];
  const char* from = target;
  while (*from == ' ') from++;
  // A port prefix is skipped: "2: DB0XYZ-8" leaves DB0XYZ after the cut below. The short name
  // serves the messages and the password search, while makeconn gets the whole target.
  if (std::strchr(from, ':') && std::strchr(from, ' ')) from = std::strchr(from, ' ') + 1;
  std::snprintf(name, sizeof name, "%s", from);
  name[std::strcspn(name, " -")] = 0;
  putf("Downlink to %s setup...\n\n", name);
  putflush();
  if (!makeconn(m.boxcall, target)) {
    putf(">>> Failure with %s\n", name);
    return;
  }
  int ch = current_tcb->port;
  putf(">>> Connected to %s\n", name);
  putflush();
  bool armed = false;
  char received[downlink_line_max + 1];
  int rlen = 0;
  while (current_tcb->port == ch && !shutdown_request) {
    bool busy = false;
    int c;
    while ((c = link_getc_nowait(ch)) >= 0) {
      busy = true;
      putch(c == '\r' ? '\n' : c);
      // Characters beyond downlink_line_max are still shown but not kept for the challenge test.
      if (c != '\r' && c != '\n' && rlen < downlink_line_max) received[rlen++] = static_cast<char>(c);
      if (c != '\r') continue;
      received[rlen] = 0;
      rlen = 0;
      char password[downlink_pw_size + 1], answer[downlink_answer_size];
      if (armed && downlink_password(name, password) &&
          downlink_answer(received, password, answer, sizeof answer)) {
        send_text(ch, answer);
        armed = false;
        secret_wipe(answer, sizeof answer);
      }
      secret_wipe(password, sizeof password);
    }
    putflush();
    if (inputready()) {
      busy = true;
      char typed[downlink_typed_max + 2];   // and the line end added below
      readline_whole(typed, downlink_typed_max);
      // A line starting with ':' stays local and is never sent; ":d" asks for the disconnect.
      if (typed[0] == ':') {
        if (std::tolower(static_cast<unsigned char>(typed[1])) == 'd') link_disconnect(1);
        continue;
      }
      // Set anew by each line sent, so any other line typed before the challenge arrives disarms
      // the reply.
      armed = !strncasecmp(typed, "pw", 2) || !strncasecmp(typed, "sy", 2) ||
              !std::strncmp(typed, "//j", 3);
      std::strcat(typed, "\n");
      send_text(ch, typed);
    }
    // Waits only after a pass with no traffic, so a burst is relayed without pauses.
    if (!busy) t_delay(relay_poll_ms);
  }
  // The port is still ours when a shutdown ended the loop, so the link is closed here.
  if (current_tcb->port == ch) link_disconnect(0);
  putf(">>> Disconnected from %s\n", name);
}
