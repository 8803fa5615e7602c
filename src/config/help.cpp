// Help: opening a language's help file with its index (rebuilt when its first
// line, the help file's modification time, no longer matches), the index walk
// with aliases ("name=target", followed at most help_alias_steps times), the
// subject list of HELP INDEX and the subject display.
#include "config/help.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

// Room for a name of 37 characters, the blank and an offset of up to 19 digits, 57 in all.
constexpr int index_line_max = help_name_max + 24;
// Tested before a step is appended, so the chain can pass this length by one name and its arrow;
// show_subject cuts the final title anyway.
constexpr std::size_t prefix_max = 200;     // the "alias -> " chain of a title
constexpr std::size_t title_max = 72;       // a title framed by colons fits a line of 79

bool subject_line(const char* line) { return line[0] == '\\' && line[1] == '\\'; }

bool begins_with(const char* text, const char* start) {
  return !strncasecmp(text, start, std::strlen(start));
}

// Positions the index at its first entry (past the time line).
void index_rewind(help_t& h) {
  char line[index_line_max + 1];
  std::rewind(h.index);
  readline_bounded(h.index, line, sizeof line);
}

// The next entry of the index; false at its end. Damaged lines are skipped.
bool next_entry(help_t& h, char* name, long& offset) {
  char line[index_line_max + 1];
  while (readline_bounded(h.index, line, sizeof line) >= 0) {
    // The last blank separates the offset, because a subject name may contain blanks itself.
    char* blank = std::strrchr(line, ' ');
    if (!blank) continue;
    *blank = 0;
    char* end;
    offset = std::strtol(blank + 1, &end, 10);
    if (end == blank + 1 || offset < 0) continue;
    std::snprintf(name, help_name_max + 1, "%.*s", help_name_max, line);
    return true;
  }
  return false;
}

// Whether the user asked to stop the output (the terminal layer raises
// session.stop); gives the other tasks their turn. The first time it says so
// with text 156, as the listings do.
bool output_stopped() {
  t_yield(y_slice);
  session_t* s = current_session;
  if (!s || !s->stop) return false;
  if (s->stop == 1) {
    kputf("%s", ms(text_output_stopped));
    s->stop = 2;
  }
  return true;
}

// The offset is that of the first line after the subject's heading, so the display runs until the
// next heading or the end of the file.
void show_subject(help_t& h, const std::string& prefix, const char* name, long offset) {
  std::string title = prefix + name;
  if (title.size() > title_max) title.resize(title_max);
  for (char& c : title)
    if (c == '.') c = ' ';
  // Six more than the title: two colons and a blank on each side.
  std::string colons(title.size() + 6, ':');
  kputf("%s\n:: %s ::\n%s\n", colons.c_str(), title.c_str(), colons.c_str());
  if (std::fseek(h.text, offset, SEEK_SET) != 0) return;
  char line[help_line_max + 1];
  while (readline_bounded(h.text, line, sizeof line) >= 0 && !subject_line(line)) {
    std::size_t n = std::strlen(line);
    if (n && line[n - 1] == '\r') line[n - 1] = 0;
    kputf("%s\n", line);
    if (output_stopped()) return;
  }
}

// Lists an alias under its own name, without the target. Four names of 19 columns go on a line; a
// non-empty sub keeps only the names that begin with it.
void show_index(help_t& h, const char* sub) {
  kputf("%s", ms(text_help_subjects));
  char name[help_name_max + 1];
  long offset;
  int column = 0;
  while (next_entry(h, name, offset)) {
    cutat(name, '=');
    if (*sub && !begins_with(name, sub)) continue;
    kputf("%-19s%s", name, ++column % 4 ? " " : "\n");
  }
  kputf("\n");
}

// The target must hold help_name_max + 1 bytes; longer parts are cut to that.
void copy_cut(char* to, const char* from, std::size_t n) {
  std::snprintf(to, help_name_max + 1, "%.*s", static_cast<int>(n), from);
}

}  // namespace

int helpopen(const char* suffix, help_t& h) {
  t_setfunc("helpopen");
  char lower[4];
  int n = 0;
  // Only letters and digits are taken, at most three, so the names built below stay inside msg and
  // fit their 24 bytes.
  for (const char* p = suffix; *p && n < 3; p++)
    if (std::isalnum(static_cast<unsigned char>(*p)))
      lower[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  lower[n] = 0;
  if (!n) return 0;
  std::snprintf(h.textname, sizeof h.textname, "msg/help.%s", lower);
  std::snprintf(h.indexname, sizeof h.indexname, "msg/helpidx.%s", lower);
  h.text = s_fopen(h.textname, "srt");
  if (!h.text) return 0;
  h.index = s_fopen(h.indexname, "srb");
  if (h.index) {
    char line[index_line_max + 1];
    if (readline_bounded(h.index, line, sizeof line) < 0 ||
        std::strtoll(line, nullptr, 10) != static_cast<long long>(filetime(h.textname))) {
      // A stale index is closed here so that helpindex can create it anew under the same name.
      s_fclose(h.index);
      h.index = nullptr;
    }
  }
  if (!h.index && !helpindex(h)) {
    helpclose(h);
    return 0;
  }
  return 1;
}

int helpindex(help_t& h) {
  t_setfunc("helpindex");
  h.index = s_fopen(h.indexname, "sw+t");
  if (!h.index) return 0;
  s_fsetopt(h.index, close_delete_on_kill);
  std::fprintf(h.index, "%ld\n", static_cast<long>(filetime(h.textname)));
  std::rewind(h.text);
  char line[help_line_max + 1];
  int count = 0;
  while (readline_bounded(h.text, line, sizeof line) >= 0)
    if (subject_line(line)) {
      rtrim(line);
      // The position is taken after the heading was read, so it points at the subject's text: a
      // heading \\FORWARD of 10 bytes with its line end, starting at 100, gives "FORWARD 110". The
      // precision 37 equals help_name_max, and the width 1 turns an empty name into a blank.
      std::fprintf(h.index, "%1.37s %ld\n", line + 2, std::ftell(h.text));
      count++;
    }
  trace(trace_log, "helpindex", "%d subjects in %s", count, h.textname);
  // The stream changes from writing to reading here, which needs the flush and the repositioning.
  // On failure the files stay open for helpopen to close.
  if (std::fflush(h.index) != 0) return 0;
  index_rewind(h);
  return 1;
}

// Accepts a partly opened help_t, and a second call does nothing.
void helpclose(help_t& h) {
  if (h.text) s_fclose(h.text);
  if (h.index) s_fclose(h.index);
  h.text = h.index = nullptr;
}

// Splits the argument, which it changes in place, into topic and sub, then walks the index for the
// first entry matching both. An alias replaces topic and sub and restarts the walk.
void dohelp(char* argument) {
  t_setfunc("dohelp");
  upper_case(argument);
  while (*argument == ' ') argument++;
  rtrim(argument);
  char topic[help_name_max + 1], sub[help_name_max + 1] = "";
  // A blank takes precedence over a dot, so "A.B C" gives topic "A.B" and sub "C", while "A B" and
  // "A.B" ask for the same.
  const char* split = std::strchr(argument, ' ');
  if (!split) split = std::strchr(argument, '.');
  if (split) {
    copy_cut(topic, argument, static_cast<std::size_t>(split - argument));
    const char* rest = split + 1;
    while (*rest == ' ') rest++;
    copy_cut(sub, rest, std::strlen(rest));
  } else {
    copy_cut(topic, argument, std::strlen(argument));
  }
  if (!*topic) std::strcpy(topic, "HELP");

  help_t h;
  // A failed helpopen leaves no file open, so the same h can be tried with the next language.
  if (!helpopen(ms(text_suffix), h) && !helpopen("GB", h) && !helpopen("DL", h)) {
    kputf("%s", ms(text_no_help));
    trace(trace_serious, "dohelp", "%s", ms(text_no_help));
    return;
  }
  // The arguments are reversed on purpose: any abbreviation such as "I" or "IND" asks for the
  // index. An empty topic would match too, but it has become "HELP" above.
  if (begins_with("INDEX", topic)) {
    show_index(h, sub);
    helpclose(h);
    return;
  }
  bool all = !std::strcmp(topic, "ALL");
  std::string prefix;
  int steps = 0;
  bool shown = false;
  char name[help_name_max + 1];
  long offset;
  while (next_entry(h, name, offset)) {
    char own[help_name_max + 1];
    // The name is split in a copy, as target must stay valid while topic and sub are overwritten
    // from it.
    std::snprintf(own, sizeof own, "%s", name);
    char* target = std::strchr(own, '=');
    if (target) *target++ = 0;
    if (!all) {
      if (!begins_with(own, topic)) continue;
      const char* dot = std::strchr(own, '.');
      if (*sub && (!dot || !begins_with(dot + 1, sub))) continue;
    }
    if (target) {
      // ALL shows each subject at its own place, so following aliases would repeat text.
      if (all) continue;
      if (++steps > help_alias_steps) {
        trace(trace_serious, "help", "cyclic link %s.%s", topic, sub);
        helpclose(h);
        return;
      }
      if (prefix.size() < prefix_max) prefix += std::string(own) + " -> ";
      const char* dot = std::strchr(target, '.');
      copy_cut(topic, target, dot ? static_cast<std::size_t>(dot - target) : std::strlen(target));
      copy_cut(sub, dot ? dot + 1 : "", dot ? std::strlen(dot + 1) : 0);
      // The target may stand before its alias in the index, so the search starts again from the
      // top.
      index_rewind(h);
      continue;
    }
    show_subject(h, prefix, name, offset);
    shown = true;
    // A single request ends with its first match. For ALL this second stop test ends the walk
    // after show_subject broke off, and text 156 is not repeated because stop is then 2.
    if (!all || output_stopped()) break;
  }
  if (!shown) kputf(ms(text_no_help_for), topic, sub);
  helpclose(h);
}
