// Storing a mail: savemail (mail file, text, counts, mail filter, index
// record, forward queue, the answer to the user, counters, the notices to
// local addressees, white pages, TELL and PING responders), the mail filter
// program with its log m_filter.log, the notice test and generate_ack.
//
// Invariants (tests kill a process at every storing_step to check them):
// 1. A mail file is created under a temporary name no other file has
//    (exclusive create; store/commit pending_name), so an existing mail is
//    never overwritten and no rebuild or listing sees a mail whose storing
//    is not complete.
// 2. The commit (store/commit) comes only after the mail file is complete
//    and flushed to the disk: it gives the file its mail name together with
//    record, check-list entry and BID, or nothing.
// 3. A mail that is not committed leaves nothing: savemail deletes its
//    temporary file, also when its task is ended; one left by a killed
//    process is deleted at the next start (store/startcheck).
// 4. The user is told that the mail is stored only after the commit is on
//    the disk; a mail that cannot be stored is answered "Mail not stored"
//    with the reason.
#include "store/storing.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/hooks.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/commit.h"
#include "store/header.h"
#include "store/index.h"
#include "store/intake.h"
#include "store/mailfile.h"
#include "store/store_int.h"
#include "store/textentry.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/time.h"

void (*storing_probe)(storing_step step) = nullptr;

namespace {

constexpr long kbytes_above = 999999;
constexpr int name_tries = 2 * names_per_slot;   // names taken already by other files
constexpr int filter_words_max = 8;
constexpr int filter_line_max = 200;
constexpr unsigned filter_poll_ms = 100;
constexpr char system_sender[] = {1, 0};       // sender code 1: a new-mail notice

void probe(storing_step step) {
  if (storing_probe) storing_probe(step);
}

// A typing user whose mail could not be stored is told why. A forwarding
// partner or a user's store-and-forward program is cut off instead, so that
// it offers the mail again later rather than take it as delivered.
void tell_not_stored(int error) {
  session_t* s = own();
  if (s->sendmode != 0) {
    trace(trace_fatal, "savemail", "%s not stored errno=%d %s", s->mailpath, error, std::strerror(error));
    return;
  }
  putf("*** Mail not stored: %s.\n", std::strerror(error));
  putflush();
}

// The text of a mail that cannot be stored is still read to its end, so
// that none of it is taken for commands.
void discard_text() {
  if (std::FILE* sink = s_fopen("/dev/null", "swt")) writetext(sink);
}

// Runs the program of the mail filter on the mail file without a shell and
// waits for its exit code; -1 when it could not be run.
int run_filter(char* const* argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (!t_delay(filter_poll_ms)) usleep(filter_poll_ms * 1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The mail filter: exit code 1 discards the mail, 2 holds it.
void mail_filter() {
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (!m.m_filter[0] || strcasecmp(m.m_filter, "off") == 0) return;
  char words[m_filter_size];
  copy_cut(words, sizeof words, m.m_filter);
  char* argv[filter_words_max + 2];
  int n = 0;
  for (char* w = std::strtok(words, " \t"); w && n < filter_words_max; w = std::strtok(nullptr, " \t"))
    argv[n++] = w;
  if (!n) return;
  std::FILE* program = s_fopen(argv[0], "sr");
  if (!program) {
    trace(trace_log, "savemail", "m_filter '%s' not found!", m.m_filter);
    return;
  }
  s_fclose(program);
  argv[n++] = s->mailpath;
  argv[n] = nullptr;
  char line[filter_line_max];
  std::snprintf(line, sizeof line, "%s %s", m.m_filter, s->mailpath);
  for (char* p = line; *p; p++) {
    if (*p == '(' || *p == '<') *p = '[';
    if (*p == ')' || *p == '>') *p = ']';
    if (*p == '&') *p = '+';
  }
  tracefile("m_filter.log", line);
  int rc = run_filter(argv);
  if (rc == 1) {
    h.size = 0;
  } else if (rc == 2) {
    h.flags[fl_hold] = 'M';
    if (intake_hooks.add_hold) intake_hooks.add_hold("m_filter");
  }
}

// The user typing the mail is told where it went.
void tell_stored(unsigned number) {
  session_t* s = own();
  const mailheader_t& h = s->mail;
  if (h.binoffset) {
    if (h.size > kbytes_above)
      putf("%ld kBytes, ", h.size / 1024);
    else
      putf("%ld Bytes, ", h.size);
  }
  putf(ms(text_lines_to), h.lines, s->boardfull);
  if (h.at[0]) putf(" @ %s", h.at);
  putf(" (%i) ", static_cast<int>(number));
  putf(ms(text_stored));
  putflush();
}

}  // namespace

std::FILE* create_mail_file() {
  session_t* s = own();
  for (int i = 0; i < name_tries; i++) {
    mail_paths(newmailname(0));
    if (i == 0) probe(storing_step::named);
    char file[pending_name_len + 1];
    std::snprintf(file, sizeof file, "%s%s", s->mailname, pending_extension);
    store_int::join(s->mailpath, sizeof s->mailpath, s->boarddir, file);
    if (std::strlen(s->mailpath) != std::strlen(s->boarddir) + 1 + pending_name_len) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    if (std::FILE* f = s_fopen(s->mailpath, "lw+xt")) return f;
    if (errno != EEXIST) return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

pending_file::pending_file(const char* p) { copy_cut(path, sizeof path, p); }
pending_file::~pending_file() {
  if (!committed) s_unlink(path);
}

unsigned index_mail(int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  session_t* s = own();
  mailheader_t& h = s->mail;
  // writeheader wrote the type only; the other flags (hold, content) go
  // into the file before it is indexed, so that a rebuild finds them too
  for (int i = fl_hold; i < fl_named; i++)
    if (h.flags[i] != '!') {
      writemailflags();
      break;
    }
  if (flush_to_disk(s->mailpath, false) != 0) {
    *error = errno;
    trace(trace_serious, "savemail", "sync %s errno=%d %s", s->mailpath, *error, std::strerror(*error));
    return 0;
  }
  probe(storing_step::synced);
  // the commit reads the header back into the session's mail (with the
  // address cut for the index): the mail as intake made it is kept
  mailheader_t kept = h;
  int personal = s->personal, lifetime = s->lifetime;
  unsigned number = appenddirlist(error);
  h = kept;
  s->personal = personal;
  s->lifetime = lifetime;
  return number;
}

// A personal mail delivered here: every session of the addressee gets the
// new-mail notice, a user store-and-forward starts.
void notify_addressee(unsigned number) {
  session_t* s = own();
  if (kernel_hooks.conv_message) {
    char text[call_size + 16];
    std::snprintf(text, sizeof text, "%s %u", s->board, number);
    for (tcb_t* t : task_table)
      if (t && t->session && t->session != s && strcasecmp(t->session->call, s->board) == 0)
        kernel_hooks.conv_message(t->session, system_sender, text);
  }
  if (intake_hooks.user_forward) intake_hooks.user_forward(s->board);
}

int notice_allowed() {
  session_t* s = own();
  const mailheader_t& h = s->mail;
  for (const char* prefix : {"UNKNOWN", "HOLD", "CP ", "New cal"})
    if (std::strncmp(h.subject, prefix, std::strlen(prefix)) == 0) return 0;
  if (!callvalid(h.from) || strcasecmp(h.from, h.to) == 0) return 0;
  if (!s->personal || h.flags[fl_type] != 'P') return 0;
  if (intake_hooks.hadrtime && intake_hooks.hadrtime(h.from)) return 0;
  return 1;
}

void generate_ack(const char* from, const char* to, const char* subject) {
  t_setfunc("generate_ack");
  if (!notice_allowed() || !intake_hooks.genmail) return;
  char header[120], text[160], now[time_text_size];
  formattime(nowutc(), style_date_time, now);
  std::snprintf(header, sizeof header, "SA %s < %s ACK:%.30s", from, m.boxcall, subject);
  std::snprintf(text, sizeof text, "%s @ %s acknowledged (%s)\n", to, m.boxaddress, now);
  intake_hooks.genmail(header, text);
}

void savemail() {
  t_setfunc("savemail");
  session_t* s = own();
  if (!s) return;
  mailheader_t& h = s->mail;
  probe(storing_step::begin);
  int routed = intake_hooks.weiterleiten ? intake_hooks.weiterleiten(s->sendmode ? 1 : 0, h.toboard) : 2;
  board_paths();
  std::FILE* f = create_mail_file();
  if (!f) {
    int e = errno;
    trace(trace_serious, "savemail", "fopen %s errno=%d %s", s->mailpath, e, std::strerror(e));
    if (s->sendmode == 0) discard_text();
    tell_not_stored(e);
    return;
  }
  pending_file pending(s->mailpath);
  s_fsetopt(f, close_delete_on_kill);
  probe(storing_step::created);
  writeheader(f, 0);
  t_yield(y_slice);
  int ack = writetext(f);
  probe(storing_step::text);
  t_yield(y_slice);
  unsigned number = 0;
  int error = 0;
  if (h.size) {
    writelines();
    probe(storing_step::counts);
    mail_filter();
  }
  if (h.size) {
    if (routed == 0 && h.at[0]) add_unknown();
    number = index_mail(&error);
  }
  if (!number) {
    if (error)
      tell_not_stored(error);
    else if (s->sendmode == 0)
      putf(ms(text_not_stored));
    return;
  }
  pending.committed = true;
  // queueing may set a hold mark: then the flags are written again
  if (intake_hooks.add_fwdfile) {
    char flags[fl_named];
    std::memcpy(flags, h.flags, sizeof flags);
    long delay = intake_hooks.get_fdelay ? intake_hooks.get_fdelay(h.from) : 0;
    intake_hooks.add_fwdfile(s->call, static_cast<int>(delay / 60));
    if (std::memcmp(flags, h.flags, sizeof flags) != 0) writemailflags();
  }
  if (s->sendmode == 0) tell_stored(number);
  probe(storing_step::told);
  if (!s->personal) {
    int i = findboard(s->boardfull);
    if (i >= 0) tree[i].lastmail = nowutc();
  }
  if (s->personal && intake_hooks.inc_mailsto) intake_hooks.inc_mailsto(s->board);
  if (intake_hooks.inc_mailsfrom) intake_hooks.inc_mailsfrom(h.from);
  s->storecount++;
  if (routed == 2) {
    if (s->personal) notify_addressee(number);
    if (ack) generate_ack(h.from, h.to, h.subject);
  }
  if (intake_hooks.scan_wp) intake_hooks.scan_wp();
  if (routed == 2) {
    if (std::strcmp(h.to, "T") == 0 && m.tellmode == 2 && intake_hooks.tellresp) intake_hooks.tellresp();
    if (std::strcmp(h.to, "PING") == 0 && intake_hooks.pingresp) intake_hooks.pingresp();
  }
}
