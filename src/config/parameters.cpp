// Mailbox parameters: the table of parameter rows in the order init.vrn is
// written (key, kind, field, default, range correction, section), the keyword
// list in recognition order (its order decides which key an abbreviation
// selects), the line parser mbinitbef, the writer parsave and the start-up
// load parload.
#include "config/parameters.h"

#include <unistd.h>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include "config/hooks.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"


namespace {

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

// The sections of the written file; a row's section line is written before
// its first row. Rows in no section are recognised but never written.
enum class section {
  unwritten, mailbox, packet_interface, timers, logging, system, user_constraints, server,
  user_defaults,
};
constexpr const char* section_titles[] = {
    nullptr, "mailbox", "packet interface", "timers", "logging", "system", "user constraints",
    "server", "user defaults",
};
static_assert(std::size(section_titles) == static_cast<std::size_t>(section::user_defaults) + 1);

constexpr unsigned omit_zero = 1;      // not written while the value is 0
constexpr unsigned written_only = 2;   // written with its value; reading it has no effect

// The correction of a stored number: a value below low becomes to_low, one
// above high becomes to_high; 0 is kept where zero_stays. A correction is
// traced at level 2 with the text trace where one is given.
struct range_rule {
  long long low = LLONG_MIN, to_low = 0;
  long long high = LLONG_MAX, to_high = 0;
  bool zero_stays = false;
  const char* trace = nullptr;
};

struct param_row {
  const char* key;        // as written, lower case
  section part;
  kind type;
  void* field = nullptr;  // the record field (none for ignored keys)
  int size = 0;           // width of a string field, index of an option set
  const char* def = "";   // the default as written in the file
  range_rule range = {};  // numbers: correction after storing
  void (*check)() = nullptr;   // a further correction after the range, or null
  unsigned flags = 0;
};

// Lower limit for maxbids; correct_maxbids raises smaller values to it, including the 0 stored for
// a negative number.
constexpr uint32_t maxbids_minimum = 131072;

void check_callformat() {
  if (!callvalid(m.boxcall)) {
    trace(trace_serious, "mbinitbef", "box callformat wrong, not saved");
    m.callformat = 2;
  }
}

void check_maxpaclen() {
  if (m.maxpaclen <= m.minpaclen) {
    trace(trace_serious, "mbinitbef", "maxpaclen <= minpaclen, now 256");
    m.maxpaclen = 256;
  }
}

constexpr range_rule zero_is_999 = {.low = 1, .to_low = 999};

using enum section;

// The parameter rows in writing order, then the keys that are only recognised.
constexpr param_row rows[] = {
    {"boxaddress", mailbox, kind::boxaddress, m.boxaddress, boxaddress_size, "MYCALL.#BAY.DEU.EU"},
    {"boxheader", mailbox, kind::text, m.boxheader, boxheader_size, "Varnuma"},
    {"sysopcall", mailbox, kind::upper, m.sysopcall, boxcall_size, "N0CALL"},
    {"callformat", mailbox, kind::uword, &m.callformat, 0, "0", {.high = 2, .to_high = 0},
     check_callformat, omit_zero},
    {"savebroken", mailbox, kind::sword, &m.savebroken, 0, "0"},
    {"infopath", mailbox, kind::path, m.infopath, path_param_size, "info"},
    {"userpath", mailbox, kind::path, m.userpath, path_param_size, "user"},
    {"fspath", mailbox, kind::text, m.fspath, fspath_size, "off"},
    {"remerase", mailbox, kind::uword, &m.remerase, 0, "1"},
    {"maxbids", mailbox, kind::ulong, &m.maxbids, 0, "262144",
     {.low = maxbids_minimum, .to_low = maxbids_minimum}},
    {"bidoffset", mailbox, kind::uword, &m.bidoffset, 0, "0", {.high = 3, .to_high = 0}, nullptr,
     omit_zero},
    {"mycall", packet_interface, kind::mycall, m.mycall},
    {"fwdssid", packet_interface, kind::uword, &m.fwdssid, 0, "8"},
    {"infolife", timers, kind::uword, &m.infolife, 0, "999", zero_is_999},
    {"userlife", timers, kind::uword, &m.userlife, 0, "999", zero_is_999},
    {"oldestfwd", timers, kind::uword, &m.oldestfwd, 0, "30", zero_is_999},
    {"oldestbeacon", timers, kind::uword, &m.oldestbeacon, 0, "1",
     {.low = 1, .to_low = 1, .high = 1000, .to_high = 1}},
    {"fwdtimeout", timers, kind::uword, &m.fwdtimeout, 0, "60"},
    {"usrtimeout", timers, kind::uword, &m.usrtimeout, 0, "0"},
    {"holdtime", timers, kind::uword, &m.holdtime, 0, "0"},
    {"tracelevel", logging, kind::uword, &m.tracelevel, 0, "1"},
    {"fwdtrace", logging, kind::uword, &m.fwdtrace, 0, "0"},
    {"eraselog", logging, kind::uword, &m.eraselog, 0, "0"},
    {"hadrstore", logging, kind::uword, &m.hadrstore, 0, "2", {}, nullptr, written_only},
    {"disable", system, kind::sword, &m.disable, 0, "1"},
    {"sfonly", system, kind::sword, &m.sfonly, 0, "0"},
    {"usvsense", system, kind::sword, &m.usvsense, 0, "0"},
    {"watchdog", system, kind::sword, &m.watchdog, 0, "6"},
    {"timeslot", system, kind::sword, &m.timeslot, 0, "2", {}, nullptr, written_only},
    {"dosinput", system, kind::sword, &m.dosinput, 0, "1"},
    {"sysopbell", system, kind::uword, &m.sysopbell, 0, "0"},
    {"crtsave", system, kind::uword, &m.crtsave, 0, "0"},
    {"pcisutc", system, kind::sword, &m.pcisutc, 0, "0"},
    {"stimeoffset", system, kind::sword, &m.stimeoffset, 0, "1"},
    {"scrolldelay", system, kind::sword, &m.scrolldelay, 0, "1", {}, nullptr, written_only},
    {"paclen", user_constraints, kind::sword, &m.paclen, 0, "0",
     {.low = 40, .to_low = 0, .high = 255, .to_high = 0, .zero_stays = true,
      .trace = "paclen only between 40-255 or 0"}},
    {"minpaclen", user_constraints, kind::sword, &m.minpaclen, 0, "40",
     {.low = 40, .to_low = 40, .trace = "minpaclen too small, now 40"}},
    {"maxpaclen", user_constraints, kind::sword, &m.maxpaclen, 0, "256",
     {.high = 256, .to_high = 256, .trace = "maxpaclen too big, now 256"}, check_maxpaclen},
    {"mailbeacon", user_constraints, kind::sword, &m.mailbeacon, 0, "1"},
    {"altboardinfo", user_constraints, kind::sword, &m.altboardinfo, 0, "0"},
    {"timeoutwarning", user_constraints, kind::sword, &m.timeoutwarning, 0, "1"},
    {"nounknownroute", user_constraints, kind::sword, &m.nounknownroute, 0, "0"},
    {"asklogin", user_constraints, kind::sword, &m.asklogin, 0, "0"},
    {"smoothheader", user_constraints, kind::sword, &m.smoothheader, 0, "0"},
    {"userquota", user_constraints, kind::sword, &m.userquota, 0, "0"},
    {"maxlogins", user_constraints, kind::sword, &m.maxlogins, 0, "0"},
    {"userpw", user_constraints, kind::sword, &m.userpw, 0, "1"},
    {"readlock", user_constraints, kind::sword, &m.readlock, 0, "0"},
    {"createboard", user_constraints, kind::sword, &m.createboard, 0, "1"},
    {"nopurge", user_constraints, kind::uword, &m.nopurge, 0, "0"},
    {"ltquery", user_constraints, kind::uword, &m.ltquery, 0, "0", {.high = 2, .to_high = 0}},
    {"m_filter", user_constraints, kind::text, m.m_filter, m_filter_size, "off"},
    {"tellmode", server, kind::uword, &m.tellmode, 0, "2", {.high = 2, .to_high = 2}},
    {"oldumail", server, kind::uword, &m.oldumail, 0, "0"},
    {"defstatus", user_defaults, kind::uword, &m.defstatus, 0, "0"},
    {"defprompt", user_defaults, kind::text, m.defprompt, defprompt_size, "(%b)-->"},
    {"defcmd", user_defaults, kind::upper, m.defcmd, defcmd_size, "D"},
    {"defhelp", user_defaults, kind::uword, &m.defhelp, 0, "2"},
    {"deflines", user_defaults, kind::uword, &m.deflines, 0, "0"},
    {"deflf", user_defaults, kind::uword, &m.deflf, 0, "0"},
    {"defidir", user_defaults, kind::letters, m.listopt, lo_idir, "ADEKLMWYZ"},
    {"defudir", user_defaults, kind::letters, m.listopt, lo_udir, "ADKLMTWYZ"},
    {"defilist", user_defaults, kind::letters, m.listopt, lo_ilist, "ABDJQTWXY"},
    {"defulist", user_defaults, kind::letters, m.listopt, lo_ulist, "ABDJQTWXY"},
    {"defiread", user_defaults, kind::letters, m.listopt, lo_iread, "ABDEILMPRTUWYZ"},
    {"defuread", user_defaults, kind::letters, m.listopt, lo_uread, "ABDEILMPRTUWYZ"},
    {"defcheck", user_defaults, kind::letters, m.listopt, lo_check, "ABDEJLMWY"},
    {"defps", user_defaults, kind::letters, m.listopt, lo_ps, ""},
    {"defrea", user_defaults, kind::sword, &m.defrea, 0, "0"},
    {"defhold", user_defaults, kind::uword, &m.defhold, 0, "0"},
    // the old spelling of boxaddress
    {"boxadress", unwritten, kind::boxaddress, m.boxaddress, boxaddress_size},
    {"defspeech", unwritten, kind::ignored},
    {"purgehour", unwritten, kind::ignored},
    {"nextbid", unwritten, kind::ignored},
    {"nextfile", unwritten, kind::ignored},
    {"nopopsmtp", unwritten, kind::ignored},
    {"httpaccount", unwritten, kind::ignored},
    {"httpguestfirst", unwritten, kind::ignored},
    {"httpttypw", unwritten, kind::ignored},
    {"unsecurettypw", unwritten, kind::ignored},
};
constexpr int row_count = static_cast<int>(std::size(rows));

// The 80 keywords in recognition order, as findkey reads them: the names,
// then a null. Of the keywords a typed word abbreviates, the first of the
// longest matches is taken.
constexpr const char* keywords[] = {
    "boxadress", "boxaddress", "boxheader", "sysopcall", "sysopbell", "infolife", "userlife",
    "oldestfwd", "oldestbeacon", "tracelevel", "fwdtrace", "userpath", "infopath", "fwdssid",
    "userquota", "usvsense", "watchdog", "maxlogins", "disable", "defprompt", "defhelp",
    "deflines", "deflf", "defcmd", "defspeech", "defidir", "defudir", "defilist", "defulist",
    "mailbeacon", "purgehour", "defiread", "defuread", "defcheck", "defps", "readlock", "nextbid",
    "nextfile", "scrolldelay", "timeslot", "dosinput", "hadrstore", "userpw", "remerase",
    "eraselog", "createboard", "maxbids", "fwdtimeout", "usrtimeout", "mycall", "nopurge",
    "savebroken", "bidoffset", "callformat", "paclen", "minpaclen", "maxpaclen", "altboardinfo",
    "timeoutwarning", "nounknownroute", "asklogin", "smoothheader", "sfonly", "m_filter",
    "oldumail", "ltquery", "defstatus", "tellmode", "nopopsmtp", "httpaccount",
    "httpguestfirst", "httpttypw", "unsecurettypw", "holdtime", "defrea", "defhold", "crtsave",
    "pcisutc", "stimeoffset", "fspath", nullptr,
};
constexpr int keyword_count = static_cast<int>(std::size(keywords)) - 1;
static_assert(keyword_count == 80);

constexpr int row_named(std::string_view name) {
  for (int i = 0; i < row_count; i++)
    if (rows[i].key == name) return i;
  return -1;
}

// The row of each keyword.
constexpr auto keyword_rows = [] {
  std::array<int, keyword_count> index{};
  for (int i = 0; i < keyword_count; i++) index[i] = row_named(keywords[i]);
  return index;
}();

constexpr bool every_row_named_once() {
  for (int row = 0; row < row_count; row++) {
    int named = 0;
    for (int index : keyword_rows) named += index == row;
    if (named != 1) return false;
  }
  return true;
}
// As many keywords as rows, each row named once: every keyword names a row.
static_assert(keyword_count == row_count && every_row_named_once());

// The key of the last line written: a file that ends with it is complete.
constexpr const char* last_written_key = [] {
  const char* key = nullptr;
  for (const param_row& row : rows)
    if (row.part != unwritten) key = row.key;
  return key;
}();

// Bit 0 stands for A and bit 25 for Z, so "ADE" gives 1 + 8 + 16 = 25. Other characters are passed
// over without a message, and lower-case letters are among them, so the caller must convert to
// upper case first.
uint32_t letter_set(const char* letters) {
  uint32_t set = 0;
  for (const char* p = letters; *p; p++)
    if (*p >= 'A' && *p <= 'Z') set |= 1u << (*p - 'A');
  return set;
}

// The usual decimal conversion: leading blanks, a sign, digits.
long long decimal(const char* value) { return std::strtoll(value, nullptr, 10); }

// Takes the part before the first dot and drops an SSID: "AB1CD-8.#BAY.DEU.EU" gives "AB1CD". Must
// run after each change of m.boxaddress, since parsave and several checks look only at m.boxcall.
void derive_boxcall() {
  char call[boxaddress_size];
  copy_cut(call, sizeof call, m.boxaddress);
  cutat(call, '.');
  call[boxcall_size - 1] = 0;
  cutat(call, '-');
  copy_cut(m.boxcall, boxcall_size, call);
}

// Replaces the whole list; callsigns beyond mycall_slots are dropped and longer ones are cut to
// the slot. Old texts may remain in slots from mycall_count on, so readers must go by the count.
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

// A number stored the way its field holds it: the low 16 bits (signed or
// unsigned), or 32 bits with a negative value as 0.
void put_number(const param_row& row, long long v) {
  switch (row.type) {
    case kind::sword:
      *static_cast<int*>(row.field) = static_cast<int16_t>(static_cast<uint16_t>(v));
      break;
    case kind::uword:
      *static_cast<unsigned*>(row.field) = static_cast<uint16_t>(v);
      break;
    case kind::ulong:
      *static_cast<uint32_t*>(row.field) = v < 0 ? 0 : static_cast<uint32_t>(v);
      break;
    default:
      break;
  }
}

long long number_in(const param_row& row) {
  switch (row.type) {
    case kind::sword: return *static_cast<const int*>(row.field);
    case kind::uword: return *static_cast<const unsigned*>(row.field);
    case kind::ulong: return *static_cast<const uint32_t*>(row.field);
    default: return 0;
  }
}

long long corrected(const range_rule& range, long long v) {
  if ((v >= range.low && v <= range.high) || (v == 0 && range.zero_stays)) return v;
  if (range.trace) trace(trace_serious, "mbinitbef", "%s", range.trace);
  return v < range.low ? range.to_low : range.to_high;
}

void store(const param_row& row, char* value, int fromfile) {
  char* field = static_cast<char*>(row.field);
  std::size_t size = static_cast<std::size_t>(row.size);
  switch (row.type) {
    case kind::text:
      copy_cut(field, size, value);
      break;
    case kind::upper:
      upper_case(value);
      copy_cut(field, size, value);
      break;
    case kind::path: {
      lower_case(value);
      slashpath(value);
      copy_cut(field, size, value);
      std::size_t n = std::strlen(field);
      if (n && field[n - 1] == '/') field[n - 1] = 0;
      if (*field) xmkdir(field);
      break;
    }
    case kind::boxaddress:
      upper_case(value);
      copy_cut(field, size, value);
      derive_boxcall();
      if (!fromfile && callvalid(m.boxcall)) m.disable = 0;
      break;
    case kind::mycall:
      store_mycall(value);
      break;
    case kind::sword:
    case kind::uword:
    case kind::ulong:
      put_number(row, decimal(value));
      put_number(row, corrected(row.range, number_in(row)));
      break;
    case kind::letters:
      upper_case(value);
      static_cast<uint32_t*>(row.field)[row.size] |= letter_set(value);
      break;
    case kind::ignored:
      break;
  }
  if (row.check) row.check();
}

// The record cleared, then the default of every written row.
void set_defaults() {
  m = mailbox_params{};
  for (const param_row& row : rows) {
    if (row.part == unwritten) continue;
    switch (row.type) {
      case kind::text:
      case kind::upper:
      case kind::path:
      case kind::boxaddress:
        copy_cut(static_cast<char*>(row.field), static_cast<std::size_t>(row.size), row.def);
        break;
      case kind::sword:
      case kind::uword:
      case kind::ulong:
        put_number(row, decimal(row.def));
        break;
      case kind::letters:
        static_cast<uint32_t*>(row.field)[row.size] = letter_set(row.def);
        break;
      case kind::mycall:
      case kind::ignored:
        break;
    }
  }
  derive_boxcall();
}

void refresh_own_entry() {
  if (config_hooks.hadr_refresh_own) config_hooks.hadr_refresh_own();
}

// The line of one written row (none for a row omitted while its value is 0).
void write_row(FILE* f, const param_row& row) {
  switch (row.type) {
    case kind::text:
    case kind::upper:
    case kind::path:
    case kind::boxaddress:
      std::fprintf(f, "%s %s\n", row.key, static_cast<const char*>(row.field));
      break;
    case kind::mycall:
      std::fputs(row.key, f);
      for (int i = 0; i < m.mycall_count; i++) std::fprintf(f, " %s", m.mycall[i]);
      std::fputc('\n', f);
      break;
    case kind::sword:
    case kind::uword:
    case kind::ulong: {
      long long v = number_in(row);
      if (v || !(row.flags & omit_zero)) std::fprintf(f, "%s %lld\n", row.key, v);
      break;
    }
    case kind::letters: {
      uint32_t set = static_cast<const uint32_t*>(row.field)[row.size];
      std::fprintf(f, "%s ", row.key);
      for (int bit = 0; bit < 32; bit++)
        if (set & (1u << bit)) std::fputc('A' + bit, f);
      std::fputc('\n', f);
      break;
    }
    case kind::ignored:
      break;
  }
}

// init.vrn in the canonical layout: the written rows, each section line
// before the first row of its section.
std::string canonical_text() {
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (!f) return "";
  section part = unwritten;
  for (const param_row& row : rows) {
    if (row.part == unwritten) continue;
    if (row.part != part) {
      part = row.part;
      std::fprintf(f, "; --- %s ---\n", section_titles[static_cast<int>(part)]);
    }
    write_row(f, row);
  }
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// A written init file ends with the line of the last written key.
bool complete_init(const char* path) {
  std::string text = file_text(path);
  std::string last = std::string("\n") + last_written_key + " ";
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
  int index = findkey(keywords, &value, 1);
  if (!index) return 0;
  const param_row& row = rows[keyword_rows[index - 1]];
  if (*value == '=') value++;
  while (*value == ' ') value++;
  rtrim(value);
  if (!*value || (row.flags & written_only)) return 1;
  store(row, value, fromfile);
  return 1;
}

int parameter_key(const char* line) {
  const char* rest = line + skipsep(line);
  return *rest && findkey(keywords, &rest, 1) != 0;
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
