// The sysop's file commands: RTEXT and CAT, WTEXT, RPRG and RBIN, WPRG and
// WBIN (text and AutoBIN through the file transfers), the log files (SLR, CLOG,
// SWAPLOG), GREP, TGREP, TAIL (also following a growing file), BEGIN, ORM,
// OMV, OCP, OMD, APPEND, MD2SUM and MD5SUM, IMPORT, EXPORT, BATCH, OSHELL, and
// the password sheet (PWGEN, SETPW). A path is taken as the sysop typed it,
// relative to the home directory, and opened through the shared file layer;
// no shell sees it. Failures answer with the system's reason.
#include "user/sysopfile.h"
#include <sys/random.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "config/cron.h"
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/pattern.h"
#include "user/cmdmode.h"
#include "user/infocmd.h"
#include "user/digest.h"
#include "user/password.h"
#include "user/userdb.h"
#include "user/userhooks.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr int path_max = name_max;
constexpr int append_text_max = 80;
constexpr long tail_bytes = 2000, begin_bytes = 2000;
constexpr unsigned follow_ms = 349;
constexpr std::size_t copy_chunk = 4096;
constexpr const char* pwsheet = "userpw.vrn";
constexpr char pw_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The next argument: a text in double quotes (without them) or a word.
const char* next_arg(const char* text, char* out, int max) {
  while (*text == ' ') text++;
  if (*text != '"') return getword(text, out, max);
  const char* end = std::strchr(text + 1, '"');
  std::size_t n = end ? static_cast<std::size_t>(end - text - 1) : std::strlen(text + 1);
  if (n > static_cast<std::size_t>(max)) n = static_cast<std::size_t>(max);
  std::memcpy(out, text + 1, n);
  out[n] = 0;
  text = end ? end + 1 : text + std::strlen(text);
  while (*text == ' ') text++;
  return text;
}

const char* reason() { return std::strerror(errno); }

// The answer of a file operation: "<word> ok." for rc 0, else the reason.
void outcome(const char* word, int rc) {
  if (rc == 0)
    putf("%s ok.\n", word);
  else
    putf("%s err: %s.\n", word, reason());
}

// Sends or receives a file over the session's terminal.
void transfer(file_way way, int receive, const char* path, long limit) {
  if (user_hooks.transfer)
    user_hooks.transfer(way, receive, path, limit);
  else
    putf("%s", not_available);
}

// TAIL -F: what is appended to the file, until the sysop types a line.
void follow(const char* path) {
  long long position = filesize(path);
  putf("Following %s, Enter ends.\n", path);
  putflush();
  while (!shutdown_request && !inputready() && !outbreak()) {
    long long size = filesize(path);
    if (size < position) position = 0;   // the file was cut or replaced
    if (size > position) {
      FILE* f = s_fopen(path, "srb");
      if (!f) break;
      std::fseek(f, static_cast<long>(position), SEEK_SET);
      int c;
      while (position < size && (c = std::fgetc(f)) != EOF) {
        putch(c);
        position++;
      }
      s_fclose(f);
      putflush();
    }
    if (!t_delay_input(follow_ms)) break;
  }
  if (inputready()) {
    char line[cmd_line_max + 1];
    readline_whole(line, cmd_line_max);   // the line that ended it is no command
  }
}

// Creates a directory and its parents; a file in the way is an error.
int make_dirs(char* path) {
  for (char* p = path + 1;; p++) {
    if (*p != '/' && *p) continue;
    char keep = *p;
    *p = 0;
    struct stat st {};
    if (stat(path, &st) != 0) {
      if (mkdir(path, 0755) != 0) return -1;
    } else if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    *p = keep;
    if (!keep || !p[1]) return 0;
  }
}

// Copies a file: 0 done, -1 with errno.
int copy_file(const char* from, const char* to) {
  struct stat a {}, b {};
  if (stat(from, &a) == 0 && stat(to, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    errno = EINVAL;   // copying a file onto itself would empty it
    return -1;
  }
  FILE* in = s_fopen(from, "srb");
  if (!in) return -1;
  FILE* out = s_fopen(to, "swb");
  if (!out) {
    int e = errno;
    s_fclose(in);
    errno = e;
    return -1;
  }
  s_fsetopt(out, close_delete_on_kill);
  char buffer[copy_chunk];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, out) != n) {
      ok = false;
      break;
    }
    t_yield(y_slice);
  }
  int e = errno;
  if (std::ferror(in)) ok = false;
  if (std::fflush(out) != 0) ok = false;
  s_fclose(in);
  s_fclose(out);
  if (!ok) {
    s_unlink(to);
    errno = e ? e : EIO;
    return -1;
  }
  return 0;
}

// A random letter or digit (uniform: bytes beyond the last full round of
// the alphabet are drawn again).
bool random_chars(char* out, std::size_t n) {
  constexpr unsigned alphabet = sizeof pw_alphabet - 1;
  constexpr unsigned usable = 256 / alphabet * alphabet;
  std::size_t done = 0;
  while (done < n) {
    unsigned char bytes[64];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    for (unsigned char b : bytes)
      if (b < usable && done < n) out[done++] = pw_alphabet[b % alphabet];
  }
  return true;
}

}  // namespace

void sys_transfer(char* argument, const sysop_entry& c) {
  char path[path_max + 1];
  next_arg(argument, path, path_max);
  switch (c.key) {
    case s_rtext:
    case s_cat: transfer(file_way::text, 0, path, 0); break;
    case s_wtext: transfer(file_way::text, 1, path, 0); break;
    case s_rprg:
    case s_rbin: transfer(file_way::autobin, 0, path, 0); break;
    case s_ryapp: transfer(file_way::yapp, 0, path, 0); break;
    case s_wyapp: transfer(file_way::yapp, 1, path, 0); break;
    default: transfer(file_way::autobin, 1, path, 0); break;   // WPRG, WBIN
  }
}

void sys_logfile(char* argument, const sysop_entry& c) { showconfig(c.file, argument); }

void sys_grep(char* argument, const sysop_entry&) {
  getoptions(argument);
  char pattern[grep_line_max + 1], path[path_max + 1];
  const char* p = next_arg(argument, pattern, grep_line_max);
  next_arg(p, path, path_max);
  if (!path[0]) {
    putf("Syntax: GREP [-options] <pattern> <filename>\n");
    return;
  }
  pattern_grep(path, pattern, own()->options);
}

void sys_tgrep(char* argument, const sysop_entry&) {
  getoptions(argument);
  char first[grep_line_max + 1], call[call_size + 1];
  const char* p = next_arg(argument, first, grep_line_max);
  getword(p, call, call_size);
  const char* pattern = first;
  if (!call[0]) {
    std::snprintf(call, sizeof call, "%.*s", static_cast<int>(call_size - 1), first);
    pattern = "";
  }
  upper_case(call);
  if (!call[0] || std::strlen(call) > callsign_max || !callvalid(call)) {
    putf("Syntax: TGREP [pattern] <fwd-bbs>\n");
    return;
  }
  lower_case(call);
  char path[32];
  std::snprintf(path, sizeof path, "trace/t_%s.vrn", call);
  pattern_grep(path, pattern, own()->options);
}

void sys_tail(char* argument, const sysop_entry&) {
  getoptions(argument);
  char path[path_max + 1];
  next_arg(argument, path, path_max);
  if ((own()->options & option_bit('F')) && path[0]) {
    if (!filetime_regular(path)) {
      putf(ms(text_file_not_found), path);
      return;
    }
    follow(path);
  } else {
    transfer(file_way::text, 0, path, -tail_bytes);
  }
}

void sys_begin(char* argument, const sysop_entry&) {
  char path[path_max + 1];
  next_arg(argument, path, path_max);
  transfer(file_way::text, 0, path, begin_bytes);
}

void sys_orm(char* argument, const sysop_entry&) {
  char path[path_max + 1];
  next_arg(argument, path, path_max);
  if (!path[0])
    putf("Syntax: ORM <filename>\n");
  else
    outcome("rm", s_unlink(path));
}

void sys_omv(char* argument, const sysop_entry&) {
  char from[path_max + 1], to[path_max + 1];
  next_arg(next_arg(argument, from, path_max), to, path_max);
  if (!to[0])
    putf("Syntax: OMV <oldname> <newname>\n");
  else
    outcome("mv", s_rename(from, to));
}

void sys_ocp(char* argument, const sysop_entry&) {
  char from[path_max + 1], to[path_max + 1];
  next_arg(next_arg(argument, from, path_max), to, path_max);
  if (!to[0])
    putf("Syntax: OCP <source> <target>\n");
  else
    outcome("cp", copy_file(from, to));
}

void sys_omd(char* argument, const sysop_entry&) {
  char path[path_max + 1];
  next_arg(argument, path, path_max);
  slashpath(path);
  if (!path[0])
    putf("Syntax: OMD <directory>\n");
  else
    outcome("md", make_dirs(path));
}

void sys_append(char* argument, const sysop_entry&) {
  char text[append_text_max + 1], path[path_max + 1];
  next_arg(next_arg(argument, text, append_text_max), path, path_max);
  if (!path[0]) {
    putf("Syntax: APPEND <textline> <filename>\n");
    return;
  }
  FILE* f = s_fopen(path, "sat");
  if (!f) {
    putf("append err: %s.\n", reason());
    return;
  }
  std::fprintf(f, "%s\n", text);
  if (std::fflush(f) != 0) putf("append err: %s.\n", reason());
  s_fclose(f);
}

void sys_mdsum(char* argument, const sysop_entry& c) {
  bool md2sum = c.key == s_md2sum;
  char path[path_max + 1];
  next_arg(argument, path, path_max);
  if (!path[0]) {
    putf(md2sum ? "Syntax: MD2SUM <filename>\n" : "Syntax: MD5SUM <filename>\n");
    return;
  }
  FILE* f = filetime_regular(path) ? s_fopen(path, "srb") : nullptr;
  if (!f) {
    putf(ms(text_file_not_found), path);
    return;
  }
  md_ctx ctx;
  md_init(ctx, md2sum ? 2 : 5);
  unsigned char buffer[copy_chunk];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    md_update(ctx, buffer, n);
    t_yield(y_slice);
  }
  s_fclose(f);
  unsigned char digest[md_digest_size];
  md_final(ctx, digest);
  char hex[md_hex_size];
  md_hex(digest, hex);
  putf("%s  %s\n", hex, path);
}

// IMPORT <file>: the file's lines become the session's input; inside an
// import or export the name is run as batch and import file instead.
void sys_import(char* argument, const sysop_entry&) {
  char path[path_max + 1];
  next_arg(argument, path, path_max - 4);
  if (!path[0]) {
    putf("Syntax: IMPORT <filename>\n");
    return;
  }
  if (current_tcb->input_kind == io_file || current_tcb->output_kind == io_file) {
    std::size_t n = std::strlen(path);
    if (n > 4 && !strcasecmp(path + n - 4, ".imp")) path[n - 4] = 0;
    runbatch(path);
    return;
  }
  const char* slash = std::strrchr(path, '/');
  if (!std::strchr(slash ? slash : path, '.')) std::strcat(path, ".imp");
  if (!filetime_regular(path) || !redirect_input(path)) putf("import: file not found.\n");
}

// EXPORT [-A] [-B] <file> <command>: the command's output goes to the file.
void sys_export(char* argument, const sysop_entry&) {
  session_t* s = own();
  getoptions(argument);
  char path[path_max + 1];
  const char* command = next_arg(argument, path, path_max);
  if (!path[0] || !*command) {
    putf("Syntax: EXPORT <filename> <box-command>\n");
    return;
  }
  if (s->outfile || s->infile) {
    putf("export: not inside another import or export.\n");
    return;
  }
  char mode[4] = {'s', (s->options & option_bit('A')) ? 'a' : 'w',
                  (s->options & option_bit('B')) ? 'b' : 't', 0};
  if (!redirect_output(path, mode)) {
    putf("export: can't open %s\n", path);
    return;
  }
  cmdmode(command, 0);
  redirect_output_end();
}

void sys_batch(char* argument, const sysop_entry&) {
  char name[path_max + 1];
  next_arg(argument, name, path_max);
  if (!name[0])
    putf("Syntax: BATCH <filename>\n");
  else
    runbatch(name);
}

// OSHELL [command]: the command (or an interactive shell) on this machine.
void sys_oshell(char* argument, const sysop_entry&) {
  session_t* s = own();
  if (!s->sysopproof) {
    trace(trace_log, "oshell", "%s: sysop rights not proved", s->call);
    putf("OSHELL needs sysop rights proved in this session (SYSOP, PRIV, MD2 or MD5).\n");
    return;
  }
  bool to_file = current_tcb->input_kind == io_file || current_tcb->output_kind == io_file;
  int kind = !to_file && m.dosinput == 1 ? 1 : 2;
  if (kind == 2 && !*argument) {
    putf("Syntax: OSHELL <command>\n");
    return;
  }
  putflush();
  int rc = runexternal(argument, kind);
  if (rc < 0)
    putf("oshell: %s.\n", reason());
  else if (rc)
    putf("oshell: exit code %d.\n", rc);
}

// PWGEN [file]: 1620 random letters and digits; userpw.vrn gets a line end
// after every 20 of them. The file is readable by the mailbox's user only.
void sys_pwgen(char* argument, const sysop_entry& c) {
  char path[path_max + 1];
  next_arg(argument, path, path_max);
  if (!path[0]) std::snprintf(path, sizeof path, "%s", c.file);
  bool sheet = !std::strcmp(path, pwsheet);
  char text[pwsheet_lines * pwsheet_width];
  if (!random_chars(text, sizeof text)) {
    putf("pwgen err: %s.\n", reason());
    return;
  }
  FILE* f = s_fopen(path, "swt");
  if (!f) {
    putf("pwgen err: %s.\n", reason());
    std::memset(text, 0, sizeof text);
    return;
  }
  fchmod(fileno(f), 0600);
  for (int i = 0; i < pwsheet_lines; i++) {
    std::fwrite(text + i * pwsheet_width, 1, pwsheet_width, f);
    if (sheet) std::fputc('\n', f);
  }
  bool ok = std::fflush(f) == 0;
  s_fclose(f);
  std::memset(text, 0, sizeof text);
  if (!ok) {
    putf("pwgen err: %s.\n", reason());
    return;
  }
  trace(trace_report, "pwgen", "%s created", path);
  putf("%s created.\n", path);
}

// SETPW <call> <n>: line n of userpw.vrn becomes the user's password.
void sys_setpw(char* argument, const sysop_entry& c) {
  session_t* s = own();
  char call[call_size + 1];
  const char* p = getword(argument, call, call_size);
  long n = readnum(&p);
  upper_case(call);
  if (std::strlen(call) > callsign_max || !callvalid(call) || n <= 0) {
    putf("Syntax: SETPW <call> <number>\n");
    return;
  }
  user_t u;
  if (!loaduser(call, &u, 0)) {
    putf(ms(text_user_unknown), call);
    return;
  }
  FILE* f = s_fopen(c.file, "srt");
  if (!f) {
    putf("userpw.vrn not found!\n");
    return;
  }
  char line[sizeof u.password + 2];
  long lines = 0;
  bool found = false;
  while (readline_bounded(f, line, sizeof line) >= 0) {   // a longer line counts as one
    if (++lines == n) {
      found = true;
      break;
    }
  }
  s_fclose(f);
  if (!found) {
    std::memset(line, 0, sizeof line);
    putf("userpw.vrn has only %li lines!\n", lines);
    return;
  }
  cutline(line);
  copy_cut(u.password, sizeof u.password, line);
  std::memset(line, 0, sizeof line);
  int length = static_cast<int>(std::strlen(u.password));
  saveuser(&u);
  putf("Using %s-PW for login, %s-PW for S&F. ", pwtype_name(u.loginpwtype), pwtype_name(u.sfpwtype));
  putf(ms(text_pw_length), length);
  char text[40];
  std::snprintf(text, sizeof text, "pw set to %i char", length);
  pwlog(call, s->via, text);
  std::memset(&u, 0, sizeof u);
  loaduser(s->call, session_user(s), 0);
}
