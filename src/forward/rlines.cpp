// R: lines: this mailbox's own line "R:yymmdd/hhmmz @:<boxaddress> ..." and
// the scan of the R: lines at the top of a stored mail's text.
#include "forward/rlines.h"

#include <cstring>
#include "kernel/params.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "store/header.h"
#include "util/callsign.h"
#include "util/strings.h"
#include "util/time.h"

// Builds the routing line for a stored mail and reads the ones already at the top of a mail. Both
// rely on the same fixed layout and on m.boxaddress, so a line written here can later be
// recognised as this box's own. Times are in UTC, and without a session the lifetime and the BID
// are left out.
void make_rline(int local, char* out, std::size_t size) {
  const mailheader_t* h = current_session ? &current_session->mail : nullptr;
  std::time_t now = nowutc();
  std::tm tm{};
  gmtime_r(&now, &tm);
  char head[80];
  std::snprintf(head, sizeof head, "R:%02d%02d%02d/%02d%02dz @:%s", tm.tm_year % 100, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, m.boxaddress);
  int n = std::snprintf(out, size, "%s", head);
  if (n < 0 || static_cast<std::size_t>(n) >= size) return;
  std::size_t used = static_cast<std::size_t>(n);
  if (local) {
    int room = rline_text_max - static_cast<int>(std::strlen(head));
    // A negative precision would make snprintf print the whole box header, so it is raised to 0. A
    // head of 37 characters leaves 62 - 37 = 25.
    if (room < 0) room = 0;
    used += static_cast<std::size_t>(std::snprintf(out + used, size - used, " [%.*s] %s", room,
                                                   m.boxheader, software_tag));
    if (used < size && h && h->ltrequest > 0)
      std::snprintf(out + used, size - used, " LT:%03d", h->ltrequest);
  } else if (h && h->bid[0]) {
    std::snprintf(out + used, size - used, " $:%s", h->bid);
  }
}

rline_summary rline_scan(std::FILE* f, int personal) {
  rline_summary r{nowutc(), 0, 0};
  char line[rline_max + 1];
  while (mailfile_line(f, line, sizeof line) >= 0 && std::strncmp(line, "R:", 2) == 0) {
    r.lines++;
    std::time_t t = personal ? 0 : rlinetime(line);
    // Each line overwrites the age, so the last one read decides; a time that yields 0 counts as
    // now.
    r.age = t ? t : nowutc();
    const char* box = rlinebox(line);
    if (box && std::strcmp(box, m.boxaddress) == 0 && std::strlen(line) > 13 && line[13] == 'z') r.own++;
  }
  return r;
}
