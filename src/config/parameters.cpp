// Mailbox parameters: the key table of init.vrn in recognition order (its order
// decides which key an abbreviation selects), the defaults, the line parser
// mbinitbef, the writer parsave with the canonical layout and the start-up load
// parload.
#include "config/parameters.h"

#include <strings.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include "config/hooks.h"
#include "config/text.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"


namespace {

constexpr uint32_t maxbids_minimum = 131072;

enum class kind {
  text,         // stored as typed
  upper,        // stored upper-cased
  path,         // lower case, '/' separators, one trailing '/' removed, directory created
  boxaddress,   // upper case; sets boxcall
  mycall,       // up to four callsigns
  sword,        // signed 16-bit number
  uword,        // unsigned 16-bit number
  ulong,        // unsigned 32-bit number
  letters,      // option letters added to a set
  ignored,      // recognised, without effect
};

constexpr unsigned omit_zero = 1;   // not written while the value is 0
constexpr unsigned no_read = 2;     // written with its value; reading it has no effect

struct param_key {
  const char* name;       // keyword, upper case
  kind type;
  void* field;            // the record field (null for ignored keys)
  int size;               // width of a string field, index of an option set
  void (*correct)();      // range correction after storing, or null
  unsigned flags;
};

void zero_is_999_infolife() { if (!m.infolife) m.infolife = 999; }
void zero_is_999_userlife() { if (!m.userlife) m.userlife = 999; }
void zero_is_999_oldestfwd() { if (!m.oldestfwd) m.oldestfwd = 999; }
void correct_oldestbeacon() { if (!m.oldestbeacon || m.oldestbeacon > 1000) m.oldestbeacon = 1; }
void correct_maxbids() { if (m.maxbids < maxbids_minimum) m.maxbids = maxbids_minimum; }
void correct_bidoffset() { if (m.bidoffset > 3) m.bidoffset = 0; }
void correct_ltquery() { if (m.ltquery > 2) m.ltquery = 0; }
void correct_tellmode() { if (m.tellmode > 2) m.tellmode = 2; }

void correct_callformat() {
  if (m.callformat > 2) m.callformat = 0;
  if (!callvalid(m.boxcall)) {
    trace(trace_serious, "mbinitbef", "box callformat wrong, not saved");
    m.callformat = 2;
  }
}

void correct_paclen() {
  if (m.paclen && (m.paclen < 40 || m.paclen > 255)) {
    trace(trace_serious, "mbinitbef", "paclen only between 40-255 or 0");
    m.paclen = 0;
  }
}

void correct_minpaclen() {
  if (m.minpaclen < 40) {
    trace(trace_serious, "mbinitbef", "minpaclen too small, now 40");
    m.minpaclen = 40;
  }
}

void correct_maxpaclen() {
  if (m.maxpaclen > 256) {
    trace(trace_serious, "mbinitbef", "maxpaclen too big, now 256");
    m.maxpaclen = 256;
  }
  if (m.maxpaclen <= m.minpaclen) {
    trace(trace_serious, "mbinitbef", "maxpaclen <= minpaclen, now 256");
    m.maxpaclen = 256;
  }
}

// The 80 keywords in recognition order.
const param_key keys[] = {
    {"BOXADRESS", kind::boxaddress, m.boxaddress, boxaddress_size, nullptr, 0},
    {"BOXADDRESS", kind::boxaddress, m.boxaddress, boxaddress_size, nullptr, 0},
    {"BOXHEADER", kind::text, m.boxheader, boxheader_size, nullptr, 0},
    {"SYSOPCALL", kind::upper, m.sysopcall, boxcall_size, nullptr, 0},
    {"SYSOPBELL", kind::uword, &m.sysopbell, 0, nullptr, 0},
    {"INFOLIFE", kind::uword, &m.infolife, 0, zero_is_999_infolife, 0},
    {"USERLIFE", kind::uword, &m.userlife, 0, zero_is_999_userlife, 0},
    {"OLDESTFWD", kind::uword, &m.oldestfwd, 0, zero_is_999_oldestfwd, 0},
    {"OLDESTBEACON", kind::uword, &m.oldestbeacon, 0, correct_oldestbeacon, 0},
    {"TRACELEVEL", kind::uword, &m.tracelevel, 0, nullptr, 0},
    {"FWDTRACE", kind::uword, &m.fwdtrace, 0, nullptr, 0},
    {"USERPATH", kind::path, m.userpath, path_param_size, nullptr, 0},
    {"INFOPATH", kind::path, m.infopath, path_param_size, nullptr, 0},
    {"FWDSSID", kind::uword, &m.fwdssid, 0, nullptr, 0},
    {"USERQUOTA", kind::sword, &m.userquota, 0, nullptr, 0},
    {"USVSENSE", kind::sword, &m.usvsense, 0, nullptr, 0},
    {"WATCHDOG", kind::sword, &m.watchdog, 0, nullptr, 0},
    {"MAXLOGINS", kind::sword, &m.maxlogins, 0, nullptr, 0},
    {"DISABLE", kind::sword, &m.disable, 0, nullptr, 0},
    {"DEFPROMPT", kind::text, m.defprompt, defprompt_size, nullptr, 0},
    {"DEFHELP", kind::uword, &m.defhelp, 0, nullptr, 0},
    {"DEFLINES", kind::uword, &m.deflines, 0, nullptr, 0},
    {"DEFLF", kind::uword, &m.deflf, 0, nullptr, 0},
    {"DEFCMD", kind::upper, m.defcmd, defcmd_size, nullptr, 0},
    {"DEFSPEECH", kind::ignored, nullptr, 0, nullptr, 0},
    {"DEFIDIR", kind::letters, m.listopt, lo_idir, nullptr, 0},
    {"DEFUDIR", kind::letters, m.listopt, lo_udir, nullptr, 0},
    {"DEFILIST", kind::letters, m.listopt, lo_ilist, nullptr, 0},
    {"DEFULIST", kind::letters, m.listopt, lo_ulist, nullptr, 0},
    {"MAILBEACON", kind::sword, &m.mailbeacon, 0, nullptr, 0},
    {"PURGEHOUR", kind::ignored, nullptr, 0, nullptr, 0},
    {"DEFIREAD", kind::letters, m.listopt, lo_iread, nullptr, 0},
    {"DEFUREAD", kind::letters, m.listopt, lo_uread, nullptr, 0},
    {"DEFCHECK", kind::letters, m.listopt, lo_check, nullptr, 0},
    {"DEFPS", kind::letters, m.listopt, lo_ps, nullptr, 0},
    {"READLOCK", kind::sword, &m.readlock, 0, nullptr, 0},
    {"NEXTBID", kind::ignored, nullptr, 0, nullptr, 0},
    {"NEXTFILE", kind::ignored, nullptr, 0, nullptr, 0},
    {"SCROLLDELAY", kind::sword, &m.scrolldelay, 0, nullptr, no_read},
    {"TIMESLOT", kind::sword, &m.timeslot, 0, nullptr, no_read},
    {"DOSINPUT", kind::sword, &m.dosinput, 0, nullptr, 0},
    {"HADRSTORE", kind::uword, &m.hadrstore, 0, nullptr, no_read},
    {"USERPW", kind::sword, &m.userpw, 0, nullptr, 0},
    {"REMERASE", kind::uword, &m.remerase, 0, nullptr, 0},
    {"ERASELOG", kind::uword, &m.eraselog, 0, nullptr, 0},
    {"CREATEBOARD", kind::sword, &m.createboard, 0, nullptr, 0},
    {"MAXBIDS", kind::ulong, &m.maxbids, 0, correct_maxbids, 0},
    {"FWDTIMEOUT", kind::uword, &m.fwdtimeout, 0, nullptr, 0},
    {"USRTIMEOUT", kind::uword, &m.usrtimeout, 0, nullptr, 0},
    {"MYCALL", kind::mycall, m.mycall, 0, nullptr, 0},
    {"NOPURGE", kind::uword, &m.nopurge, 0, nullptr, 0},
    {"SAVEBROKEN", kind::sword, &m.savebroken, 0, nullptr, 0},
    {"BIDOFFSET", kind::uword, &m.bidoffset, 0, correct_bidoffset, omit_zero},
    {"CALLFORMAT", kind::uword, &m.callformat, 0, correct_callformat, omit_zero},
    {"PACLEN", kind::sword, &m.paclen, 0, correct_paclen, 0},
    {"MINPACLEN", kind::sword, &m.minpaclen, 0, correct_minpaclen, 0},
    {"MAXPACLEN", kind::sword, &m.maxpaclen, 0, correct_maxpaclen, 0},
    {"ALTBOARDINFO", kind::sword, &m.altboardinfo, 0, nullptr, 0},
    {"TIMEOUTWARNING", kind::sword, &m.timeoutwarning, 0, nullptr, 0},
    {"NOUNKNOWNROUTE", kind::sword, &m.nounknownroute, 0, nullptr, 0},
    {"ASKLOGIN", kind::sword, &m.asklogin, 0, nullptr, 0},
    {"SMOOTHHEADER", kind::sword, &m.smoothheader, 0, nullptr, 0},
    {"SFONLY", kind::sword, &m.sfonly, 0, nullptr, 0},
    {"M_FILTER", kind::text, m.m_filter, m_filter_size, nullptr, 0},
    {"OLDUMAIL", kind::uword, &m.oldumail, 0, nullptr, 0},
    {"LTQUERY", kind::uword, &m.ltquery, 0, correct_ltquery, 0},
    {"DEFSTATUS", kind::uword, &m.defstatus, 0, nullptr, 0},
    {"TELLMODE", kind::uword, &m.tellmode, 0, correct_tellmode, 0},
    {"NOPOPSMTP", kind::ignored, nullptr, 0, nullptr, 0},
    {"HTTPACCOUNT", kind::ignored, nullptr, 0, nullptr, 0},
    {"HTTPGUESTFIRST", kind::ignored, nullptr, 0, nullptr, 0},
    {"HTTPTTYPW", kind::ignored, nullptr, 0, nullptr, 0},
    {"UNSECURETTYPW", kind::ignored, nullptr, 0, nullptr, 0},
    {"HOLDTIME", kind::uword, &m.holdtime, 0, nullptr, 0},
    {"DEFREA", kind::sword, &m.defrea, 0, nullptr, 0},
    {"DEFHOLD", kind::uword, &m.defhold, 0, nullptr, 0},
    {"CRTSAVE", kind::uword, &m.crtsave, 0, nullptr, 0},
    {"PCISUTC", kind::sword, &m.pcisutc, 0, nullptr, 0},
    {"STIMEOFFSET", kind::sword, &m.stimeoffset, 0, nullptr, 0},
    {"FSPATH", kind::text, m.fspath, fspath_size, nullptr, 0},
};
constexpr int key_count = sizeof keys / sizeof keys[0];
static_assert(key_count == 80);

// The keyword list in the form findkey reads: the names, then a null.
struct keyword_list {
  const char* names[key_count + 1];
  keyword_list() {
    for (int i = 0; i < key_count; i++) names[i] = keys[i].name;
    names[key_count] = nullptr;
  }
};
const keyword_list keywords;

// The canonical layout of init.vrn: section lines and keys in writing order.
const char* const layout[] = {
    "; --- mailbox ---", "boxaddress", "boxheader", "sysopcall", "callformat", "savebroken",
    "infopath", "userpath", "fspath", "remerase", "maxbids", "bidoffset",
    "; --- packet interface ---", "mycall", "fwdssid",
    "; --- timers ---", "infolife", "userlife", "oldestfwd", "oldestbeacon", "fwdtimeout",
    "usrtimeout", "holdtime",
    "; --- logging ---", "tracelevel", "fwdtrace", "eraselog", "hadrstore",
    "; --- system ---", "disable", "sfonly", "usvsense", "watchdog", "timeslot", "dosinput",
    "sysopbell", "crtsave", "pcisutc", "stimeoffset", "scrolldelay",
    "; --- user constraints ---", "paclen", "minpaclen", "maxpaclen", "mailbeacon",
    "altboardinfo", "timeoutwarning", "nounknownroute", "asklogin", "smoothheader", "userquota",
    "maxlogins", "userpw", "readlock", "createboard", "nopurge", "ltquery", "m_filter",
    "; --- server ---", "tellmode", "oldumail",
    "; --- user defaults ---", "defstatus", "defprompt", "defcmd", "defhelp", "deflines", "deflf",
    "defidir", "defudir", "defilist", "defulist", "defiread", "defuread", "defcheck", "defps",
    "defrea", "defhold",
};

uint32_t letter_set(const char* letters) {
  uint32_t set = 0;
  for (const char* p = letters; *p; p++)
    if (*p >= 'A' && *p <= 'Z') set |= 1u << (*p - 'A');
  return set;
}

// The usual decimal conversion: leading blanks, a sign, digits.
long long decimal(const char* value) { return std::strtoll(value, nullptr, 10); }

void derive_boxcall() {
  char call[boxaddress_size];
  copy_cut(call, sizeof call, m.boxaddress);
  cutat(call, '.');
  call[boxcall_size - 1] = 0;
  cutat(call, '-');
  copy_cut(m.boxcall, boxcall_size, call);
}

void store_mycall(char* value) {
  upper_case(value);
  int count = 0;
  char* p = value;
  while (count < mycall_slots) {
    while (*p == ' ') p++;
    if (!*p) break;
    int n = 0;
    while (p[n] && p[n] != ' ') n++;
    std::snprintf(m.mycall[count], mycall_size, "%.*s", n, p);
    count++;
    p += n;
  }
  m.mycall_count = count;
}

void store(const param_key& key, char* value, int fromfile) {
  switch (key.type) {
    case kind::text:
      copy_cut(static_cast<char*>(key.field), static_cast<std::size_t>(key.size), value);
      break;
    case kind::upper:
      upper_case(value);
      copy_cut(static_cast<char*>(key.field), static_cast<std::size_t>(key.size), value);
      break;
    case kind::path: {
      char* field = static_cast<char*>(key.field);
      lower_case(value);
      slashpath(value);
      copy_cut(field, static_cast<std::size_t>(key.size), value);
      std::size_t n = std::strlen(field);
      if (n && field[n - 1] == '/') field[n - 1] = 0;
      if (*field) xmkdir(field);
      break;
    }
    case kind::boxaddress:
      upper_case(value);
      copy_cut(m.boxaddress, boxaddress_size, value);
      derive_boxcall();
      if (!fromfile && callvalid(m.boxcall)) m.disable = 0;
      break;
    case kind::mycall:
      store_mycall(value);
      break;
    case kind::sword:
      *static_cast<int*>(key.field) = static_cast<int16_t>(static_cast<uint16_t>(decimal(value)));
      break;
    case kind::uword:
      *static_cast<unsigned*>(key.field) = static_cast<uint16_t>(decimal(value));
      break;
    case kind::ulong: {
      long long v = decimal(value);
      *static_cast<uint32_t*>(key.field) = v < 0 ? 0 : static_cast<uint32_t>(v);
      break;
    }
    case kind::letters:
      upper_case(value);
      static_cast<uint32_t*>(key.field)[key.size] |= letter_set(value);
      break;
    case kind::ignored:
      break;
  }
  if (key.correct) key.correct();
}

void set_defaults() {
  m = mailbox_params{};
  copy_cut(m.boxaddress, boxaddress_size, "MYCALL.#BAY.DEU.EU");
  derive_boxcall();
  copy_cut(m.boxheader, boxheader_size, "Varnuma");
  copy_cut(m.sysopcall, boxcall_size, "N0CALL");
  copy_cut(m.infopath, path_param_size, "info");
  copy_cut(m.userpath, path_param_size, "user");
  copy_cut(m.fspath, fspath_size, "off");
  copy_cut(m.m_filter, m_filter_size, "off");
  copy_cut(m.defprompt, defprompt_size, "(%b)-->");
  copy_cut(m.defcmd, defcmd_size, "D");
  m.remerase = 1;
  m.maxbids = 262144;
  m.fwdssid = 8;
  m.infolife = m.userlife = 999;
  m.oldestfwd = 30;
  m.oldestbeacon = 1;
  m.fwdtimeout = 60;
  m.hadrstore = 2;
  m.disable = 1;
  m.dosinput = 1;
  m.stimeoffset = 1;
  m.scrolldelay = 1;
  m.minpaclen = 40;
  m.maxpaclen = 256;
  m.mailbeacon = 1;
  m.userpw = 1;
  m.createboard = 1;
  m.tellmode = 2;
  m.defhelp = 2;
  m.listopt[lo_idir] = letter_set("ADEKLMWYZ");
  m.listopt[lo_udir] = letter_set("ADKLMTWYZ");
  m.listopt[lo_ilist] = letter_set("ABDJQTWXY");
  m.listopt[lo_ulist] = letter_set("ABDJQTWXY");
  m.listopt[lo_iread] = letter_set("ABDEILMPRTUWYZ");
  m.listopt[lo_uread] = letter_set("ABDEILMPRTUWYZ");
  m.listopt[lo_check] = letter_set("ABDEJLMWY");
}

void refresh_own_entry() {
  if (config_hooks.hadr_refresh_own) config_hooks.hadr_refresh_own();
}

const param_key* key_named(const char* name) {
  for (const param_key& key : keys)
    if (!strcasecmp(key.name, name)) return &key;
  return nullptr;
}

// The line of one key in the canonical layout (none for a key written only
// when set while its value is 0).
void write_key(FILE* f, const char* name) {
  const param_key& key = *key_named(name);
  switch (key.type) {
    case kind::text:
    case kind::upper:
    case kind::path:
    case kind::boxaddress:
      std::fprintf(f, "%s %s\n", name, static_cast<const char*>(key.field));
      break;
    case kind::mycall:
      std::fputs(name, f);
      for (int i = 0; i < m.mycall_count; i++) std::fprintf(f, " %s", m.mycall[i]);
      std::fputc('\n', f);
      break;
    case kind::sword: {
      int v = *static_cast<const int*>(key.field);
      if (v || !(key.flags & omit_zero)) std::fprintf(f, "%s %d\n", name, v);
      break;
    }
    case kind::uword: {
      unsigned v = *static_cast<const unsigned*>(key.field);
      if (v || !(key.flags & omit_zero)) std::fprintf(f, "%s %u\n", name, v);
      break;
    }
    case kind::ulong:
      std::fprintf(f, "%s %lu\n", name,
                   static_cast<unsigned long>(*static_cast<const uint32_t*>(key.field)));
      break;
    case kind::letters: {
      uint32_t set = static_cast<const uint32_t*>(key.field)[key.size];
      std::fprintf(f, "%s ", name);
      for (int bit = 0; bit < 32; bit++)
        if (set & (1u << bit)) std::fputc('A' + bit, f);
      std::fputc('\n', f);
      break;
    }
    case kind::ignored:
      break;
  }
}

// The whole text of a file, "" when it cannot be read.
std::string file_text(const char* path) {
  std::string text;
  if (FILE* f = s_fopen(path, "srb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    s_fclose(f);
  }
  return text;
}

// init.vrn in the canonical layout.
std::string canonical_text() {
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (!f) return "";
  for (const char* entry : layout) {
    if (*entry == ';')
      std::fprintf(f, "%s\n", entry);
    else
      write_key(f, entry);
  }
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// A written init file ends with the line of the last key of the layout.
bool complete_init(const char* path) {
  std::string text = file_text(path);
  std::string last = std::string("\n") + layout[std::size(layout) - 1] + " ";
  std::size_t at = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  return !text.empty() && text.back() == '\n' && at != std::string::npos &&
         text.compare(at, last.size(), last) == 0;
}

// A missing init.vrn (an older version killed between its two renames, or a
// lost file) is taken from a complete init.$$$, else from init.bak, so that
// the mailbox does not run on the built-in defaults.
void recover_init() {
  if (access("init.vrn", F_OK) == 0) return;
  if (complete_init("init.$$$")) {
    trace(trace_serious, "parload", "init.vrn missing, taken from init.$$$");
    std::rename("init.$$$", "init.vrn");
  } else if (access("init.bak", F_OK) == 0) {
    trace(trace_serious, "parload", "init.vrn missing, taken from init.bak");
    if (link("init.bak", "init.vrn") != 0) s_rename("init.bak", "init.vrn");
  } else {
    return;
  }
  flush_dir_of("init.vrn");
}

}  // namespace

int mbinitbef(char* line, int fromfile) {
  t_setfunc("mbinitbef");
  line += skipsep(line);
  if (!*line || *line == ';' || *line == '[') return 1;
  if (fromfile) {
    cutat(line, ';');
    for (char* p = line; *p; p++)
      if (static_cast<unsigned char>(*p) < ' ') *p = ' ';
  }
  char* value = line;
  int index = findkey(keywords.names, &value, 1);
  if (!index) return 0;
  const param_key& key = keys[index - 1];
  if (*value == '=') value++;
  while (*value == ' ') value++;
  rtrim(value);
  if (!*value || (key.flags & no_read)) return 1;
  store(key, value, fromfile);
  return 1;
}

int parameter_key(const char* line) {
  const char* rest = line + skipsep(line);
  return *rest && findkey(keywords.names, &rest, 1) != 0;
}

void parsave() {
  t_setfunc("parsave");
  if (!callvalid(m.boxcall)) {
    trace(trace_serious, "parsave", "BOXADDR not specified, not saved");
    return;
  }
  std::string text = canonical_text();
  if (file_text("init.vrn") == text) {
    refresh_own_entry();
    return;
  }
  FILE* f = s_fopen("init.$$$", "swt");
  if (!f) {
    trace(trace_serious, "mbparsave", "fopen errno=%d", errno);
    refresh_own_entry();
    return;
  }
  s_fsetopt(f, close_delete_on_kill);
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    trace(trace_serious, "mbparsave", "errno=%d", errno);
    s_fclose(f);
    s_unlink("init.$$$");
    return;
  }
  if (replace_durably(f, "init.$$$", "init.vrn", "init.bak") != 0) {
    trace(trace_serious, "mbparsave", "errno=%d", errno);
    return;
  }
  refresh_own_entry();
}

void parload() {
  t_setfunc("parload");
  set_defaults();
  recover_init();
  if (filetime("vrn.ini") > filetime("init.vrn")) s_rename("vrn.ini", "init.vrn");
  if (FILE* f = s_fopen("init.vrn", "srt")) {
    char line[init_line_max + 1], original[init_line_max + 1];
    int number = 0;
    while (readline_bounded(f, line, sizeof line) >= 0) {
      number++;
      rtrim(line);
      std::memcpy(original, line, sizeof line);
      if (!mbinitbef(line, 1)) trace(trace_log, "ini", "line %d: %s", number, original);
    }
    s_fclose(f);
  }
  parsave();
  if (!m.mycall_count && callvalid(m.boxcall)) {
    std::snprintf(m.mycall[0], mycall_size, "%s-8", m.boxcall);
    m.mycall_count = 1;
  }
  if (m.mycall_count == 1 && callvalid(m.boxcall)) {
    std::snprintf(m.mycall[1], mycall_size, "%s-7", m.boxcall);
    m.mycall_count = 2;
  }
  refresh_own_entry();
  m.defrea = 0;
  // The board and user trees must exist for the hourly free-space checks
  // even when init.vrn does not name them.
  for (const char* path : {m.infopath, m.userpath})
    if (*path && !isdir(path)) xmkdir(path);
}
