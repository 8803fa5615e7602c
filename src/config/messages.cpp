// Message texts: the language table (at most 40 languages, from speech.vrn and
// the directory msg), the generation number that invalidates the sessions'
// cached language index, loading and unloading of the 190 texts per language
// and the lookups ms, msg_callspeech and msg_langindex. Texts and table belong
// to the system, not to the task that happened to load them.
#include "config/messages.h"

#include <dirent.h>
#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>
#include "config/hooks.h"
#include "kernel/files.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr int speech_line_max = 79;
constexpr int prefix_max = 68;          // characters of a prefix list
constexpr int description_max = 68;     // characters of a language's description
constexpr int code_max = 3;
constexpr int text_line_max = 255;      // characters read of one messages-file line
constexpr uint32_t unload_ticks = 3276; // about three minutes without use

using text_block = char[msg_text_count][msg_text_max + 1];

struct language_t {
  char code[code_max + 1];
  text_block* texts;                     // null while not loaded
  char prefixes[prefix_max + 2];         // " " + prefix list, or " NONE"
  char description[description_max + 6]; // " " + first line of the file
  uint32_t lastuse;                      // tick of the last lookup
};

struct speech_row {
  char code[code_max + 1];
  char prefixes[prefix_max + 2];
};

language_t languages[max_languages];
int language_count = 0;
unsigned generation = 0;
int nosession_language = -1;             // cache of callers without a session
unsigned nosession_generation = 0;

const char* const ham_table[] = {
    "GB A EI G K M N VE VK W", "CT CS CT CU",
    "DL DB DC DD DEU DF DG DH DJ DK DL DM DN DO OE HB IN3 IW3", "EA EA EB EC ED XE LU CE",
    "FF F ON 3A 3C VE2 VA2 VE9 T", "HA HA HG", "HRV 9A T9 Z3", "I I HV", "LX LX",
    "NL PD PE PA PB PI", "OK OK", "OM OM", "PL SN SO SP SQ SR 3Z HF", "RUS R U EW EX EY EZ",
    "S5 S5 SVN SI", "TA TA", "TRK", "BAD", "BAY", "BW", "KL", "PF",
};
const char* const cb_table[] = {
    "GB UK ENG USA", "CT POR", "DL D DB DC DD DEU DF DG DH DJ DK DL DM DN DO AT HE",
    "EA ESP SPA", "FF FRA", "HA HUN", "HRV CRO", "I ITA IT", "LX LUX", "NL NL BEL", "OK CZ", "OM",
    "PL POL", "RUS RUS", "S5 SLO", "TA TUR", "TRK", "BAD", "BAY", "BW", "KL", "PF",
};

// Whether a task's session holds the language: its texts may be held across
// a wait (a question and its answer), so only unused languages are unloaded.
bool in_use(int index) {
  for (const tcb_t* t : task_table)
    if (t && t->session && t->session->languagegen == generation && t->session->language == index)
      return true;
  return false;
}

void free_texts(language_t& l) {
  if (l.texts) t_free(l.texts);
  l.texts = nullptr;
}

int index_of(const char* code) {
  for (int i = 0; i < language_count; i++)
    if (!strcasecmp(languages[i].code, code)) return i;
  return -1;
}

void ensure_table() {
  if (!language_count) msg_search();
}

// One speech.vrn line (comment cut, trailing blanks removed, upper case) as a row.
void parse_speech_line(const char* line, speech_row& row) {
  while (*line == ' ') line++;
  std::size_t n = std::strcspn(line, " ");
  int code_length = static_cast<int>(std::min<std::size_t>(n, code_max));
  std::snprintf(row.code, sizeof row.code, "%.*s", code_length, line);
  line += n;
  while (*line == ' ') line++;
  std::snprintf(row.prefixes, sizeof row.prefixes, " %.*s", prefix_max, *line ? line : "NONE");
}

// Reads speech.vrn into rows (creating it when missing); returns the row count.
int read_speech(speech_row* rows) {
  FILE* f = s_fopen("speech.vrn", "srt");
  if (!f) {
    bool cb = m.callformat != 0;
    if (FILE* w = s_fopen("speech.vrn", "sat")) {
      const char* const* table = cb ? cb_table : ham_table;
      std::size_t rows_in_table = cb ? std::size(cb_table) : std::size(ham_table);
      for (std::size_t i = 0; i < rows_in_table; i++) std::fprintf(w, "%s\n", table[i]);
      s_fclose(w);
    }
    trace(trace_serious, "msg_search", "speech.vrn (%s) created", cb ? "cb" : "ham");
    f = s_fopen("speech.vrn", "srt");
    if (!f) {
      trace(trace_serious, "msg_search", "speech.vrn fatal error");
      return 0;
    }
  }
  int count = 0, number = 0;
  char line[speech_line_max + 1];
  while (readline_bounded(f, line, sizeof line) >= 0) {
    number++;
    if (line[0] == ';') continue;
    cutat(line, ';');
    rtrim(line);
    upper_case(line);
    if (count == max_languages) continue;
    if (!line[strspn(line, " ")]) {
      trace(trace_serious, "msg_search", "speech.vrn has corrupt format, line %d", number);
      rows[count++] = speech_row{"", " NONE"};
      continue;
    }
    parse_speech_line(line, rows[count++]);
  }
  s_fclose(f);
  return count;
}

// The extension of a messages file that counts as a language, or null.
const char* language_extension(const char* name) {
  if (!std::strstr(name, "messages")) return nullptr;
  const char* dot = std::strrchr(name, '.');
  if (!dot || !std::isalpha(static_cast<unsigned char>(dot[1])) || !strcasecmp(dot + 1, "BAK"))
    return nullptr;
  return dot + 1;
}

// The names of the files in msg that are languages, in name order.
std::vector<std::string> language_files() {
  std::vector<std::string> names;
  if (DIR* d = opendir("msg")) {
    while (dirent* e = readdir(d))
      if (language_extension(e->d_name) && e->d_type != DT_DIR) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void read_description(const std::string& file, language_t& l) {
  char line[description_max + 1] = "";
  if (FILE* f = s_fopen(("msg/" + file).c_str(), "srt")) {
    if (readline_bounded(f, line, sizeof line) < 0) line[0] = 0;
    s_fclose(f);
  }
  for (char* p = line; *p; p++)
    if (static_cast<unsigned char>(*p) < ' ') *p = 0;   // the line end of a CRLF file
  upper_case(line);
  std::snprintf(l.description, sizeof l.description, " %s", *line ? line : l.code);
}

// Text of one messages-file line after its opening quote.
void parse_text(const char* p, char* text) {
  int n = 0;
  for (; *p && n < msg_text_max; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || (c < ' ' && c != 27)) break;
    if (c == '\\') {
      unsigned char e = static_cast<unsigned char>(p[1]);
      if (!e || (e < ' ' && e != 27)) break;
      p++;
      c = e == 'a' ? 7 : e == 'n' ? '\n' : e == 'r' ? '\r' : e;   // others: the character itself
    }
    text[n++] = static_cast<char>(c);
  }
  text[n] = 0;
}

// The language code of the current session's user ("" without one).
const char* user_code() {
  static char code[code_max + 1];
  code[0] = 0;
  if (current_session && config_hooks.user_language)
    std::snprintf(code, sizeof code, "%.*s", code_max, config_hooks.user_language(current_session));
  return code;
}

const char* file_suffix(int index) {
  static char suffix[code_max + 1];
  const char* open = std::strchr(languages[index].prefixes, '(');
  if (open) {
    int n = 0;
    for (const char* p = open + 1; *p && *p != ')' && *p != ' ' && n < code_max; p++)
      suffix[n++] = *p;
    suffix[n] = 0;
    if (n) return suffix;
  }
  const char* user = user_code();
  std::snprintf(suffix, sizeof suffix, "%s", *user ? user : languages[index].code);
  return suffix;
}

}  // namespace

void msg_search() {
  t_setfunc("msg_search");
  speech_row rows[max_languages];
  int row_count = read_speech(rows);
  language_t table[max_languages];
  int count = 0;
  for (const std::string& file : language_files()) {
    char code[code_max + 1];
    std::snprintf(code, sizeof code, "%s", language_extension(file.c_str()));
    upper_case(code);
    bool known = false;
    for (int i = 0; i < count; i++) known = known || !std::strcmp(table[i].code, code);
    if (known) continue;
    if (count == max_languages) {
      trace(trace_serious, "msg_search", "too many languages");
      break;
    }
    language_t& l = table[count++];
    l = language_t{};
    std::memcpy(l.code, code, sizeof code);
    const speech_row* row = nullptr;
    for (int i = 0; i < row_count && !row; i++)
      if (!std::strcmp(rows[i].code, code)) row = &rows[i];
    if (!row) trace(trace_serious, "msg_search", "%s not defined in speech.vrn", code);
    std::snprintf(l.prefixes, sizeof l.prefixes, "%s", row ? row->prefixes : " NONE");
    read_description(file, l);
  }
  // the new table replaces the old one without a wait in between
  for (int i = 0; i < language_count; i++) free_texts(languages[i]);
  std::copy(table, table + count, languages);
  language_count = count;
  generation++;
}

int msg_load(const char* code) {
  t_setfunc("msg_load");
  int index = index_of(code);
  if (index < 0) return -1;
  char name[40], lower[code_max + 1];
  std::snprintf(lower, sizeof lower, "%s", languages[index].code);
  lower_case(lower);
  std::snprintf(name, sizeof name, "msg/messages.%s", lower);
  FILE* f = s_fopen(name, "srt");
  if (!f) return -1;
  index = index_of(code);   // the table may have been rebuilt while waiting for the file
  if (index < 0) {
    s_fclose(f);
    return -1;
  }
  language_t& l = languages[index];
  free_texts(l);
  auto* texts = static_cast<text_block*>(t_malloc(sizeof(text_block), "*msg"));
  if (!texts) {
    s_fclose(f);
    return -1;
  }
  char line[text_line_max + 1];
  int count = 0;
  if (readline_bounded(f, line, sizeof line) >= 0)   // the description
    while (count < msg_text_count && readline_bounded(f, line, sizeof line) >= 0)
      if (line[0] == '"') parse_text(line + 1, (*texts)[count++]);
  s_fclose(f);
  if (count < msg_text_count)
    trace(trace_serious, "msg_load", "%s: %d lines missing", l.code, msg_text_count - count);
  for (int i = count; i < msg_text_count; i++) std::strcpy((*texts)[i], "_");
  trace(trace_report, "msg_load", "%s: %d lines", l.code, count);
  l.texts = texts;
  l.lastuse = ticks();
  return index;
}

void msg_dealloc(int all) {
  t_setfunc("msg_dealloc");
  if (all) {
    for (int i = 0; i < language_count; i++) free_texts(languages[i]);
    language_count = 0;
    msg_search();
    trace(trace_report, "msg_dealloc", "new messages");
    return;
  }
  bool unloaded = false;
  uint32_t now = ticks();
  for (int i = 0; i < language_count; i++) {
    language_t& l = languages[i];
    if (l.texts && now - l.lastuse > unload_ticks && !in_use(i)) {
      free_texts(l);
      unloaded = true;
      trace(trace_report, "msg_dealloc", "%s remove", l.code);
    }
  }
  if (unloaded) generation++;
}

int msg_langindex(const char* code) {
  for (const char* c : {code, "GB", "DL"}) {
    int i = index_of(c);
    if (i >= 0) return i;
  }
  return -1;
}

const char* ms(msg_text n) {
  t_setfunc("ms");
  ensure_table();
  int& index = current_session ? current_session->language : nosession_language;
  unsigned& found_at = current_session ? current_session->languagegen : nosession_generation;
  if (found_at != generation || index < 0 || index >= language_count) {
    index = msg_langindex(user_code());
    if (index < 0) {
      trace(trace_abort, "ms", "no msg file ('msg/messages.gb' must exist)");
      return "_";
    }
    if (!languages[index].texts) {
      char code[code_max + 1];
      std::memcpy(code, languages[index].code, sizeof code);
      index = msg_load(code);
      if (index < 0) index = msg_langindex(code);
      if (index < 0) return "_";
    }
    found_at = generation;
  }
  language_t& l = languages[index];
  l.lastuse = ticks();
  if (n == text_suffix) return file_suffix(index);
  if (n < 0 || n >= msg_text_count || !l.texts) return "_";
  return (*l.texts)[n];
}

const char* msg_callspeech(const char* call) {
  ensure_table();
  char up[code_max + 1];
  std::snprintf(up, sizeof up, "%s", call);
  upper_case(up);
  char whole[16];
  std::snprintf(whole, sizeof whole, "%s", call);
  upper_case(whole);
  if (!*up) return "??";
  for (int len = code_max; len >= 1; len--) {
    char probe[code_max + 2];
    std::snprintf(probe, sizeof probe, " %.*s", len, up);
    std::size_t plen = std::strlen(probe);
    for (int i = 0; i < language_count; i++) {
      if (!std::strcmp(languages[i].code, whole)) return languages[i].code;
      // a whole prefix: the probe followed by neither a letter nor a digit
      for (const char* p = std::strstr(languages[i].prefixes, probe); p;
           p = std::strstr(p + 1, probe))
        if (!std::isalnum(static_cast<unsigned char>(p[plen]))) return languages[i].code;
    }
  }
  return "??";
}

int msg_isspeech(const char* code) {
  ensure_table();
  return index_of(code) >= 0;
}

void msg_listspeech() {
  ensure_table();
  for (int i = 0; i < language_count; i++)
    kputf("%3s: %s (%s )\n", languages[i].code, languages[i].description, languages[i].prefixes);
}

int msg_langcount() { return language_count; }
