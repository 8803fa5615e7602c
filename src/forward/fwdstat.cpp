// STATUS FORWARD (fwdstat): one line per partner with what its sessions do
// now, the age and count of its last incoming and outgoing sessions, the
// round-trip time, and what waits in its queues.
#include "forward/fwdstat.h"
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "util/files.h"
#include "util/strings.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsession.h"
#include "forward/queues.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "util/time.h"

namespace {

constexpr int separator_width = 79;
constexpr long entry_bytes = 80;          // counted per queue line beside the mail's size

// What the partner's queue files hold: live lines, and their bytes.
struct queue_figures {
  long lines[3] = {0, 0, 0};
  long bytes = 0;
};

// Live lines of a queue file; with sizes, the size field of each plus 80.
long count_lines(const char* name, long* bytes) {
  std::FILE* f = s_fopen(name, "srt");
  if (!f) return 0;
  long n = 0;
  char line[256];
  while (readline_bounded(f, line, sizeof line) >= 0) {   // the rest of a long line is dropped
    bool live = line[0] != ' ' && line[0] && line[0] != '\r';
    if (live) {
      n++;
      if (bytes) {
        const char* space = std::strchr(line, ' ');
        *bytes += (space ? std::atol(space + 1) : 0) + entry_bytes;
      }
    }
  }
  s_fclose(f);
  return n;
}

queue_figures queues_of(const char* call) {
  queue_figures q;
  char name[64];
  queuename('u', call, name, sizeof name);
  q.lines[0] = count_lines(name, &q.bytes);
  queuename('i', call, name, sizeof name);
  q.lines[1] = count_lines(name, &q.bytes);
  queuename('w', call, name, sizeof name);
  struct stat st;
  if (stat(name, &st) != 0) {
    queuename('m', call, name, sizeof name);
    if (stat(name, &st) != 0) st.st_size = 0;
  }
  q.lines[2] = count_lines(name, nullptr);
  q.bytes += static_cast<long>(st.st_size);
  return q;
}

const char* status_of(const fwdpartner& p) {
  static const struct {
    int job;
    const char* text;
  } activities[] = {{job_fbb_txproposal, "f send  "}, {job_fbb_txmails, "f send  "}, {job_fbb_waiting, "f delay "},
                    {job_fbb_rxproposal, "f recv  "}, {job_fbb_rxmails, "f recv  "}, {job_fbb_finished, "f end   "},
                    {job_fbb_error, "f end   "},  {job_fwdsend, "a send  "}, {job_fwdlink, "setup   "},
                    {job_fwdrecv, "a recv  "}};
  for (const auto& a : activities)
    if (t_callactive(p.call, a.job, 0)) return a.text;
  if (!p.path[0]) return "        ";
  return p.linkstate ? "ok      " : "no link ";
}

// The age of a time in the duration form, "" for a time never set.
void age(std::time_t when, char* out) {
  out[0] = 0;
  if (when) formatduration(static_cast<long>(nowutc() - when), 1, out);
}

void put_count(long n) {
  if (n)
    putf(" %7ld", n);
  else
    putf("        ");
}

void put_bytes(long bytes) {
  if (bytes >= 10485759)
    putf(" %6ldM", bytes / 1048576);
  else if (bytes >= 10239)
    putf(" %6ldk", bytes / 1024);
  else if (bytes)
    putf(" %6ld", bytes);
}

void separator() {
  putf("\n");
  for (int i = 0; i < separator_width; i++) putf("-");
}

}  // namespace

void fwdstat(const char* text) {
  t_setfunc("fwdstat");
  while (*text == ' ') text++;
  putf("BBS    Status    incoming   outgoing  RTT    User    Info   WP/EM  Bytes");
  separator();
  long totals[3] = {0, 0, 0}, total_bytes = 0;
  for (int i = 0; i < fwdpartner_count; i++) {
    const fwdpartner& p = fwdpartners[i];
    if (!p.call[0] || !std::strcmp(p.call, "DUMMY")) continue;
    if (*text && !strcasestr(p.call, text)) continue;
    putf("\n%-6s %s", p.call, status_of(p));
    char in[time_text_size], out[time_text_size], rtt[time_text_size];
    age(p.lastin, in);
    age(p.lastout, out);
    putf("%4s ", in);
    if (p.nin)
      putf("%5ld ", p.nin);
    else
      putf("      ");
    putf("%4s ", out);
    if (p.nout)
      putf("%5ld ", p.nout);
    else
      putf("      ");
    if (p.rtt) {
      formatduration(p.rtt, 1, rtt);
      putf("%4s", rtt);
    } else {
      putf("    ");
    }
    queue_figures q = queues_of(p.call);
    for (int k = 0; k < 3; k++) {
      put_count(q.lines[k]);
      totals[k] += q.lines[k];
    }
    put_bytes(q.bytes);
    total_bytes += q.bytes;
    t_yield(y_slice);
  }
  separator();
  if (total_bytes) {
    putf("\nTotal%36s", "");
    for (long t : totals) put_count(t);
    put_bytes(total_bytes);
  }
  putf("\n");
}
