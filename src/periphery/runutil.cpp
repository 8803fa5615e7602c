// The run-utility table read from runutil.vrn, the list RUNUTILS, and the
// call of one utility: the checks of its options, rundat.vrn, the program
// with the user's words as separate arguments (through the kernel's program
// runner: no shell, a time limit, an output limit, its own process group,
// a stripped environment, the home directory), and the delivery of the
// result files it left in temp.
#include "periphery/runutil.h"
#include <sys/stat.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "config/messages.h"
#include "fileserver/transfer.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/driver.h"
#include "link/link.h"
#include "link/terminal.h"
#include "user/cmdmode.h"
#include "user/login.h"
#include "user/userdb.h"
#include "util/mailname.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

// Keeps the utilities in one table, which runutil_load rebuilds as a whole and the list and the
// call read. runutil_exec takes a command line through lookup, the option checks, write_rundat,
// runprogram and deliver in that order, because the program learns its result file names from
// rundat.vrn and deliver then looks for those same names. The upload at the end does not use the
// table: cfgflex_cmd picks a link driver and starts cfgflex as a task, which counts the lines it
// sends against the prompts that come back.
constexpr const char* runutil_file = "runutil.vrn";
constexpr const char* rundat_file = "rundat.vrn";
constexpr const char* flag_letters = "ASFQCIPDT";   // the listing's columns

// Stands in file order, which matters because lookup takes the first entry that fits.
std::vector<runutil_t> table;

}  // namespace

int runutil_seconds_limit = runutil_seconds;

namespace {

// The letter must be upper case A to Z; 'C', for example, tests bit 2.
bool flag(const runutil_t& r, char letter) { return r.flags >> (letter - 'A') & 1; }

// A program name of the table: letters, digits and . _ - / only, so that
// the word is a file name and nothing else.
bool program_name(const char* p) {
  // An empty name is refused, so a table line that holds just a command word counts as bad.
  if (!*p) return false;
  for (; *p; p++)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("._-/", *p)) return false;
  return true;
}

// Splits a line into word, program, option words and description, and returns false for a word or
// program that is missing or too long. "he*lp prog -sq Some text" gives the word HELP with minimum
// 2, the program prog, the bits S and Q and the description "Some text".
bool parse(char* line, runutil_t& r) {
  r = runutil_t{};
  char word[runutil_line_max + 1];
  const char* rest = getword(line, word, runutil_line_max);
  char* star = std::strchr(word, '*');
  // The star's position is the minimum, so it is taken before the star is removed; -1 marks a word
  // without one.
  r.minimum = star ? static_cast<int>(star - word) : -1;
  // The length counted from the star equals the characters after it plus the end mark, so the
  // moved tail stays terminated.
  if (star) std::memmove(star, star + 1, std::strlen(star));
  if (!*word || std::strlen(word) > static_cast<std::size_t>(runutil_word_max)) return false;
  copy_cut(r.word, sizeof r.word, word);
  upper_case(r.word);
  // Without a star the whole word must be typed.
  if (r.minimum < 0) r.minimum = static_cast<int>(std::strlen(r.word));
  rest = getword(rest, word, runutil_line_max);
  if (std::strlen(word) > static_cast<std::size_t>(runutil_program_max) || !program_name(word)) return false;
  copy_cut(r.program, sizeof r.program, word);
  // Option words are taken until one does not begin with '-', so a description cannot start with
  // that character. Characters other than letters are ignored within an option word.
  while (*rest == '-') {
    rest = getword(rest, word, runutil_line_max);
    for (const char* c = word + 1; *c; c++) {
      int l = std::toupper(static_cast<unsigned char>(*c)) - 'A';
      if (l >= 0 && l < 26) r.flags |= 1u << l;
    }
  }
  copy_cut(r.description, sizeof r.description, rest);
  return true;
}

// The entry for a typed word: the first whose word begins with it, typed at
// least as far as its minimum.
const runutil_t* lookup(const char* typed) {
  std::size_t n = std::strlen(typed);
  // With HELP and minimum 2, "HE" and "HEL" fit while "H" and "HELPX" do not. The comparison minds
  // case, so the caller passes the typed word in upper case.
  for (const runutil_t& r : table)
    if (n >= static_cast<std::size_t>(r.minimum) && n <= std::strlen(r.word) && !std::strncmp(r.word, typed, n))
      return &r;
  return nullptr;
}

std::string unique_temp() { return temp_mailname(""); }

// The names offered to one run for its results. An empty string means that no name was given out,
// and present then reports no file.
struct result_files {
  std::string text, bin, imp, user_imp, autobin, yapp;
};

// Opening for writing replaces the data of the previous run. A failure is just traced, and the
// caller still starts the program.
void write_rundat(const result_files& out, const char* cmdline) {
  session_t* s = current_session;
  user_t* u = session_user(s);
  FILE* f = s_fopen(rundat_file, "swt");
  if (!f) {
    trace(trace_serious, "runutil", "can't open %s", rundat_file);
    return;
  }
  // The first line gives values by position alone; the lines after it repeat them under keywords
  // and add the output names.
  std::fprintf(f, "%s %s %s %s %d %d %d %d %s\n", s->call, u->mybbs, u->name, u->speech, s->loginpw, s->sysop,
               u->status, u->helplevel, s->via);
  std::fprintf(f, "call       %s\nmybbs      %s\nname       %s\nlanguage   %s\n", s->call, u->mybbs, u->name,
               u->speech);
  std::fprintf(f, "password   %d\nsysop      %d\nstatus     %d\nhelplevel  %d\n", s->loginpw, s->sysop, u->status,
               u->helplevel);
  std::fprintf(f, "digi       %s\ntxt_output %s\nbin_output %s\nimp_output %s\nuser_imp   %s\n", s->via,
               out.text.c_str(), out.bin.c_str(), out.imp.c_str(), out.user_imp.c_str());
  std::fprintf(f, "cmdline    %s\nlogin_time %ld\nboard      %s\nabinoutput %s\nyappoutput %s\n", cmdline,
               static_cast<long>(s->logintime), s->boardfull, out.autobin.c_str(), out.yapp.c_str());
  // A session at the console gets no fspath line.
  if (std::strcmp(s->via, "Console")) std::fprintf(f, "fspath     %s\n", s->fspath);
  s_fclose(f);
}

// A program need not write every result, so a missing file is normal; a directory of that name
// does not count either.
bool present(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void send_file(const std::string& name, transfer_kind kind) {
  transfer_t* t = transfer_create(kind);
  if (!t) return;
  transfer_setfile(t, name.c_str());
  transfer_delete_after(t);
  transfer_send(t);
  transfer_destroy(t);
  // Removes the name once the transfer object is gone, whatever the transfer itself did with the
  // file.
  s_unlink(name.c_str());
}

// Sends the outputs first and turns to the command file and the import after them, so the user has
// the results before the session's input changes.
void deliver(const result_files& out) {
  session_t* s = current_session;
  if (present(out.text)) send_file(out.text, transfer_kind::text);
  if (present(out.bin)) {
    // The plain binary result goes out byte by byte with no transfer object around it, and is
    // therefore deleted here.
    if (FILE* f = s_fopen(out.bin.c_str(), "srb")) {
      int c;
      while ((c = std::fgetc(f)) != EOF) putbyte(c);
      s_fclose(f);
    }
    s_unlink(out.bin.c_str());
  }
  if (present(out.autobin)) send_file(out.autobin, transfer_kind::autobin);
  if (present(out.yapp)) send_file(out.yapp, transfer_kind::yapp);
  // The command file becomes the session's input only while neither input nor output is
  // redirected; otherwise it is dropped unread. Once accepted it must outlive this call, so its
  // deletion is tied to its closing.
  if (present(out.user_imp)) {
    if (!s->infile && !s->outfile && redirect_input(out.user_imp.c_str())) s_fsetopt(s->infile, close_delete);
    else s_unlink(out.user_imp.c_str());
  }
  if (present(out.imp)) start_import(out.imp.c_str());
}

}  // namespace

int runutil_count() { return static_cast<int>(table.size()); }
// An index out of range gives null. The pointer leads into table and holds only until the next
// runutil_load.
const runutil_t* runutil_entry(int i) { return i >= 0 && i < runutil_count() ? &table[i] : nullptr; }

void runutil_load() {
  t_setfunc("runutil_load");
  // Cleared before the file is opened, so a missing runutil.vrn leaves no utilities rather than
  // the old ones.
  table.clear();
  FILE* f = s_fopen(runutil_file, "srt");
  if (f) {
    char line[runutil_line_max + 2];
    while (readline_bounded(f, line, sizeof line) >= 0) {   // over-long: the rest is skipped
      cutline(line);
      rtrim(line);
      // Skips blanks just to recognise empty lines and ';' comments; parse gets the line from its
      // start.
      const char* p = line;
      while (*p == ' ' || *p == '\t') p++;
      if (!*p || *p == ';') continue;
      runutil_t r;
      if (parse(line, r)) table.push_back(r);
      else trace(trace_serious, "runutils", "bad line: %.60s", line);
    }
    s_fclose(f);
  }
  trace(trace_report, "runutils", "%d runutils activated", runutil_count());
  // Answers a logged-in user who asked for a reload and stays silent without a session or
  // callsign, as at start-up.
  if (current_session && current_session->call[0] && runutil_count()) putf("%d runutils.\n", runutil_count());
}

void runutil_list(char* argument) {
  session_t* s = current_session;
  bool lng = false, sysop_too = false, tell_only = false;
  char word[32];
  for (const char* p = argument; *p;) {
    const char* next = getword(p, word, sizeof word - 1);
    // No progress by getword means no further word, and stopping here keeps the loop from running
    // forever.
    if (next == p) break;
    p = next;
    // Words without a leading '-' are ignored; one option word may carry several letters, such as
    // "-ls".
    if (word[0] != '-') continue;
    for (const char* c = word + 1; *c; c++) {
      char l = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
      lng = lng || l == 'L';
      sysop_too = sysop_too || l == 'S';
      tell_only = tell_only || l == 'I';
    }
  }
  if (table.empty()) {
    putf("No runutils active.\n");
    return;
  }
  putf("%-14s", "Command");
  if (lng) putf(" %-19s %s", "External program", flag_letters);
  putf("\n");
  int shown = 0;
  for (const runutil_t& r : table) {
    // Utilities with option S appear only when a sysop also asks for them with S.
    if (flag(r, 'S') && !(sysop_too && s->sysop)) continue;
    if (tell_only && !flag(r, 'I')) continue;
    std::string name(r.word, static_cast<std::size_t>(r.minimum));
    // Puts the part that may be left out in brackets: HELP with minimum 2 is shown as HE(LP).
    if (static_cast<std::size_t>(r.minimum) < std::strlen(r.word)) name += std::string("(") + (r.word + r.minimum) + ")";
    putf("%-14s ", name.c_str());
    if (lng) {
      putf("%-19s ", r.program);
      // One digit per letter of flag_letters, in that order; a utility with S and Q shows
      // 010100000.
      for (const char* l = flag_letters; *l; l++) putf("%d", flag(r, *l) ? 1 : 0);
    }
    putf("  %s\n", r.description);
    shown++;
  }
  // Counts the lines listed, which can be fewer than the table holds.
  putf("%d runutils active\n", shown);
}

int runutil_exec(char* line) {
  t_setfunc("runutil_exec");
  session_t* s = current_session;
  if (!s) return 0;
  char typed[runutil_word_max + 1];
  char first[cmd_text_max + 1];
  const char* rest = getword(line, first, cmd_text_max);
  // No table word is longer than this. Without the test a long word would be cut by the copy below
  // and could then match.
  if (std::strlen(first) > static_cast<std::size_t>(runutil_word_max)) return 0;
  copy_cut(typed, sizeof typed, first);
  upper_case(typed);
  const runutil_t* r = lookup(typed);
  if (!r) return 0;
  bool tell = s->job == job_tell;
  // Returning 0 makes the utility look unknown to a user who may not call it, so the caller treats
  // the word as not handled here.
  if (flag(*r, 'S') && !s->sysop) return 0;
  // A remote request needs option I. It is answered here and returns 1, unlike the other refusals.
  if (!flag(*r, 'I') && tell) {
    putf(ms(text_unknown_command), line);
    return 1;
  }
  // Option P asks for a login with password, which a sysop does not need.
  if (flag(*r, 'P') && !s->loginpw && !s->sysop) return 0;
  // The two sides must agree: F utilities run only in file server mode and the others only outside
  // it.
  if (flag(*r, 'F') != (s->fsmode > 0)) return 0;
  char argument[runutil_argument_max + 1];
  copy_cut(argument, sizeof argument, rest);
  // Ends the arguments at the first '|', '<' or '>', so "a b >c" passes on a and b.
  argument[std::strcspn(argument, "|<>")] = 0;
  // Option Q runs the program without rundat.vrn.
  bool quiet = flag(*r, 'Q'), names = !quiet || flag(*r, 'D');
  result_files out;
  if (names) out = {unique_temp(), unique_temp(), unique_temp(), unique_temp(), unique_temp(), unique_temp()};
  // the argument vector: the program, then the user's words, each one
  // argument string as typed
  std::vector<std::string> words{r->program};
  // Option C drops the user's words, and the program gets its own name alone.
  if (!flag(*r, 'C')) {
    char w[runutil_argument_max + 1];
    for (const char* p = argument; *p;) {
      const char* next = getword(p, w, runutil_argument_max);
      if (next == p) break;
      p = next;
      if (*w) words.push_back(w);
    }
  }
  std::string cmdline;
  for (const std::string& w : words) cmdline += (cmdline.empty() ? "" : " ") + w;
  if (!quiet) write_rundat(out, cmdline.c_str());
  std::vector<const char*> argv;
  // The pointers borrow the strings in words, which must not change or go away until runprogram
  // returns.
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  putf("\n");
  bool interactive = flag(*r, 'A');
  // Option A allows the longer interactive time; the other programs use the variable limit that
  // tests may shorten.
  runprogram(argv.data(), interactive ? 1 : 2, interactive ? runutil_interactive_seconds : runutil_seconds_limit);
  if (quiet && !flag(*r, 'D')) return 1;
  deliver(out);
  return 1;
}

// ---- CFGFLEX ----------------------------------------------------------------------

namespace {

constexpr const char* cfgflex_file = "cfgflex.vrn";
constexpr const char* cfgflex_out = "cfgflex.out";
constexpr int cfgflex_line_max = 299;

// The task: connects to the node, sends the file, stores the answers until
// as many prompts ("=>") came back as lines went out, or "***".
void cfgflex(char* node) {
  t_setfunc("cfgflex");
  session_t* s = current_session;
  trace(trace_report, "cfgflex", "connect %s", node);
  t_timeout(1);
  t_setcmd("Connect");
  if (!makeconn(m.boxcall, node)) return;
  link_attach();   // the task reads and writes the connection from now on
  // Cleared after the connection stands, since the mailbox is the caller here and no user has
  // logged in.
  s->call[0] = 0;   // no login at the node
  int lines = 0;
  if (FILE* f = s_fopen(cfgflex_file, "srt")) {
    trace(trace_report, "cfgflex", "sending %s", cfgflex_file);
    t_setcmd("TX cfg_file");
    int c;
    while ((c = std::fgetc(f)) != EOF) {
      putch(c);
      // Each line feed sent raises the number of prompts awaited; the two sent after the file are
      // not counted.
      if (c == '\n') lines++;
    }
    s_fclose(f);
    putf("\n\n");
    putflush();
  }
  trace(trace_report, "cfgflex", "recieve %s", cfgflex_out);
  FILE* out = s_fopen(cfgflex_out, "lwt");
  t_setcmd("RX cfg_result");
  char line[cfgflex_line_max + 1];
  // Three lines sent mean waiting for three "=>" lines. Without a configuration file the count is
  // 0 and nothing is read.
  while (lines >= 1) {
    readline(line, cfgflex_line_max, 1);
    if (!std::strncmp(line, "=>", 2)) lines--;
    // A "***" line ends the wait at once, but is itself still written to the result file.
    if (!std::strncmp(line, "***", 3)) lines = 0;
    if (out) std::fprintf(out, "%s\n", line);
  }
  if (out) s_fclose(out);
  t_setcmd("Delay");
  for (int i = 0; i < 100; i++) t_delay(226);
  mblogout(lo_logout);
  link_disconnect(1);
}

}  // namespace

void cfgflex_cmd(char* argument) {
  char node[call_size];
  getword(argument, node, call_size - 1);
  upper_case(node);
  if (!*node) {
    putf("Syntax: CFGFLEX <node>\n");
    return;
  }
  // The first driver present decides alone: if it takes no upload, the command ends without trying
  // another.
  for (link_driver* d : link_driver_list()) {
    if (!d->present()) continue;
    if (!d->takes_config_upload()) {
      putf("CFGFLEX: not supported by the %s backend.\n", d->name());
      return;
    }
    if (t_start(tf_session | tf_inherit, 0, cfgflex, node) < 0) putf("CFGFLEX: no task free.\n");
    return;
  }
  putf("CFGFLEX: no link driver.\n");
}
