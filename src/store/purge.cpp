// Purge: the expiry rule (purge_verdict), purgeboard with the expiry notices
// and oldumail.vrn, the purge task mbpurge and the PURGE command.
//
// Invariants (a purge killed at any step loses and doubles nothing):
// 1. A board is purged under its named lock, so no mail is appended to its
//    index meanwhile.
// 2. The kept records go to list.$$$, which replaces list.vrn whole
//    (store/rewrite); readers see the old or the new index.
// 3. Copying the index, blanking the check-list entries and putting the new
//    index in place run without waiting for other tasks, so no change that
//    another task writes into a record in place is lost.
// 4. Mail files are deleted only after the new index is in place: a kill
//    before leaves every mail indexed, one after leaves at most purged
//    files without a record, which the next rebuild of the index takes in
//    again and the next purge removes.
#include "store/purge.h"

#include <strings.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include "config/cron.h"
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/rebuild.h"
#include "store/reorg.h"
#include "store/rewrite.h"
#include "store/store_int.h"
#include "store/storing.h"
#include "store/userview.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr std::time_t held_max_age = 2529000;   // held personal mails go after this
constexpr unsigned lock_wait_ms = 1026;
constexpr unsigned expired_warning = 10000;
constexpr int notice_subject = 30, log_subject = 22;
constexpr std::size_t copy_block = 64;          // records read at a time

// A record to be purged.
struct purged_mail {
  char name[mailname_len + 1];
  bool bulletin;
};

void name_of(const index_record& r, char* out) {
  std::memcpy(out, r.name, mailname_len);
  out[mailname_len] = 0;
}

// A record purge may act on: "~" at 23 and "-" at 77 as every reader
// checks, and also a file name of letters and digits (it names the file to
// delete) and a lifetime of digits and blanks (a damaged one must not
// count as expired).
bool well_formed(const index_record& r) {
  if (r.tilde != '~' || r.dash != '-') return false;
  for (char c : r.name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  for (char c : r.lifetime)
    if (c != ' ' && !std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The notice to the sender of an expired personal mail that its addressee
// never read (session's mail filled from the record, t its time).
void write_notice(std::FILE* notices, std::time_t t) {
  const mailheader_t& h = own()->mail;
  char text[index_record_size];
  std::snprintf(text, sizeof text, "%-6s > %-6s @%-6s %.*s", h.from, h.to, h.at, log_subject, h.subject);
  tracefile("oldumail.vrn", text);
  char arrival[time_text_size];
  formattime(t, style_date_time, arrival);
  std::fprintf(notices, "\nSP %s < %s\nNot read: %.*s\n", h.from, m.boxcall, notice_subject, h.subject);
  std::fprintf(notices, "Your mail to %s @ %s received %s\nhas expired unread.\nnnnn\n", h.to,
               h.at[0] ? h.at : m.boxcall, arrival);
}

// Pass 1 over the index: every record well-formed; true when one is to be
// purged. corrupt: a bad record was met.
bool scan_index(std::FILE* f, std::time_t now, purge_counts& c, bool& corrupt) {
  index_record block[copy_block];
  bool any = false;
  corrupt = false;
  unsigned total = 0;
  while (std::size_t n = std::fread(block, index_record_size, copy_block, f)) {
    for (std::size_t i = 0; i < n; i++) {
      if (!well_formed(block[i])) {
        corrupt = true;
        return false;
      }
      total++;
      any = any || purge_verdict(block[i], now) != 0;
    }
    store_int::background_yield();
  }
  c.total += total;
  return any;
}

// Pass 2: the kept records into out, the purged ones counted and collected,
// the notices written. No wait inside (invariant 3).
bool copy_kept(std::FILE* f, std::FILE* out, std::time_t now, purge_counts& c, std::FILE* notices,
               std::vector<purged_mail>& purged) {
  session_t* s = own();
  int personal = s->personal;
  index_record block[copy_block];
  while (std::size_t n = std::fread(block, index_record_size, copy_block, f)) {
    for (std::size_t i = 0; i < n; i++) {
      const index_record& r = block[i];
      int verdict = purge_verdict(r, now);
      if (!verdict) {
        if (std::fwrite(&r, index_record_size, 1, out) != 1) return false;
        rewrite_progress();
        continue;
      }
      (verdict == 1 ? c.expired : c.erased)++;
      purged_mail p;
      name_of(r, p.name);
      p.bulletin = r.bar == '|' ? r.flags[fl_type] == 'B' : !personal;
      purged.push_back(p);
      if (notices && verdict == 1 && personal && r.board[7] != 'R') {
        std::time_t t = rec2head(r);
        s->personal = personal;
        if (notice_allowed()) write_notice(notices, t);
      }
    }
  }
  return !std::ferror(f);
}

}  // namespace

int purge_verdict(const index_record& r, std::time_t now) {
  char name[mailname_len + 1];
  name_of(r, name);
  std::time_t t = f2time(name);
  int lifetime = 0;
  for (char c : r.lifetime)
    if (c >= '0' && c <= '9') lifetime = lifetime * 10 + (c - '0');
  long left = lifetime == lifetime_forever ? lifetime : lifetime - static_cast<long>((now - t) / seconds_per_day);
  if (left <= 0) return 1;
  if (r.mark != '>' && !(r.mark == 'X' && m.remerase == 3)) return 2;
  if (r.bar == '|' && r.flags[fl_type] != 'B' && r.flags[fl_hold] != '!' && now - t > held_max_age)
    return 1;
  return 0;
}

int purgeboard(const char* name, purge_counts& c, std::FILE* notices) {
  t_setfunc("purgeboard");
  session_t* s = own();
  if (!s || !lookupboard(name, 1)) return 0;
  if (s->personal) {
    user_view owner;
    if (load_user_view(s->board, owner) && owner.nopurge) return 2;
  }
  char lock[sizeof s->board];
  std::memcpy(lock, s->board, sizeof lock);
  if (!s_lock(lock)) return 0;
  board_paths();
  char dir[mailpath_size], leaf[sizeof s->board];
  std::memcpy(dir, s->boarddir, sizeof dir);
  std::memcpy(leaf, s->board, sizeof leaf);
  rewrite_recover(s->listpath);
  std::time_t now = nowutc();
  std::vector<purged_mail> purged;
  if (std::FILE* f = s_fopen(s->listpath, "srb")) {
    bool corrupt = false;
    bool any = scan_index(f, now, c, corrupt);
    if (corrupt) {
      s_fclose(f);
      trace(trace_serious, "purgeboard", "corrupt %s", s->listpath);
      s_unlink(s->listpath);
      c.corrupt++;
    } else if (!any) {
      s_fclose(f);
    } else if (std::FILE* out = rewrite_open(s->listpath)) {
      std::rewind(f);
      bool ok = copy_kept(f, out, now, c, notices, purged);
      s_fclose(f);
      for (const purged_mail& p : purged)
        if (p.bulletin) check_blank(p.name, leaf);
      if (!ok || rewrite_commit(out, s->listpath) != 0) {
        if (!ok) rewrite_abort(out, s->listpath);
        purged.clear();
      }
    } else {
      s_fclose(f);
    }
  }
  for (const purged_mail& p : purged) {
    char path[mailpath_size];
    store_int::lower_path(path, sizeof path, dir, p.name);
    s_unlink(path);
    store_int::background_yield();
  }
  s_unlock(lock);
  return rmemptydir(dir);
}

void mbpurge(char*) {
  t_setfunc("mbpurge");
  session_t* s = own();
  if (!s || (m.nopurge & 1)) return;
  s->sysop = 1;
  std::FILE* notices = nullptr;
  char notice_file[mailpath_size] = "";
  if (m.oldumail) {
    std::snprintf(notice_file, sizeof notice_file, "temp/%s.imp", newmailname(0));
    lower_case(notice_file);
    notices = s_fopen(notice_file, "sw");
    if (!notices) {
      int e = errno;
      trace(trace_serious, "mbpurge", "fopen %s errno=%d %s", notice_file, e, std::strerror(e));
    }
  }
  while (!s_lock("purgereorg"))
    if (!t_delay(lock_wait_ms)) return;
  std::clock_t cpu = std::clock();
  unsigned corrupt = 0;
  if (!(m.nopurge & 4)) {
    t_setcmd("Purge B");
    trace(trace_log, "mbpurge", "bulletins");
    purge_counts c;
    bool warned = false;
    for (int i = 0; i < treelen; i++) {
      char board[boardname_max + 1];
      copy_cut(board, sizeof board, tree[i].name);
      if (purgeboard(board, c, notices) == 1) i--;
      if (c.expired > expired_warning && !warned) {
        trace(trace_serious, "mbpurge", "%u lt aborting", c.expired);
        warned = true;
      }
      store_int::background_yield();
    }
    trace(trace_log, "mbpurge", "%u era, %u lt, %u all", c.erased, c.expired, c.total);
    corrupt += c.corrupt;
  }
  if (!(m.nopurge & 8)) {
    t_setcmd("Purge U");
    trace(trace_log, "mbpurge", "users");
    std::vector<dir_name> users = dirsort(m.userpath, 1);
    if (users.size() > static_cast<std::size_t>(usermails_max)) {
      trace(trace_serious, "mbpurge", "too many usermails");
      users.resize(usermails_max);
    }
    purge_counts c;
    for (std::size_t i = users.size(); i-- > 0;) {
      purgeboard(users[i].name, c, notices);
      store_int::background_yield();
    }
    trace(trace_log, "mbpurge", "%u era, %u lt, %u all", c.erased, c.expired, c.total);
    corrupt += c.corrupt;
  }
  t_setcmd("Purge C");
  purgecheck();
  char seconds[24];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
  trace(trace_log, "mbpurge", "ready, %s sec cputime", seconds);
  s_unlock("purgereorg");
  if (notices) {
    std::fputs("\nimpdel\n", notices);
    s_fclose(notices);
    cron_startjob(job_import, notice_file);
  }
  bool bids = store_hooks.bid_reorg_wanted && store_hooks.bid_reorg_wanted();
  if (corrupt || bids) start_reorg("");
}

int start_purge(const char*) { return t_start(tf_session | tf_background, 0, mbpurge, "Purge"); }

void purge_cmd(char* argument) {
  t_setfunc("purge_cmd");
  session_t* s = own();
  char target[boardname_max + 1] = "";
  if (s->sysop) getword(argument, target, boardname_max);
  if ((m.nopurge & 1) || own_user_view().nopurge) {
    putf("Purge disabled.\n");
    return;
  }
  if (s_islocked("purgereorg") || s_islocked("sendlock")) {
    putf("PURGE/REORG semaphore set. Retry later!\n");
    return;
  }
  if (!strcasecmp(target, "A")) {
    start_purge("");
    putf("PURGE (whole file system) started.\n");
    return;
  }
  if (!target[0]) store_int::own_call(target);
  upper_case(target);
  if (!lookupboard(target, 1)) {
    putf(ms(text_board_not_found), target);
    return;
  }
  bool board = !s->personal;
  purge_counts c;
  purgeboard(target, c, nullptr);
  if (board) putf(ms(text_board_purged));
  putf(ms(text_purge_counts), c.total, c.erased, c.expired);
  if (board) t_start(tf_session | tf_background, 0, [](char*) { purgecheck(); }, "P_Check");
}
