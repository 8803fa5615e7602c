// The sysop's file commands: showing, searching, following, deleting,
// renaming, copying and appending to files, directories, digests, import and
// export of command files, batch files, the system shell, and the password
// sheet userpw.vrn (PWGEN, SETPW). Paths are taken as given, relative to the
// home directory; a failed operation answers with the system's reason. Each
// has the handler form of the sysop table: the argument after the command
// word and the table entry.
#pragma once

// The keys of the sysop table, in its order (user/sysop.cpp).
enum sysop_key : int {
  s_connect = 1, s_login, s_call, s_oshell, s_tnc, s_w2, s_uwin, s_twin, s_rtext, s_cat, s_rprg,
  s_wtext, s_wprg, s_rbin, s_wbin, s_slr, s_clog, s_swaplog, s_reorg, s_lifetime, s_mkboard,
  s_rmboard, s_mvboard, s_shutdown, s_new, s_kill, s_test, s_import, s_disable, s_enable,
  s_setuser, s_beacon, s_grep, s_tgrep, s_tail, s_begin, s_batch, s_export, s_pwgen, s_postfwd,
  s_monitor, s_note, s_macro, s_cfgflex, s_orm, s_omv, s_ocp, s_omd, s_append, s_hold, s_setpw,
  s_wyapp, s_ryapp, s_md2sum, s_md5sum, s_scmdlist
};

struct sysop_entry;
using sysop_handler = void (*)(char* argument, const sysop_entry& command);

// One keyword of the sysop table: its key, what carries it out (null: not
// available yet) and the file it works on, where it has one.
struct sysop_entry {
  const char* name;
  sysop_key key;
  sysop_handler run;
  const char* file;
};

// "userpw.vrn": 81 lines of 20 random letters and digits.
constexpr int pwsheet_lines = 81;
constexpr int pwsheet_width = 20;

// RTEXT, CAT, WTEXT, RPRG, RBIN, WPRG, WBIN
void sys_transfer(char* argument, const sysop_entry& command);
void sys_logfile(char* argument, const sysop_entry& command);   // SLR, CLOG, SWAPLOG: the entry's file
void sys_grep(char* argument, const sysop_entry& command);
void sys_tgrep(char* argument, const sysop_entry& command);
void sys_tail(char* argument, const sysop_entry& command);
void sys_begin(char* argument, const sysop_entry& command);
void sys_orm(char* argument, const sysop_entry& command);
void sys_omv(char* argument, const sysop_entry& command);
void sys_ocp(char* argument, const sysop_entry& command);
void sys_omd(char* argument, const sysop_entry& command);
void sys_append(char* argument, const sysop_entry& command);
void sys_mdsum(char* argument, const sysop_entry& command);     // MD2SUM, MD5SUM
void sys_import(char* argument, const sysop_entry& command);
void sys_export(char* argument, const sysop_entry& command);
void sys_batch(char* argument, const sysop_entry& command);
void sys_oshell(char* argument, const sysop_entry& command);
void sys_pwgen(char* argument, const sysop_entry& command);
void sys_setpw(char* argument, const sysop_entry& command);
