// The session's view of the partner queues (see fwdqueue_int.h): the
// collection of a block with its checks (tx_proposal steps), the text of
// one mail, the settling of a block (erase_forwarded) and the outcome of an
// answer for a mail (fwdproc_reply).
#include "forward/fwdqueue_int.h"
#include <cstdio>
#include <cstring>
#include "config/parameters.h"
#include "forward/bid.h"
#include "forward/fwd_int.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsession.h"
#include "forward/queues.h"
#include "forward/routing.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/erase.h"
#include "store/header.h"
#include "store/mailfile.h"
#include "util/callsign.h"
#include "util/strings.h"

namespace {

constexpr std::size_t entry_buffer = 5 * (queue_line_max + 1);
constexpr long special_size = 80;   // an erase or home-box line counts as 80 bytes
constexpr unsigned mailbox_lock_retry_ms = 7000;

bool special(const fwd_entry& e) { return e.kind == 'm'; }

// The queue entry of a mail goes; in a user forward session the entry is a
// mail of the user's own mailbox, which has no queue entry.
void unqueue(const fwd_entry& e) {
  if (current_session->sendmode != 2) delfwdlistentry(e.path.c_str());
}

// An entry that cannot go: out of the queue, or, in a user forward session,
// the mail erased (reason 'F') so that it is not offered again.
void drop_entry(const fwd_entry& e) {
  unqueue(e);
  if (current_session->sendmode == 2 && setfullpath(e.path.c_str()) && markerased(erase_forwarded, 0))
    trace(trace_report, "fwd_collect", "fwd erased: %s", e.path.c_str());
}

// The entry's mail fields from the session's mail.
void take_fields(fwd_entry& e) {
  const mailheader_t& h = current_session->mail;
  e.type = h.flags[fl_type] > ' ' && h.flags[fl_type] != '?' ? h.flags[fl_type] : 'B';
  copy_cut(e.from, sizeof e.from, h.from);
  copy_cut(e.at, sizeof e.at, h.at);
  copy_cut(e.to, sizeof e.to, h.to);
  copy_cut(e.bid, sizeof e.bid, h.bid);
  e.size = h.size;
  e.lifetime = h.ltrequest;
}

// Loads the mail of an entry into the session: 1, or 0 with the reason
// logged (the caller deletes the entry).
int load_entry(fwd_entry& e) {
  if (special(e)) {
    mbsend_parse(e.path.c_str(), parse_send);
    take_fields(e);
    e.type = 'B';
    e.size = special_size;
    return 1;
  }
  const char* why = nullptr;
  bool allowed = true;   // the send-time check for this partner logs its own reasons
  std::FILE* f = nullptr;
  char board[16];
  if (e.path.size() < 9) {
    why = "trash";
  } else if (!setfullpath(e.path.c_str())) {
    why = "dir";
  } else if (!(f = s_fopen(current_session->mailpath, "lrb"))) {
    why = "mailfile not existing";
  } else {
    allowed = fwd_scanheader(f, *fpara());   // closes the file
    // the proposal's fields and size from the header
    if (allowed && !scanheader()) why = "mailfile not existing";
  }
  if (why || !allowed) {
    board_aus_path(e.path.c_str(), board);
    if (why) trace(trace_report, "fwd_collect", "%s: %s", why, e.path.c_str());
    trace(trace_report, "fwd_collect", "fwd del: %s", e.path.c_str());
    drop_entry(e);
    return 0;
  }
  if (!current_session->mail.bid[0]) {
    copy_cut(current_session->mail.bid, sizeof current_session->mail.bid, newbid());
    trace(trace_log, "fwd_collect", "gen newbid $%s %s>%s", current_session->mail.bid, current_session->mail.from,
          current_session->mail.to);
  }
  take_fields(e);
  return 1;
}

// The binary part at the file's position: its header line as stored (with
// the CRC), then the bytes as they are.
void binary_part(std::FILE* f, std::string& body, std::size_t& raw) {
  char head[binary_block + 1] = {};
  std::size_t got = std::fread(head, 1, binary_block, f);
  head[got] = 0;
  head[std::strcspn(head, "\r\n")] = 0;
  if (std::strncmp(head, "#BIN#", 5) != 0) trace(trace_serious, "tx_mails", "not at binstart");
  body += head;
  body += "\r\n";
  raw = body.size();
  char buffer[4096];
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) body.append(buffer, got);
}

}  // namespace

// fwdproc_reply: the outcome of the partner's answer for the session's mail.
void fwdproc_reply(char code) {
  session_t* s = current_session;
  mailheader_t& h = s->mail;
  char type = h.flags[fl_type];
  bool to_box = addrkind(h.at) == 1;   // a mail for a mailbox: it lives there now
  if (code == '+') {
    if (to_box || s->sendmode == 2)
      markerased(erase_forwarded, 0);
    else
      markfwd();
    return;
  }
  if (code == 'R') {
    h.flags[fl_hold] = 'R';
    add_hold("rejected", 1);
    if (type == 'P' || type == 'A') writemailflags();
    return;
  }
  if (type == 'P' || type == 'A') {
    if (h.flags[fl_prop] == '!' && s->sendmode != 2 && callvalid(h.to)) {
      h.flags[fl_hold] = 'N';
      add_hold("already rcvd", 0);
      writemailflags();
    } else {
      markerased(erase_forwarded, 0);
    }
  } else if (to_box) {
    markerased(erase_forwarded, 0);
  }
  markfwd();
}

bool fwd_due() {
  session_t* s = current_session;
  return !fwd_busy(s->call) && chkforward(s->call);
}

bool fwd_collect(fwd_block& block, int max) {
  t_setfunc("fwd_collect");
  session_t* s = current_session;
  block.clear();
  if (!fwd_due()) return false;
  // a deleted entry repeats the collection; each round deletes one entry at least
  for (bool again = true; again;) {
    again = false;
    block.clear();
    auto take = [&](char kind) {
      char buffer[entry_buffer];
      int n = getfwdlistentry(s->call, kind, max - static_cast<int>(block.entries.size()), buffer, sizeof buffer);
      const char* p = buffer;
      for (int i = 0; i < n; i++, p += std::strlen(p) + 1) {
        fwd_entry e;
        e.path = p;
        e.kind = kind == 'm' ? 'm' : 'u';
        if (load_entry(e))
          block.entries.push_back(e);
        else
          again = true;
      }
    };
    int want = max;
    if (s->sendmode == 1) {
      take('u');
      if (static_cast<int>(block.entries.size()) < want && isforwardtime(s->call, fwdkind_bulletin)) take('i');
      if (static_cast<int>(block.entries.size()) < want && partner_has('D') && isforwardtime(s->call, fwdkind_erase))
        take('m');
    } else {
      take('x');
    }
  }
  return !block.entries.empty();
}

bool fwd_mailtext(fwd_entry& e, std::string& title, std::string& body, std::size_t& raw) {
  t_setfunc("fwd_mailtext");
  raw = std::string::npos;
  if (special(e)) {
    mbsend_parse(e.path.c_str(), parse_send);   // the session's mail may be another of the block
    title = current_session->mail.subject;
    body = "\r\n***sysfile\r\n\r\n";
    return true;
  }
  if (!setfullpath(e.path.c_str()) || !scanheader()) {
    trace(trace_report, "tx_mails", "open mailfile error");
    return false;
  }
  session_t* s = current_session;
  // a mail for a mailbox lives in one place: two sessions never send it at
  // once (waits while another holds it; a full lock table does not stop it)
  if (addrkind(s->mail.at) == 1 && !e.locked)
    while (!(e.locked = s_lock(s->mailpath)) && s_islocked(s->mailpath)) t_delay(mailbox_lock_retry_ms);
  FILE* f = s_fopen(s->mailpath, "srb");
  if (!f) {
    trace(trace_report, "tx_mails", "open mailfile error");
    return false;
  }
  char line[header_line_max + 1];
  long header = mailfile_line(f, line, sizeof line);
  char fwdline[header_line_max + 1];
  long fwd = mailfile_line(f, fwdline, sizeof fwdline);
  long readl = mailfile_line(f, line, sizeof line);
  long subj = mailfile_line(f, line, sizeof line);
  if (header < 0 || fwd < 0 || readl < 0 || subj < 0 || fwdline[0] == '*') {
    s_fclose(f);
    return false;
  }
  rtrim(line);
  title = line;
  long limit = s->mail.binoffset > 0 ? s->mail.binoffset : -1;
  long at = header + fwd + readl + subj;
  body.clear();
  int c;
  while ((limit < 0 || at < limit) && (c = std::fgetc(f)) != EOF) {
    at++;
    if (c == '\r') continue;
    if (c == '\n') body += '\r';
    body += static_cast<char>(c);
  }
  if (limit > 0 && at == limit) binary_part(f, body, raw);
  s_fclose(f);
  if (s->mail.flags[fl_type] != 'B' && s->mail.flags[fl_prop] < '~') {
    s->mail.flags[fl_prop]++;
    writemailflags();
  }
  return true;
}

void fwd_settle(fwd_block& block) {
  t_setfunc("erase_forwarded");
  for (fwd_entry& e : block.entries) {
    if (!e.answer) continue;
    if (special(e)) {
      delfwdlistentry(e.path.c_str());
      continue;
    }
    if (!setfullpath(e.path.c_str()) || !scanheader()) {
      trace(trace_report, "erase_forwarded", "open mailfile error");
      break;
    }
    if (e.locked) s_unlock(current_session->mailpath);
    e.locked = false;
    switch (e.answer) {
      case '-':
      case 'N':
        unqueue(e);
        fwdproc_reply('-');
        break;
      case '=':
      case 'L':
        t_delay(31000);
        break;
      case 'E':
      case 'R':
        unqueue(e);
        fwdproc_reply('R');
        break;
      default:
        unqueue(e);
        fwdproc_reply('+');
        break;
    }
  }
  block.clear();
}
