// The file server: the trees of fspath ("+" before a tree makes it
// writable), path resolution and the access check, the command table of
// file-server mode with the directory listing, CD, the transfers and the
// sysop's RM, MD, RD, CP and MV, and the prompt. Paths are the host's paths
// ('\' typed by a user becomes '/'); relative trees lie below the home
// directory. A path is usable when a tree of the level contains it
// textually and, after following symbolic links, really.
#include "fileserver/fileserver.h"
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "config/help.h"
#include "config/messages.h"
#include "fileserver/transfer.h"
#include "kernel/mainloop.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "user/userhooks.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

// At most 84 entries are listed: a further match makes listing give up instead of showing a part.
constexpr int listing_max = 85;          // entries of a directory listing
constexpr int listing_name_max = 38;     // characters of a listed name

struct tree {
  // The final '/' matters for the text comparison in fs_access: "/pub/" does not match "/public/".
  std::string path;   // absolute, normalised, ending with '/'
  int level;
};

// Only the first letter may be of either case: "off" and "Off" switch the server off, "OFF" is
// taken as a tree.
bool is_off(const char* value) { return (value[0] == 'o' || value[0] == 'O') && !std::strcmp(value + 1, "ff"); }

// The configured trees in their order.
std::vector<tree> trees() {
  // The parameter is parsed anew at each call, so a changed fspath takes effect at once. For
  // "+files /pub" the result is files below the home directory, writable, then /pub for reading.
  std::vector<tree> list;
  if (is_off(m.fspath)) return list;
  char copy[sizeof m.fspath];
  // strtok writes into its text, so it works on a copy and the parameter stays whole.
  copy_cut(copy, sizeof copy, m.fspath);
  for (char* word = std::strtok(copy, " "); word; word = std::strtok(nullptr, " ")) {
    int level = fs_read;
    if (*word == '+') {
      level = fs_write;
      word++;
    }
    if (!*word) continue;
    std::string base = *word == '/' || *word == '\\' ? "/" : home_directory;
    char out[fs_path_max + 1];
    // A tree whose path is too long is left out without a message.
    if (fs_resolve(base.c_str(), word, out)) list.push_back({out, level});
  }
  return list;
}

// The resolved path as a file name: without its final '/'.
std::string file_name(const char* resolved) {
  // fs_resolve ends files with '/' too, and stat on a regular file fails with that slash. The root
  // "/" keeps its only character.
  std::string name = resolved;
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

// The real path of name, or of its deepest existing parent with the rest
// appended, so that a file not yet created is judged by its directory.
std::string real_path(const std::string& name) {
  char buffer[PATH_MAX];
  // When /pub links to /data and /pub/new does not exist, "/pub/new/x" fails twice, then /pub
  // gives /data and the result is "/data/new/x".
  if (realpath(name.c_str(), buffer)) return buffer;
  std::size_t slash = name.find_last_of('/');
  // "" means no answer, and fs_access refuses it. It also results for a missing name directly
  // below the root, where the slash is at 0.
  if (slash == std::string::npos || slash == 0) return "";
  std::string parent = real_path(name.substr(0, slash));
  if (parent.empty()) return "";
  return parent + (parent == "/" ? "" : "/") + name.substr(slash + 1);
}

bool contains(const std::string& top, const std::string& path) {
  // The character after the common part must be '/', otherwise "/public" would count as lying in
  // "/pub".
  return path == top || (path.size() > top.size() && !path.compare(0, top.size(), top) && path[top.size()] == '/');
}

bool sysop() { return own()->sysop != 0; }

// "Access to <path> denied. " and the list of trees.
void denied(const char* resolved);
void show_paths() {
  putf(ms(text_fileserver_paths));
  for (const tree& t : trees())
    putf("     %s%s\n", t.path.c_str(), t.level >= fs_write ? " (read/write) " : "");
}
void denied(const char* resolved) {
  putf("Access to ");
  putf("%.100s denied. ", resolved);
  putf("\n");
  show_paths();
}

// Resolves an argument against the session's path; "" after telling the
// user the result is too long.
std::string resolve(const char* argument) {
  // An empty argument gives the session's own path, which is how a listing without a name shows
  // the current directory.
  char out[fs_path_max + 1];
  if (!fs_resolve(own()->fspath, argument, out)) {
    putf("Sorry - path/filename is too long, please contact your sysop.\n");
    return "";
  }
  return out;
}

// Tells the user about a refusal itself, so callers just return when it is false.
bool checked(const std::string& resolved, int level) {
  if (fs_access(resolved.c_str(), level)) return true;
  denied(resolved.c_str());
  return false;
}

bool directory(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& name) {
  struct stat st;
  // lstat does not follow a final link, so a dangling link counts as existing and neither an
  // upload nor a copy goes to its name. directory above uses stat and follows links.
  return lstat(name.c_str(), &st) == 0;
}

// ---- the directory listing ----------------------------------------------------

struct entry {
  // Room for 38 characters, the mark of a directory and the terminator.
  char name[listing_name_max + 2];   // with the '\' of a directory in the short form
  long long size;                    // -1: a directory
  std::time_t time;
};

// Takes option words and one path in either order, splits the path into directory and mask, checks
// access, then collects the whole list before printing, since sorting and column width need all
// entries.
void listing(char* argument, bool long_form) {
  char word[fs_path_max + 1] = "";
  bool by_size = false, by_date = false, unsorted = false;
  for (char* w = argument; *w;) {
    char piece[fs_path_max + 1];
    const char* next = getword(w, piece, fs_path_max);
    // No progress means no further word; without this test the loop would not end.
    if (next == w) break;
    w = const_cast<char*>(next);
    if (piece[0] == '-') {
      // Letters may be combined, as in "-ls", and unknown ones are skipped.
      for (const char* c = piece + 1; *c; c++) {
        char l = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        if (l == 'L') long_form = true;
        if (l == 'S') by_size = true;
        if (l == 'D') by_date = true;
        if (l == 'N') unsorted = true;
      }
    } else if (!*word) {
      copy_cut(word, sizeof word, piece);
    }
  }
  std::string resolved = resolve(word);
  if (resolved.empty()) return;
  std::string dir = file_name(resolved.c_str()), mask = "*";
  if (!directory(dir)) {
    std::size_t slash = dir.find_last_of('/');
    mask = dir.substr(slash + 1);
    dir = slash ? dir.substr(0, slash) : "/";
    if (!directory(dir)) {
      putf(ms(text_no_board_or_dir), dir.c_str());
      return;
    }
  }
  // The '/' is put back because fs_access compares with tree paths that end in one; without it the
  // top of a tree would be refused.
  if (!checked(dir + (dir == "/" ? "" : "/"), fs_read)) return;
  // An introduction text, sent ahead of the list when present. Its leading dot keeps it out of the
  // listing itself.
  std::string intro = dir + "/.fs_text";
  if (exists(intro)) {
    transfer_t* t = transfer_create(transfer_kind::text);
    if (t) {
      transfer_setfile(t, intro.c_str());
      transfer_send(t);
      transfer_destroy(t);
      putf("\n");
    }
  }
  // Mask and names are both compared in upper case, so matching ignores case while the list shows
  // the names as stored.
  std::string upper_mask = mask;
  for (char& c : upper_mask) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  putf("Files in directory: %.100s\n", dir.c_str());
  putf("Filemask: %.100s\n\n", upper_mask.c_str());
  DIR* d = opendir(dir.c_str());
  if (!d) {
    putf(ms(text_no_board_or_dir), dir.c_str());
    return;
  }
  auto* list = static_cast<entry*>(t_malloc(sizeof(entry) * listing_max, "fsvr"));
  if (!list) {
    closedir(d);
    return;
  }
  int count = 0;
  bool complex = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || !std::strcmp(e->d_name, "TRANS.TBL")) continue;
    std::string upper_name = e->d_name;
    for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!wildmatch(upper_name.c_str(), upper_mask.c_str(), 0)) continue;
    if (count == listing_max - 1) {
      complex = true;
      break;
    }
    entry& en = list[count++];
    copy_cut(en.name, listing_name_max + 1, e->d_name);
    struct stat st;
    std::string full = dir + "/" + e->d_name;
    // An entry that cannot be examined, such as a dangling link, is listed as a file of size 0
    // with time 0.
    if (stat(full.c_str(), &st) != 0) st = {};
    en.size = S_ISDIR(st.st_mode) ? -1 : static_cast<long long>(st.st_size);
    en.time = st.st_mtime;
    // The copy above stops at listing_name_max characters and so leaves a byte for this slash. The
    // long form prints <DIR> instead.
    if (en.size < 0 && !long_form) std::strcat(en.name, "/");
  }
  closedir(d);
  if (complex) {
    putf("Sorry, directory too complex!\n");
    t_free(list);
    return;
  }
  if (!count) {
    putf(ms(text_file_not_found), upper_mask.c_str());
    t_free(list);
    return;
  }
  // Size wins over date when both are asked for, and either wins over N. Sizes ascend, so
  // directories with their -1 come first.
  if (by_size)
    std::sort(list, list + count, [](const entry& a, const entry& b) { return a.size < b.size; });
  else if (by_date)
    std::sort(list, list + count, [](const entry& a, const entry& b) { return a.time < b.time; });
  else if (!unsorted)
    std::sort(list, list + count, [](const entry& a, const entry& b) {
      // Directories before files, then by name.
      if ((a.size < 0) != (b.size < 0)) return a.size < 0;
      return std::strcmp(a.name, b.name) < 0;
    });
  if (long_form) {
    for (int i = 0; i < count && !outbreak(); i++) {
      char date[time_text_size];
      formattime(list[i].time, style_long_date_time, date);
      putf("%-40s", list[i].name);
      if (list[i].size < 0) putf(" <DIR>     ");
      else putf(" %10lld", list[i].size);
      putf(" %s\n", date);
    }
  } else {
    int width = 0;
    for (int i = 0; i < count; i++) width = std::max(width, static_cast<int>(std::strlen(list[i].name)));
    // Three blanks separate the columns. With a longest name of 17 the width is 20 and four names
    // fill a line of exactly 80; the fifth starts a new one.
    width += 3;
    int column = 0;
    for (int i = 0; i < count && !outbreak(); i++) {
      if (column && column + width > 80) {
        putf("\n");
        column = 0;
      }
      putf("%-*s", width, list[i].name);
      column += width;
    }
    putf("\n");
  }
  putf("\n%d file(s) found.\n", count);
  t_free(list);
}

// ---- transfers -----------------------------------------------------------------

// foreign: the command was tried as a sysop command, with fsmode raised by one
void syntax(const char* command, const char* what, bool foreign = false) {
  // Outside file-server mode the command has to be shown with its prefix. A sysop command runs
  // with fsmode already raised by one, so there the mode only counts from 2.
  bool mode = own()->fsmode > (foreign ? 1 : 0);
  putf("Syntax: %s%s %s\n", mode ? "" : "VuvuDivi ", command, what);
}

void fetch(char* argument, transfer_kind kind, const char* name) {
  if (!*argument) return syntax(name, "<FileName>");
  std::string resolved = resolve(argument);
  // Access is judged before the file is looked up, so a refused path gets the same answer whether
  // or not the file exists.
  if (resolved.empty() || !checked(resolved, fs_read)) return;
  std::string file = file_name(resolved.c_str());
  struct stat st;
  // Directories and devices are reported as not found; only regular files are sent.
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    putf(ms(text_file_not_found), file.c_str());
    return;
  }
  transfer_t* t = transfer_create(kind);
  if (!t) return;
  transfer_setfile(t, file.c_str());
  transfer_send(t);
  transfer_destroy(t);
}

void store(char* argument, transfer_kind kind, const char* name) {
  if (!*argument) return syntax(name, "<FileName>");
  std::string resolved = resolve(argument);
  // Checks run in the order path, write access, hidden name, existing file, and each failure ends
  // the command with its own message before a transfer is created.
  if (resolved.empty() || !checked(resolved, fs_write)) return;
  std::string file = file_name(resolved.c_str());
  std::size_t slash = file.find_last_of('/');
  // hidden names hold the receivers' temporary and partial files
  if (!sysop() && file[slash + 1] == '.') {
    denied(resolved.c_str());
    return;
  }
  // This holds for the sysop as well: an upload does not replace a file, it has to be deleted
  // first.
  if (exists(file)) {
    putf(ms(text_file_exists));
    return;
  }
  transfer_t* t = transfer_create(kind);
  if (!t) return;
  transfer_setfile(t, file.c_str());
  t->noreplace = true;
  transfer_receive(t);
  transfer_destroy(t);
}

// ---- the sysop's file commands ----------------------------------------------------

bool copy_file(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  // The x makes creation fail when the target exists, even if it appeared after the caller's test.
  // This exit must not delete the target, since it belongs to someone else.
  FILE* out = std::fopen(to.c_str(), "wbx");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char buffer[4096];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, out) != n) ok = false;
    // Lets other tasks run after each block of up to 4096 bytes, so a large copy does not hold up
    // the system.
    t_yield(y_slice);
  }
  ok = !std::ferror(in) && ok;
  std::fclose(in);
  // Buffered data may fail to be written only at the close, so its result counts. The call stands
  // before ok in the expression so that the file is closed in any case.
  ok = std::fclose(out) == 0 && ok;
  // A partial copy is removed; move relies on this result before it deletes the original.
  if (!ok) unlink(to.c_str());
  return ok;
}

// The order is used twice: the values are positions in sysop_words counted from 1, and the
// comparisons with s_del, s_cp and s_mv below split the commands into groups.
enum : int { s_rm = 1, s_del, s_md, s_mkdir, s_rd, s_rmdir, s_cp, s_copy, s_mv, s_move };
const char* const sysop_words[] = {"RM", "DEL", "MD", "MKDIR", "RD", "RMDIR", "CP", "COPY", "MV", "MOVE", nullptr};

// True means the line was a sysop command, even one that failed with a message; false lets
// fs_command report an unknown command.
bool sysop_command(char* line) {
  const char* rest = line;
  int k = findkey(sysop_words, &rest, 2);
  if (!k) return false;
  char first[fs_path_max + 1], second[fs_path_max + 1];
  const char* after = getword(rest, first, fs_path_max);
  getword(after, second, fs_path_max);
  bool two = k >= s_cp;
  // Indexed by command, so that long forms such as DEL show the syntax of their short form.
  const char* names[] = {"", "RM", "RM", "MD", "MD", "RD", "RD", "CP", "CP", "MV", "MV"};
  if (!*first || (two && !*second)) {
    syntax(names[k], two ? "<OldName> <NewName>" : k <= s_del ? "<FileName>" : "<DirName>", true);
    return true;
  }
  std::string a = resolve(first);
  if (a.empty()) return true;
  std::string name = file_name(a.c_str());
  const char* n = name.c_str();
  switch (k) {
    case s_rm:
    case s_del:
      // RM refuses directories, including links to them, because directory follows links; RD is
      // meant for those and only succeeds when rmdir does.
      if (!exists(name)) putf("File %s does not exist.\n", n);
      else if (directory(name) || unlink(n) != 0) putf("File %s could not be deleted.\n", n);
      else putf("File %s deleted.\n", n);
      break;
    case s_md:
    case s_mkdir:
      if (exists(name)) putf("File or directory %s already exists.\n", n);
      else if (mkdir(n, 0755) != 0) putf("Directory %s could not be created.\n", n);
      else putf("Directory %s created.\n", n);
      break;
    case s_rd:
    case s_rmdir:
      if (!directory(name)) putf("Directory %s does not exist.\n", n);
      else if (rmdir(n) != 0) putf("Directory %s could not be removed.\n", n);
      else putf("Directory %s removed.\n", n);
      break;
    default: {
      std::string b = resolve(second);
      if (b.empty()) return true;
      std::string target = file_name(b.c_str());
      // Copying or moving into a directory keeps the name: "/a/x" to "/b" becomes "/b/x". The test
      // for an existing target below must see this final name.
      if (directory(target)) target += name.substr(name.find_last_of('/'));
      bool move = k >= s_mv;
      if (!exists(name)) {
        putf(ms(text_file_not_found), n);
        break;
      }
      // Needed for moves above all, as rename would silently replace an existing file.
      if (exists(target)) {
        putf(ms(text_file_exists));
        break;
      }
      putf("%s file %s to %s.\n", move ? "Moving" : "Copying", n, target.c_str());
      // rename fails between file systems, so the fallback copies and deletes the original only
      // after a complete copy.
      bool ok = move ? std::rename(n, target.c_str()) == 0 || (copy_file(name, target) && unlink(n) == 0)
                     : copy_file(name, target);
      if (!ok) putf("Error.\n");
    }
  }
  return true;
}

// ---- the command table ----------------------------------------------------------

enum : int { c_path = 1, c_dir, c_ls, c_cd, c_chdir, c_cdup, c_read, c_type, c_get, c_cat, c_rtext,
             c_put, c_wtext, c_bget, c_bin, c_rprg, c_bput, c_wprg, c_yget, c_ryapp, c_yput, c_wyapp,
             c_help, c_question, c_quit, c_bye, c_exit, c_cmdmode, c_ok };
const char* const words[] = {"PATH", "DIR", "LS", "CD", "CHDIR", "CD..", "READ", "TYPE", "GET", "CAT",
                             "RTEXT", "PUT", "WTEXT", "BGET", "BIN", "RPRG", "BPUT", "WPRG", "YGET",
                             "RYAPP", "YPUT", "WYAPP", "HELP", "?", "QUIT", "BYE", "EXIT", "CMDMODE",
                             "#OK#", nullptr};
// The terminating null accounts for the + 1. This catches a missing word, but not two in the wrong
// order.
static_assert(sizeof words / sizeof *words == c_ok + 1, "one word per command");

void change_directory(char* argument) {
  session_t* s = own();
  if (!*argument) {
    putf("Current path: %s\n", s->fspath);
    return;
  }
  std::string resolved = resolve(argument);
  if (resolved.empty()) return;
  // Existence comes before access here, so a missing directory is reported as such and not as
  // denied.
  if (!directory(file_name(resolved.c_str()))) {
    putf(ms(text_no_board_or_dir), resolved.c_str());
    return;
  }
  if (!checked(resolved, fs_read)) return;
  // Stores the resolved form with its final '/', which the text comparison in fs_access needs when
  // the path is checked again.
  copy_cut(s->fspath, sizeof s->fspath, resolved.c_str());
}

void run(int k, char* argument) {
  session_t* s = own();
  switch (k) {
    case c_path: show_paths(); break;
    case c_dir: listing(argument, true); break;
    case c_ls: listing(argument, false); break;
    case c_cd:
    case c_chdir: change_directory(argument); break;
    case c_cdup: {
      // Goes through the usual checks, so a user at the top of a tree is refused unless another
      // tree covers the parent.
      char up[] = "..";
      change_directory(up);
      break;
    }
    case c_read: case c_type: case c_get: case c_cat: case c_rtext:
      // The aliases share one handler, and its syntax message names the main form.
      fetch(argument, transfer_kind::text, "GET");
      break;
    case c_put: case c_wtext: store(argument, transfer_kind::text, "PUT"); break;
    case c_bget: case c_bin: case c_rprg: fetch(argument, transfer_kind::autobin, "BGET"); break;
    case c_bput: case c_wprg: store(argument, transfer_kind::autobin, "BPUT"); break;
    case c_yget: case c_ryapp: fetch(argument, transfer_kind::yapp, "YGET"); break;
    case c_yput: case c_wyapp: store(argument, transfer_kind::yapp, "YPUT"); break;
    case c_help:
    case c_question: {
      char topic[fs_path_max + 1];
      copy_cut(topic, sizeof topic, *argument ? argument : "fs");
      dohelp(topic);
      break;
    }
    case c_quit: case c_bye: case c_exit:
      // Outside file-server mode the command ends silently.
      if (s->fsmode) putf(ms(text_fileserver_back));
      s->fsmode = 0;
      break;
    case c_cmdmode: {
      s->fsmode = 1;
      putf(ms(text_fileserver_on));
      char topic[] = "fsintro";
      dohelp(topic);
      break;
    }
    default: break;   // #OK#: an AutoBIN receiver's acknowledgement
  }
}

}  // namespace

// Works on the text alone: links are not followed and nothing has to exist. Current "/pub/" with
// "..\docs/./a" gives "/docs/a/". Returns 0 and leaves out untouched when the result is too long.
int fs_resolve(const char* current, const char* argument, char* out) {
  std::string arg = argument;
  std::replace(arg.begin(), arg.end(), '\\', '/');
  std::string path = !arg.empty() && arg[0] == '/' ? arg : std::string(current) + "/" + arg;
  // The argument is converted already; this pass covers backslashes in current.
  std::replace(path.begin(), path.end(), '\\', '/');
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the top there is nothing to remove, so ".." cannot climb above the root.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result = absolute ? "/" : "";
  // Each part gets a '/', files included; file_name takes it off again for system calls.
  for (const std::string& p : parts) result += p + "/";
  // fs_path_max does not count the terminator, so out must hold fs_path_max + 1 bytes.
  if (result.size() > static_cast<std::size_t>(fs_path_max)) return 0;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 1;
}

// Expects a path from fs_resolve, without ".." and with a final '/'. Both tests must succeed for
// the same tree: with /pub as a tree and /pub/link leading to /etc, the text matches but the real
// path does not.
int fs_access(const char* resolved, int level) {
  // The sysop is not bound to the trees. Without a session the check goes on with the trees alone.
  if (current_session && current_session->sysop) return 1;
  std::string path = resolved;
  std::string real = real_path(file_name(resolved));
  if (real.empty()) return 0;
  for (const tree& t : trees()) {
    if (t.level < level) continue;
    if (path.compare(0, t.path.size(), t.path)) continue;   // textually below the tree
    // The tree's own path may contain links as well, so both sides are compared in real form.
    std::string top = real_path(file_name(t.path.c_str()));
    if (!top.empty() && contains(top, real)) return 1;
  }
  return 0;
}

void fs_reset() {
  session_t* s = own();
  if (!s) return;
  std::vector<tree> list = trees();
  // The first tree is the starting directory. "off" marks a session without one, and fs_prompt and
  // fs_command test for this word.
  copy_cut(s->fspath, sizeof s->fspath, list.empty() ? "off" : list.front().path.c_str());
}

void fs_prompt() {
  session_t* s = own();
  // Tried again each time, so a session gets its path once trees are configured.
  if (!std::strcmp(s->fspath, "off")) fs_reset();
  putf("VuvuDivi:%s> ", s->fspath);
}

// Handles one input line: it settles the session's path, normalises the text, then offers it to
// the command table, the utility hook and, for a sysop, the file commands. The first taker ends
// the search. The line is changed in place.
void fs_command(char* line) {
  t_setfunc("fs_command");
  session_t* s = own();
  if (s->fsmode) trace(trace_report, s->call, "fs %.100s", line);
  if (!std::strcmp(s->fspath, "off")) fs_reset();
  if (!std::strcmp(s->fspath, "off")) {
    putf(ms(text_fileserver_off));
    return;
  }
  // The trees or links may have changed since the path was set; a user who has lost access starts
  // again at the first tree.
  if (!s->sysop && !fs_access(s->fspath, fs_read)) fs_reset();
  if (std::strlen(line) > static_cast<std::size_t>(fs_path_max)) {
    putf("Sorry, input too long\n");
    // An oversized line goes on as an empty one, which does nothing further, so the copies below
    // fit their buffers uncut.
    line[0] = 0;
  }
  if (s->fsmode) {
    putf("\n");
    char command[fs_path_max + 8];
    std::snprintf(command, sizeof command, "fs: %s", line);
    t_setcmd(command);
  }
  for (char* c = line; *c; c++)
    if (*c == '\\') *c = '/';
  while (*line == ' ') line++;
  // Exactly one letter and a colon, as "C:"; a longer text goes on to the command search.
  if (std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':' && !line[2]) {
    putf("Drive %s not available.\n", line);   // no drives on this system
    return;
  }
  const char* rest = line;
  int k = findkey(words, &rest, 1);
  if (k) {
    char argument[fs_path_max + 1];
    // The handlers take writable text, and trailing blanks must not become part of a file name.
    copy_cut(argument, sizeof argument, rest);
    rtrim(argument);
    run(k, argument);
    return;
  }
  // Raised only while the hook and the sysop commands run. syntax allows for this step through its
  // foreign parameter, and the decrement below must be reached on each path.
  s->fsmode++;
  char copy[fs_path_max + 1];
  copy_cut(copy, sizeof copy, line);
  bool taken = user_hooks.runutil && user_hooks.runutil(copy);
  if (!taken && s->sysop) {
    // Copied afresh, because the hook was given writable text and may have changed it.
    copy_cut(copy, sizeof copy, line);
    taken = sysop_command(copy);
  }
  s->fsmode--;
  // An empty line stays without an error message.
  if (!taken && *line) {
    char word[fs_path_max + 1];
    getword(line, word, fs_path_max);
    putf(ms(text_unknown_command), word);
  }
}
