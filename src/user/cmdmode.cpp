// The command loop and the command interpreter: the table of the 91 user
// commands (its order decides abbreviations), the refusal lists of status bit
// 8, remote TELL requests, the conversation's "!" escape and missing password
// proof, the dispatch to the parts that carry commands out, option words and
// the quota check. A command whose part is not built yet answers
// not_available.
#include "user/cmdmode.h"
#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include "config/help.h"
#include "config/messages.h"
#include "forward/bid.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/change.h"
#include "store/checklist.h"
#include "store/erase.h"
#include "store/header.h"
#include "store/intake.h"
#include "store/listing.h"
#include "store/purge.h"
#include "store/reading.h"
#include "user/conversation.h"
#include "user/convqueue.h"
#include "user/infocmd.h"
#include "user/login.h"
#include "user/password.h"
#include "user/settings.h"
#include "user/tell.h"
#include "user/userdb.h"
#include "user/userhooks.h"
#include "util/callsign.h"
#include "util/macros.h"
#include "util/strings.h"

namespace {

constexpr int cd_name_max = 18;         // characters of a CD argument
constexpr int word_max = 20;            // characters of a command word looked at
constexpr int sleep_max = 3600;         // seconds of SLEEP

// command flags
constexpr unsigned c_status8 = 1;       // refused with status bit 8
// It counts only while the session's job is job_tell, so the same command typed at the prompt is
// not held back by it.
constexpr unsigned c_tell = 2;          // refused in a remote TELL request
constexpr unsigned c_conv = 4;          // refused in the conversation's "!" escape
// A sysop session passes without the proof, see permitted.
constexpr unsigned c_pw = 8;            // needs a proved password when userpw > 1
constexpr unsigned c_noline = 16;       // no line end before the command
// cmdmode looks at it only after c_noline was found clear, so setting both flags is the same as
// c_noline alone.
constexpr unsigned c_nolf = 32;         // no extra line feeds before the command

using handler = void (*)(char* argument, int command);

// One row of the command table. The key repeats the row's position so that the build can check it;
// one handler may serve several rows and tells them apart by the key it gets as its second
// argument.
struct command_t {
  int key;              // k_ number of the command (its place in the table + 1)
  const char* name;
  unsigned flags;
  handler run;          // null: not available yet
};

user_t* user() { return session_user(current_session); }

// ---- small commands -----------------------------------------------------------

// Reloads the user record and stores newmark (QUIT, EXIT, LOGOUT, QT).
void store_newmark(std::time_t newmark, bool quit) {
  // The record is loaded again before two fields change, so the save writes the stored values of
  // the other fields and not the session's older copy. When the load fails nothing is saved and
  // the old mark stays.
  session_t* s = own();
  user_t* u = user();
  if (!loaduser(s->call, u, 0)) return;
  u->newmark = static_cast<uint32_t>(newmark);
  if (quit) u->lastquit = static_cast<uint32_t>(wallclock());
  saveuser(u);
}

// Numbering starts at 1 because findkey's 0 means that no command matched. A new command needs its
// key here and its row in the table at the same place, and command_count must grow with them.
enum : int { k_alter = 1, k_dir, k_list, k_send, k_sa, k_sb, k_sp, k_read, k_talk, k_write, k_wall,
             k_erase, k_forward, k_transfer, k_reply, k_help, k_question, k_header, k_kopf,
             k_check, k_cd, k_quit, k_qt, k_bye, k_msg, k_mybbs, k_next, k_nh, k_users, k_time,
             k_date, k_aktuell, k_path, k_convers, k_chat, k_unerase, k_setlifetime, k_lt,
             k_status, k_log, k_info, k_version, k_bidlist, k_ps, k_semaphores, k_mem, k_pw,
             k_sysop, k_priv, k_whoami, k_quota, k_purge, k_parameter, k_find, k_bintx, k_binrx,
             k_ok, k_gp, k_crontab, k_convat, k_reject, k_convert, k_name, k_exit, k_fwd,
             k_finger, k_slog, k_erlog, k_unknown, k_sleep, k_sf, k_man, k_comment, k_followup,
             k_logout, k_pwlog, k_cp, k_sfhold, k_md2, k_md5, k_rlog, k_vuvudivi, k_fs,
             k_fileserver, k_checkcount, k_runutils, k_tell, k_ping, k_unread, k_impdel,
             k_cmdlist };

// The ways out differ in the mark they store: QUIT, EXIT and LOGOUT store newsince, BYE leaves the
// record untouched, and QT stores the present time without setting quit, so cmdloop carries on.
void cmd_quit(char*, int command) {
  session_t* s = own();
  switch (command) {
    case k_quit: s->quit = 2; store_newmark(s->newsince, true); break;
    case k_exit:
    case k_logout: s->quit = 1; store_newmark(s->newsince, true); break;
    case k_bye: s->quit = 1; break;
    default: store_newmark(wallclock(), false); break;   // QT: the session goes on
  }
}

void cmd_send(char* argument, int command) {
  session_t* s = own();
  s->job = job_send;
  if (!*argument) {
    putf(ms(text_send_syntax));
    return;
  }
  // SA, SB and SP fix the type letter before mbsend reads the argument; plain SEND enters '?'
  // instead, so no letter of an earlier mail remains.
  s->mail.flags[fl_type] = command == k_sa ? 'A' : command == k_sb ? 'B' : command == k_sp ? 'P' : '?';
  mbsend(argument, 1);
}

// The commands of the message store: listing, reading and the mail-range walk.
void cmd_mail(char* argument, int command) {
  // UNREAD has no case of its own and runs through default. A further key routed here without a
  // case would therefore mark mails as unread.
  session_t* s = own();
  switch (command) {
    case k_dir: mbdir(argument); break;
    case k_list: mblist(argument); break;
    case k_read: s->job = job_read; mbread(argument, 0); break;
    case k_header:
    case k_kopf: mbread(argument, 1); break;
    case k_next: mbnext(argument); break;
    case k_erase: mbchange(argument, op_erase, 1); break;
    case k_unerase: mbchange(argument, op_unerase, 1); break;
    case k_forward: mbchange(argument, op_readdress, 1); break;
    case k_setlifetime:
    case k_lt: mbchange(argument, op_lifetime, 1); break;
    case k_reply: mbchange(argument, op_reply, 1); break;
    case k_comment:
    case k_followup: mbchange(argument, op_comment, 1); break;
    case k_transfer:
    case k_cp: mbchange(argument, op_transfer, 1); break;
    case k_check: own()->optkind = lo_check; mbcheck(argument); break;
    case k_checkcount: checkcount(argument); break;
    case k_purge: purge_cmd(argument); break;
    default: mbchange(argument, op_unread, 1); break;
  }
}

void cmd_wall(char* argument, int) {
  if (!*argument)
    putf(ms(text_wall_syntax));
  else
    mbtalk(own()->call, "ALL", argument);
}

void cmd_help(char* argument, int) { dohelp(argument); }

// CD <board>: the current board; a short name without "/" is completed from
// the board table (the board whose last component is it, else the first whose
// last component begins with it).
void cmd_cd(char* argument, int) {
  session_t* s = own();
  char name[cd_name_max + 1];
  getword(argument, name, cd_name_max);
  // Without an argument the user's own call is looked up, which leads to his own mailbox.
  if (!name[0]) copy_cut(name, sizeof name, s->call);
  upper_case(name);
  std::size_t n = std::strlen(name);
  // Callsigns, names with a slash and single letters go to lookupboard as typed; the rest is first
  // completed from the table.
  if (n > 1 && !std::strchr(name, '/') && !callvalid(name)) {
    const char* begins = nullptr;
    const char* equal = nullptr;
    // The search goes on after a mere prefix match, since an exact one may follow. With A/TEST1
    // before B/TEST, the word TEST first notes A/TEST1, then finds B/TEST equal and takes that.
    for (int i = 0; i < treelen && !equal; i++) {
      const char* leaf = tree[i].name + tree[i].leaf;
      if (!strcasecmp(leaf, name)) equal = tree[i].name;
      else if (!begins && !strncasecmp(leaf, name, n)) begins = tree[i].name;
    }
    if (equal || begins) copy_cut(name, sizeof name, equal ? equal : begins);
  }
  // a failed lookup leaves the current board as it was
  char board[sizeof s->board], full[sizeof s->boardfull], dir[sizeof s->boarddir];
  // lookupboard puts its result into these session fields, so they are saved before the call and
  // put back when it returns 0. On success the new values simply stay.
  std::memcpy(board, s->board, sizeof board);
  std::memcpy(full, s->boardfull, sizeof full);
  std::memcpy(dir, s->boarddir, sizeof dir);
  int personal = s->personal, lifetime = s->lifetime, minlifetime = s->minlifetime;
  if (lookupboard(name, 1)) return;
  std::memcpy(s->board, board, sizeof board);
  std::memcpy(s->boardfull, full, sizeof full);
  std::memcpy(s->boarddir, dir, sizeof dir);
  s->personal = personal;
  s->lifetime = lifetime;
  s->minlifetime = minlifetime;
  putf(ms(text_no_board_or_dir), name);
}

void cmd_runutils(char* argument, int) {
  // Parts of the program above this one are reached through user_hooks; an unset pointer must be
  // tested before the call and is answered with not_available.
  if (user_hooks.runutil_list) user_hooks.runutil_list(argument);
  else putf("%s", not_available);
}

// TALK, WRITE, MSG, CONVERS, CHAT (the word is the table's, for the reports).
void cmd_convers(char* argument, int command);

// VUVUDIVI, FS, FILESERVER: one file-server command, or without one the
// file-server mode (unless the file server is off).
void cmd_fs(char* argument, int) {
  if (!user_hooks.fileserver) {
    putf("%s", not_available);
    return;
  }
  char line[cmd_text_max + 1];
  // A command is passed on as it is. Without one the word cmdmode is passed, except when fspath
  // begins with o or O, where the empty argument goes through. So "FS DIR" hands over DIR and a
  // bare "FS" normally hands over cmdmode.
  std::snprintf(line, sizeof line, "%s", *argument || m.fspath[0] == 'o' || m.fspath[0] == 'O' ? argument : "cmdmode");
  user_hooks.fileserver(line);
}

void cmd_alter(char* argument, int command) {
  switch (command) {
    case k_alter: alter_cmd(argument); break;
    case k_mybbs:
    case k_nh: mybbs_cmd(argument); break;
    case k_name: name_cmd(argument); break;
    default: quota_cmd(argument); break;
  }
}

// The form of the argument picks the report: none and "*" give the two list modes, a valid
// callsign one user, and other text a search. Options are read only for the search, so a leading
// option word also leads there.
void cmd_users(char* argument, int) {
  if (!*argument)
    showusers(1);
  else if (!std::strcmp(argument, "*"))
    showusers(2);
  else if (callvalid(argument))
    showuser(argument, 0);
  else {
    // This blanks the option words in place, so the search gets the same buffer with only its
    // pattern left.
    getoptions(argument);
    usersearch(argument);
  }
}

void cmd_bidlist(char* argument, int) {
  getoptions(argument);
  bidlist(argument);
}

void cmd_aktuell(char*, int) { news(1); }

// PATH (mode 1) and FIND (mode 2): the route and the known address of a mailbox.
void cmd_path(char* argument, int command) {
  getoptions(argument);
  if (user_hooks.showpath)
    user_hooks.showpath(argument, command == k_find ? 2 : 1);
  else
    putf("%s", not_available);
}

void cmd_log(char* argument, int) {
  getoptions(argument);
  if (user_hooks.putlogauszug)
    user_hooks.putlogauszug(argument);
  else
    putf("%s", not_available);
}

void cmd_ps(char* argument, int) {
  // The list kind has to be set before getoptions, which takes the user's stored default options
  // from it. cmdmode sets it to -1 for each command, and with that no defaults apply.
  own()->optkind = lo_ps;
  getoptions(argument);
  listprocess(own()->options);
}

void cmd_semaphores(char*, int) { list_semaphores(); }

void cmd_mem(char* argument, int) {
  getoptions(argument);
  memory_list(own()->options, own()->sysop != 0);
}

void cmd_auth(char* argument, int command) {
  session_t* s = own();
  switch (command) {
    case k_sysop:
      // Any argument starting with O, such as OFF, gives up sysop rights and the proof behind them
      // without a password exchange.
      if (std::toupper(static_cast<unsigned char>(argument[0])) == 'O') {
        s->sysop = s->sysopproof = 0;
        return;
      }
      sysopauth();
      break;
    case k_pw:
      // With userpw 3 the first PW of a session proves the user's own password. Once loginpw is
      // set, or with another userpw value, PW does the sysop proof like SYSOP.
      if (m.userpw == 3 && !s->loginpw) {
        user_t* u = user();
        // A first byte of 0 or 1 counts as no password to ask for: the user gets the pwonly text
        // and loginpw stays 0.
        if (static_cast<unsigned char>(u->password[0]) > 1) {
          if (!userchallenge(u)) {
            pwlog(s->call, s->via, "userpw failure");
            return;
          }
          // From here on permitted lets the c_pw commands through for this session.
          s->loginpw = 1;
        } else {
          showtext("pwonly");
        }
        return;
      }
      sysopauth();
      break;
    case k_priv: privauth(argument); break;
    case k_md2: mdsysopauth(2); break;
    default: mdsysopauth(5); break;
  }
}

// These words do nothing, but their table rows make them known commands: they are not reported as
// unknown and they reset the idle count.
void cmd_accept(char*, int) {}

void cmd_sleep(char* argument, int) {
  char* end = nullptr;
  long n = std::strtol(argument, &end, 10);
  // Refuses an empty argument (nothing converted), trailing text as in "10s", and negative
  // numbers. Zero is valid and returns at once.
  if (end == argument || *end || n < 0) {
    putf("Syntax: SLEEP <seconds>\n");
    return;
  }
  // Pending output has to leave before the wait, or the user would see it only afterwards.
  putflush();
  if (n > sleep_max) n = sleep_max;
  // The wait runs in steps of one second and sets the session's timeout anew after each, so a
  // sleep longer than usrtimeout does not run into it. A zero return from t_delay ends it early.
  for (long i = 0; i < n && t_delay(1000); i++) t_timeout(m.usrtimeout);
}

// F>: the caller runs his own mailbox; the session becomes a user forward session.
void cmd_fwd(char*, int) {
  session_t* s = own();
  if (!user_hooks.fwd_session) {
    putf("%s", not_available);
    return;
  }
  // The mode is set before the hook runs the forward session. When the hook returns, quit ends
  // cmdloop, so the caller does not come back to a prompt.
  s->sendmode = 2;
  user_hooks.fwd_session();
  s->quit = 1;
}

void cmd_sf(char* argument, int) {
  session_t* s = own();
  // Naming a partner is for sysops. Without an argument a user starts forwarding to his own call,
  // which needs a non-empty ufwd in his record.
  if (*argument && !s->sysop) {
    putf("Only sysops can start forward.\n");
    return;
  }
  if (!*argument && !user()->ufwd[0]) {
    putf("User-S&F not enabled.\n");
    return;
  }
  if (!user_hooks.fwd_start) {
    putf("%s", not_available);
    return;
  }
  char call[call_size];
  copy_cut(call, sizeof call, *argument ? argument : s->call);
  // Only the first word counts, in capitals: "ab1cd now" becomes AB1CD.
  cutat(call, ' ');
  upper_case(call);
  if (user_hooks.fwd_start(call) < 0) putf("Forward to %s not started.\n", call);
  else putf("Forward to %s started.\n", call);
}

void cmd_tell(char* argument, int) {
  if (!m.tellmode)
    putf(ms(text_not_enabled), "TELL");
  else
    send_tell(argument);
}

void cmd_ping(char* argument, int) { send_ping(argument); }

void cmd_impdel(char*, int) {
  session_t* s = own();
  // Works only while commands are read from a file, as in an import; the file then gets the
  // close_delete option. On a link the command does nothing.
  if (current_tcb->input_kind == io_file && s->infile) s_fsetopt(s->infile, close_delete);
}

void cmd_cmdlist(char*, int) {
  const char* const* names = command_list();
  for (int i = 0; i < command_count && !outbreak(); i++) putf("(%2d) %s\n", i + 1, names[i]);
}

void cmd_parameter(char* argument, int) { showconfig("init.vrn", argument); }

void cmd_file(char* argument, int command) {
  const char* file = "";
  switch (command) {
    case k_crontab: file = "crontab.vrn"; break;
    case k_convat: file = "convat.vrn"; break;
    case k_reject: file = "reject.vrn"; break;
    case k_convert: file = "convert.vrn"; break;
    case k_slog: file = "trace/syslog.vrn"; break;
    case k_erlog: file = "trace/eraselog.vrn"; break;
    case k_unknown: file = "trace/unknown.vrn"; break;
    case k_pwlog: file = "trace/pwlog.vrn"; break;
    case k_sfhold: file = "trace/sfhold.vrn"; break;
    default: file = "trace/rejlog.vrn"; break;
  }
  showconfig(file, argument);
}

// ---- the table ------------------------------------------------------------------

constexpr unsigned T = c_tell, C = c_conv, S8 = c_status8, P = c_pw, NL = c_noline, NF = c_nolf;

// Words with the same meaning, such as TRANSFER and CP or COMMENT and FOLLOWUP, have separate rows
// with their own flags. A change to one row's flags must be repeated in the other, or the refusal
// depends on the word typed.
constexpr command_t commands[] = {
    {k_alter, "ALTER", T, cmd_alter},
    {k_dir, "DIR", 0, cmd_mail},
    {k_list, "LIST", 0, cmd_mail},
    {k_send, "SEND", T, cmd_send},
    {k_sa, "SA", T | P, cmd_send},
    {k_sb, "SB", T, cmd_send},
    {k_sp, "SP", T, cmd_send},
    {k_read, "READ", NL, cmd_mail},
    {k_talk, "TALK", T | C, cmd_convers},
    {k_write, "WRITE", T | C, cmd_convers},
    {k_wall, "WALL", T | C | S8, cmd_wall},
    {k_erase, "ERASE", T | P, cmd_mail},
    {k_forward, "FORWARD", T, cmd_mail},
    {k_transfer, "TRANSFER", T | S8 | P, cmd_mail},
    {k_reply, "REPLY", T | P, cmd_mail},
    {k_help, "HELP", T, cmd_help},
    {k_question, "?", T, cmd_help},
    {k_header, "HEADER", 0, cmd_mail},
    {k_kopf, "KOPF", 0, cmd_mail},
    {k_check, "CHECK", 0, cmd_mail},
    {k_cd, "CD", 0, cmd_cd},
    {k_quit, "QUIT", T | C | NL, cmd_quit},
    {k_qt, "QT", T | C, cmd_quit},
    {k_bye, "BYE", T | C | NL, cmd_quit},
    {k_msg, "MSG", T | C, cmd_convers},
    {k_mybbs, "MYBBS", T, cmd_alter},
    {k_next, "NEXT", T, cmd_mail},
    {k_nh, "NH", T, cmd_alter},
    {k_users, "USERS", 0, cmd_users},
    {k_time, "TIME", 0, cmd_time},
    {k_date, "DATE", 0, cmd_time},
    {k_aktuell, "AKTUELL", 0, cmd_aktuell},
    {k_path, "PATH", 0, cmd_path},
    {k_convers, "CONVERS", T | C, cmd_convers},
    {k_chat, "CHAT", T | C, cmd_convers},
    {k_unerase, "UNERASE", T | P, cmd_mail},
    {k_setlifetime, "SETLIFETIME", T, cmd_mail},
    {k_lt, "LT", T, cmd_mail},
    {k_status, "STATUS", 0, cmd_status},
    {k_log, "LOG", 0, cmd_log},
    {k_info, "INFO", 0, cmd_info},
    {k_version, "VERSION", 0, cmd_version},
    {k_bidlist, "BIDLIST", 0, cmd_bidlist},
    {k_ps, "PS", 0, cmd_ps},
    {k_semaphores, "SEMAPHORES", 0, cmd_semaphores},
    {k_mem, "MEM", 0, cmd_mem},
    {k_pw, "PW", T | C | NF, cmd_auth},
    {k_sysop, "SYSOP", T | P | NF, cmd_auth},
    {k_priv, "PRIV", T | C | P, cmd_auth},
    {k_whoami, "WHOAMI", 0, cmd_whoami},
    {k_quota, "QUOTA", 0, cmd_alter},
    {k_purge, "PURGE", T | P, cmd_mail},
    {k_parameter, "PARAMETER", 0, cmd_parameter},
    {k_find, "FIND", 0, cmd_path},
    {k_bintx, "BIN-TX", 0, cmd_accept},
    {k_binrx, "BIN-RX", 0, cmd_accept},
    {k_ok, "#OK#", 0, cmd_accept},
    {k_gp, "<GP>:", 0, cmd_accept},
    {k_crontab, "CRONTAB", 0, cmd_file},
    {k_convat, "CONVAT", 0, cmd_file},
    {k_reject, "REJECT", 0, cmd_file},
    {k_convert, "CONVERT", 0, cmd_file},
    {k_name, "NAME", T, cmd_alter},
    {k_exit, "EXIT", T | C | NL, cmd_quit},
    {k_fwd, "F>", T, cmd_fwd},
    {k_finger, "FINGER", 0, cmd_users},
    {k_slog, "SLOG", 0, cmd_file},
    {k_erlog, "ERLOG", 0, cmd_file},
    {k_unknown, "UNKNOWN", 0, cmd_file},
    {k_sleep, "SLEEP", T, cmd_sleep},
    {k_sf, "SF", 0, cmd_sf},
    {k_man, "MAN", T, cmd_help},
    {k_comment, "COMMENT", T | P, cmd_mail},
    {k_followup, "FOLLOWUP", T | P, cmd_mail},
    {k_logout, "LOGOUT", T | C | NL, cmd_quit},
    {k_pwlog, "PWLOG", 0, cmd_file},
    {k_cp, "CP", T | S8 | P, cmd_mail},
    {k_sfhold, "SFHOLD", 0, cmd_file},
    {k_md2, "MD2", T | C, cmd_auth},
    {k_md5, "MD5", T | C, cmd_auth},
    {k_rlog, "RLOG", 0, cmd_file},
    {k_vuvudivi, "VUVUDIVI", T | C | S8, cmd_fs},
    {k_fs, "FS", T | C | S8, cmd_fs},
    {k_fileserver, "FILESERVER", T | C | S8, cmd_fs},
    {k_checkcount, "CHECKCOUNT", 0, cmd_mail},
    {k_runutils, "RUNUTILS", 0, cmd_runutils},
    {k_tell, "TELL", T, cmd_tell},
    {k_ping, "PING", 0, cmd_ping},
    {k_unread, "UNREAD", T, cmd_mail},
    {k_impdel, "IMPDEL", T, cmd_impdel},
    {k_cmdlist, "CMDLIST", 0, cmd_cmdlist},
};
// The size check finds a missing or surplus row, the order check below a misplaced one. Both are
// needed because cmdmode takes the row at key - 1 without comparing the key.
static_assert(std::size(commands) == command_count && k_cmdlist == command_count,
              "one row for every command key");

// Every row stands at the place of its key (key 1 in the first row).
constexpr bool rows_in_key_order() {
  for (int i = 0; i < command_count; i++)
    if (commands[i].key != i + 1) return false;
  return true;
}
static_assert(rows_in_key_order(), "the command table follows the order of its keys");

// Stands after the table because it reads it. The name passed on is the full one even when the
// user typed an abbreviation.
void cmd_convers(char* argument, int command) { convers(argument, commands[command - 1].name); }

// Whether the session may run the command; 0 refused like an unknown word,
// -1 refused for the missing password proof.
int permitted(const command_t& c) {
  // The plain refusals are tested before the password, so a command barred for this user or job is
  // answered as unknown and not with a request for a proof that would not help. With userpw 2,
  // loginpw 0 and no sysop rights, a c_pw command gives -1; with userpw 1 it gives 1.
  session_t* s = own();
  if ((c.flags & c_status8) && (user()->status & 8)) return 0;
  if ((c.flags & c_tell) && s->job == job_tell) return 0;
  if ((c.flags & c_conv) && s->job == job_convers) return 0;
  if ((c.flags & c_pw) && m.userpw > 1 && !s->loginpw && !s->sysop) return -1;
  return 1;
}

// The caller passes lineend as true when no table row matched, since then no line end has been
// written yet.
void unknown_line(const char* line, bool lineend) {
  session_t* s = own();
  if (lineend) putf("\n");
  putf(ms(text_unknown_command), line);
  if (user()->helplevel) putf(ms(text_unknown_help));
  // Refused lines add to the idle count, so a run of them ends the session in cmdloop; a command
  // that is carried out sets the count back to 0.
  s->idlecount += refused_idle;
}

bool secret_option(const char* word) {
  std::size_t n = std::strlen(word);
  // TTYPW is recognised from its first letter on, PW only in full. The length test matters: a
  // comparison over 0 characters would match an empty word.
  return n && (!strncasecmp(word, "TTYPW", n) || !strcasecmp(word, "PW"));
}

}  // namespace

const char* const* command_list() {
  // Filled on the first call and kept. The extra last element stays null and ends the list, and a
  // null first element shows that it has not been filled.
  static const char* names[command_count + 1];
  if (!names[0])
    for (int i = 0; i < command_count; i++) names[i] = commands[i].name;
  return names;
}

void loggable_line(const char* line, char* out, std::size_t size) {
  // The whole line is copied first and shortened afterwards if it holds a secret. line is still
  // read after that, so out must be a different buffer.
  std::snprintf(out, size, "%s", line);
  char word[word_max + 1];
  const char* p = getword(line, word, word_max);
  std::size_t n = std::strlen(word);
  // Abbreviations have to be caught as well: ALTER from one letter, SETUSER from four, PRIV from
  // two.
  bool alter = n && !strncasecmp(word, "ALTER", n);
  bool setuser = n >= 4 && !strncasecmp(word, "SETUSER", n);
  if (n >= 2 && !strncasecmp(word, "PRIV", n)) {   // the code: only the command word
    // p stands behind the command word, and the loop steps back over blanks, so "PRIV 1234" is
    // logged as "PRIV".
    std::size_t keep = static_cast<std::size_t>(p - line);
    while (keep && static_cast<unsigned char>(line[keep - 1]) <= ' ') keep--;
    if (keep + 1 < size) out[keep] = 0;
    return;
  }
  if (!alter && !setuser) return;
  // The option word may be the first or second word after the command. "ALTER PW abc" is cut to
  // "ALTER PW" in the first round, "SETUSER X PW abc" to "SETUSER X PW" in the second.
  for (int i = 0; i < 2 && *p; i++) {
    p = getword(p, word, word_max);
    if (secret_option(word)) {
      std::size_t keep = static_cast<std::size_t>(p - line);
      while (keep && line[keep - 1] == ' ') keep--;
      // A cut that would lie beyond the buffer is left out; the copy has then already been
      // shortened by its size.
      if (keep + 1 < size) out[keep] = 0;
      return;
    }
  }
}

// Reads the leading words that begin with "-". A letter adds its option, a "-" behind it removes
// it, a "+" adds it explicitly: "-ab-c+ x" adds a and c, removes b and leaves x behind blanks.
// Sets from earlier calls are kept, as only cmdmode clears them.
void getoptions(char* argument) {
  session_t* s = own();
  char* p = argument;
  for (;;) {
    while (*p == ' ') p++;
    if (*p != '-') break;
    char* start = p++;
    while (*p && *p != ' ') {
      int c = std::toupper(static_cast<unsigned char>(*p));
      // Characters other than letters are passed over without an error.
      if (c < 'A' || c > 'Z') {
        p++;
        continue;
      }
      uint32_t bit = option_bit(static_cast<char>(c));
      if (p[1] == '-') {
        // Each letter sets its bit in one set and clears it in the other, so the last mention wins
        // and no option is both added and removed.
        s->remopt |= bit;
        s->addopt &= ~bit;
        p += 2;
      } else {
        s->addopt |= bit;
        s->remopt &= ~bit;
        p += p[1] == '+' ? 2 : 1;
      }
    }
    // The words are overwritten with blanks and not cut out, so the caller's pointer to the
    // argument stays valid.
    std::memset(start, ' ', static_cast<std::size_t>(p - start));
  }
  uint32_t base = s->optkind >= 0 && s->optkind < listopt_count ? user()->options[s->optkind] : 0;
  // The user's defaults come first, then the removals, then the additions: defaults a and b with
  // "-b-c" give a and c.
  s->options = (base & ~s->remopt) | s->addopt;
}

int quotacheck() {
  session_t* s = own();
  // A quota of 0 switches the check off; sysops and users whose status is exactly 1 are exempt.
  if (!m.userquota || s->sysop || user()->status == 1) return 0;
  // The quota counts thousands of bytes, and this session's traffic is added to the stored sum.
  // With a quota of 500, a total of 500000 still passes and 500001 is refused.
  if (static_cast<unsigned long>(m.userquota) * 1000 >= user()->quotabytes + s->rxbytes + s->txbytes)
    return 0;
  putf(ms(text_quota_used_up), m.userquota);
  putf(ms(text_quota_tomorrow));
  return 1;
}

// Runs one input line and returns 0 when something took it, 1 when it was empty, refused or
// unknown or the session is ending. The table comes first, then the runutil hook, then sysopcmd,
// so a table command hides a utility of the same name.
int cmdmode(const char* input, int interactive) {
  t_setfunc("cmdmode");
  session_t* s = own();
  if (!s) return 1;
  char line[cmd_text_max + 1];
  // ESC [ A is what a terminal sends for cursor up: the task's last command is used again. It must
  // be read before t_setcmd below is given the new text.
  if (input[0] == 27 && input[1] == '[' && input[2] == 'A')
    std::snprintf(line, sizeof line, "%s", current_tcb->command);
  else
    std::snprintf(line, sizeof line, "%s", input);
  char shown[cmd_text_max + 1];
  loggable_line(line, shown, sizeof shown);
  t_setcmd(shown);
  if (s->quit) return 1;
  rtrim(line);
  char* text = line;
  while (*text == ' ') text++;
  if (interactive && user()->echo && current_tcb->input_kind == io_link) putf("%s\n", text);
  // In file-server mode lines go straight to the file server, even empty ones, and the command
  // table is not consulted.
  if (s->fsmode && user_hooks.fileserver) {
    user_hooks.fileserver(text);
    return 0;
  }
  if (!*text) {
    putf("\n");
    s->idlecount++;
    return 1;
  }
  // Made again from the trimmed text, since the first version still had the blanks around it.
  loggable_line(text, shown, sizeof shown);
  trace(trace_report, s->call, "%s", shown);
  if (s->sysop) cmdlog(shown);
  const char* rest = text;
  int k = findkey(command_list(), &rest, 1);
  // getoptions only adds to these sets, so without the reset the options of one command would act
  // on the next.
  s->options = s->addopt = s->remopt = 0;
  s->optkind = -1;
  if (k) {
    const command_t& c = commands[k - 1];
    if (!(c.flags & c_noline)) {
      putf("\n");
      if (!(c.flags & c_nolf) && s->job != job_convers) emptylines();
    }
    int allowed = permitted(c);
    if (allowed < 0) {
      putf(ms(text_login_pw_needed));
      return 1;
    }
    if (!allowed) {
      unknown_line(text, false);
      return 1;
    }
    char argument[cmd_text_max + 1];
    // Handlers get a writable copy because getoptions and others change the argument in place.
    std::snprintf(argument, sizeof argument, "%s", rest);
    if (c.run)
      c.run(argument, k);
    else
      putf("%s", not_available);
    s->idlecount = 0;
    return 0;
  }
  char copy[cmd_text_max + 1];
  std::snprintf(copy, sizeof copy, "%s", text);
  if (user_hooks.runutil && user_hooks.runutil(copy)) {
    s->idlecount = 0;
    return 0;
  }
  // Copied afresh, as the first hook was free to change its buffer.
  std::snprintf(copy, sizeof copy, "%s", text);
  if (user_hooks.sysopcmd && user_hooks.sysopcmd(copy)) {
    s->idlecount = 0;
    return 0;
  }
  unknown_line(text, true);
  return 1;
}

// Runs until quit is set, the call is empty, the input has ended or the idle count passes its
// limit. Waiting input is handled first; conversation output is shown only when no line is
// pending.
void cmdloop(int showprompt) {
  t_setfunc("cmdloop");
  session_t* s = own();
  while (!s->quit && s->call[0]) {
    user_t* u = user();
    if (showprompt) {
      emptylines();
      if (s->fsmode && user_hooks.fs_prompt) {
        user_hooks.fs_prompt();
      } else {
        if (u->helplevel) putf(ms(text_prompt_help));
        char prompt[macro_text_max + 1];
        putf("%s", expandmacros(u->prompt, prompt));
      }
      putflush();
    }
    if (inputready()) {
      // a longer line is cut: its rest is no command of its own
      char line[cmd_line_max + 1];
      readline_whole(line, cmd_line_max);
      // The job tells permitted and other parts what the session is doing. It goes back to idle
      // after the command, together with the stop and paging state, so an aborted listing does not
      // affect the next one.
      s->job = job_cmd;
      cmdmode(line, 1);
      s->job = job_idle;
      s->stop = 0;
      s->pagelines = 0;
      s->nopage = 0;   // C at "+?>" holds for one command
      t_timeout(m.usrtimeout);
      // When lines were sent ahead, the prompt waits until the last of them is done. With echo on
      // a link it appears each time, so that each echoed command follows a prompt.
      showprompt = !inputready() || (u->echo && current_tcb->input_kind == io_link);
      t_yield(y_always);
    } else {
      // Shown conversation text calls for a new prompt; otherwise the task waits for input, at
      // most idle_wait_ms, before it looks again.
      showprompt = convshow(1);
      if (!showprompt) t_delay_input(idle_wait_ms);
    }
    // an import file has ended: nothing more can come
    if (current_tcb->input_kind == io_none) break;
    // The count may reach the limit without effect; the session ends one step above it.
    if (s->idlecount > idle_limit) break;
  }
}
