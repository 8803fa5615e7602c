// REPLY, COMMENT and FOLLOWUP: the reply subject and the SEND line of the
// reply to the current mail (mbreply).
#include "store/reply.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "store/header.h"
#include "store/intake.h"
#include "store/mailfile.h"
#include "store/reading.h"
#include "store/store_int.h"
#include "util/strings.h"

namespace {

constexpr int sendline_max = 140;        // SEND line of a reply
constexpr int reply_subject_max = 78;
constexpr int re_count_max = 999;

int upper(int c) { return std::toupper(static_cast<unsigned char>(c)); }

}  // namespace

void reply_subject(const char* old, const char* from, int comment, char* out, std::size_t size) {
  if (upper(old[0]) == 'R' && upper(old[1]) == 'E') {
    if (old[2] == ':') {
      std::snprintf(out, size, "Re^2:%s", old + 3);
      return;
    }
    if (old[2] == '^' && std::isdigit(static_cast<unsigned char>(old[3]))) {
      char* end = nullptr;
      long n = std::strtol(old + 3, &end, 10);
      if (n >= 1 && n <= re_count_max) {
        std::snprintf(out, size, "Re^%ld%s", n + 1, end);
        return;
      }
    }
  }
  if (comment)
    std::snprintf(out, size, "Re: %s %s", from, old);
  else
    std::snprintf(out, size, "Re: %s", old);
}

// mbreply:
// 1. The current mail's header and subject are read ("?" in the subject
//    becomes a blank); hold, prop and rep start as "!".
// 2. The SEND line: REPLY to the sender with the user lifetime, COMMENT
//    and FOLLOWUP to the mail's board and address with its lifetime; the
//    subject is added, so that the sender types only the text.
// 3. After the reply the mail context is restored; a personal mail to the
//    replier gets its rep flag "1" when the reply was taken.
void mbreply(int comment) {
  t_setfunc("mbreply");
  session_t* s = own();
  mail_context saved;
  save_context(saved);
  std::FILE* f = open_mail_for_user("srt");
  if (!f) return;
  char line[mail_line_size];
  mailfile_line(f, line, sizeof line);
  mailfile_line(f, line, sizeof line);
  char old[subject_max + 1] = "";
  if (mailfile_line(f, line, subject_max + 1) >= 0) copy_cut(old, sizeof old, line);
  s_fclose(f);
  rtrim(old);
  replacechar(old, '?', ' ');
  mailheader_t& h = s->mail;
  char me[call_size];
  store_int::own_call(me);
  bool personal_to_me = h.flags[fl_type] == 'P' && std::strcmp(h.to, me) == 0;
  h.flags[fl_hold] = h.flags[fl_prop] = h.flags[fl_rep] = '!';
  char sendline[sendline_max + 1], subject[subject_max + 16];
  reply_subject(old, h.from, comment, subject, sizeof subject);
  if (!comment) {
    h.flags[fl_type] = 'P';
    std::snprintf(sendline, sizeof sendline, "%s #%3.3u", h.from, m.userlife % 1000);
  } else {
    h.flags[fl_type] = '?';
    int life = h.ltrequest ? h.ltrequest : s->lifetime;
    if (h.at[0])
      std::snprintf(sendline, sizeof sendline, "%s @ %s #%3.3d", h.to, h.at, life < 0 ? 0 : life % 1000);
    else
      std::snprintf(sendline, sizeof sendline, "%s #%3.3d", h.to, life < 0 ? 0 : life % 1000);
  }
  std::size_t n = std::strlen(sendline);
  std::snprintf(sendline + n, sizeof sendline - n, " %.*s", reply_subject_max, subject);
  putf(ms(text_subject));
  putf("%.*s\n", reply_subject_max, subject);
  int job = s->job;
  s->job = job_send;
  int taken = mbsend(sendline, 0);
  s->job = job;
  restore_context(saved);
  if (taken && personal_to_me) {
    s->mail.flags[fl_rep] = '1';
    writemailflags();
  }
}
