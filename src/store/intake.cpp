// Mail intake: mbsend (the SEND dialogue with its answers), the board-name
// completion, update_mail, wantmail with its refusals and the code mapping
// of forwarding sessions, testmaildirectory, diskfull, the special messages
// "M" and "E" of forward partners, the reject list reject.vrn
// (searchreject), the address conversion list convat.vrn, the reject log
// rejlog.vrn and the unknown-route notice (unknown.vrn). Owns intake_hooks.
//
// Untrusted input: the SEND line is cut field by field by mbsend_parse; a
// destination only reaches a path through the board lookup (board names
// from the table, callsigns of letters and digits) or, for a new board,
// after the character check of testmaildirectory; reasons and user texts
// are printed as arguments, never as formats.
#include "store/intake.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "config/cron.h"
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/convert.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/pattern.h"
#include "store/store_int.h"
#include "store/storing.h"
#include "store/userview.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr unsigned sendlock_wait_ms = 2330;
constexpr long personal_free_kb = 500, bulletin_free_kb = 1000;
constexpr std::time_t special_age_max = 2529000;
constexpr std::size_t fwdlist_wrap = 37;
constexpr int lifetime_max = 999;
constexpr int special_line_max = 300;
constexpr int convat_line_max = 255;
constexpr char ctrl_x = 24, ctrl_z = 26;


bool is_import(const session_t* s) { return std::strcmp(s->via, "Import") == 0; }
bool from_user(const session_t* s) { return s->sendmode == 0 || s->sendmode == 2; }
bool option(const session_t* s, char letter) { return s->options & (1u << (letter - 'A')); }
char mail_type(const session_t* s) { return s->mail.flags[fl_type]; }
// A home-box ("M") or erase ("E") message of a forward partner.
bool special(const session_t* s) {
  return s->sendmode == 1 && (std::strcmp(s->mail.to, "M") == 0 || std::strcmp(s->mail.to, "E") == 0);
}

void set_reason(char* reason, const char* text) {
  if (reason) copy_cut(reason, reason_max + 1, text);
}

// The routing decision for the mail's board; it may change at and fwdlist.
int route(int mybbsmode, const char* to) {
  return intake_hooks.weiterleiten ? intake_hooks.weiterleiten(mybbsmode, to) : 2;
}
int mybbs_mode(const session_t* s) { return s->sendmode ? 1 : 0; }

// The routing decision asked only for a check: at and fwdlist stay as they
// were.
int route_probe(const char* to) {
  session_t* s = own();
  char at[sizeof s->mail.at], fwdlist[sizeof s->mail.fwdlist];
  std::memcpy(at, s->mail.at, sizeof at);
  std::memcpy(fwdlist, s->mail.fwdlist, sizeof fwdlist);
  int r = route(mybbs_mode(s), to);
  std::memcpy(s->mail.at, at, sizeof at);
  std::memcpy(s->mail.fwdlist, fwdlist, sizeof fwdlist);
  return r;
}

void fresh_bid(mailheader_t& h) {
  h.bid[0] = 0;
  if (store_hooks.newbid) copy_cut(h.bid, sizeof h.bid, store_hooks.newbid());
}

int bid_known(const char* bid) {
  if (!bid[0] || !store_hooks.bidlookup) return 0;
  char b[bid_max + 1];
  copy_cut(b, sizeof b, bid);
  return store_hooks.bidlookup(b) != nullptr;
}

void bid_store(const char* bid, const char* file) {
  if (!bid[0] || !store_hooks.bidrein) return;
  char b[bid_max + 1];
  copy_cut(b, sizeof b, bid);
  store_hooks.bidrein(b, file);
}

bool fbb_session() { return intake_hooks.fwd_fbb && intake_hooks.fwd_fbb(); }

int bid_busy(const char* bid) { return bid[0] && intake_hooks.bidtmpbusy && intake_hooks.bidtmpbusy(bid); }

// Keeps the mail's BID in slot 0 of the session from acceptance until the
// mail is stored or given up.
struct rxbid_slot {
  explicit rxbid_slot(const char* bid) {
    if (intake_hooks.bidtmpput) intake_hooks.bidtmpput(bid, 0);
  }
  ~rxbid_slot() {
    if (intake_hooks.bidtmpclear) intake_hooks.bidtmpclear(0);
  }
  rxbid_slot(const rxbid_slot&) = delete;
  rxbid_slot& operator=(const rxbid_slot&) = delete;
};

// ---- reject.vrn -------------------------------------------------------------

// Whether a rule with this action is tried for the session's mail.
bool considered(char action, const session_t* s) {
  bool pw = s->loginpw;
  switch (action) {
    case 'R':
    case 'H': return true;
    case 'G': return from_user(s) && !pw;
    case 'F': return s->sendmode != 0 && !pw;
    case 'L': return from_user(s);
    case 'P': return from_user(s) && (!pw || !is_import(s));
    default: return false;
  }
}

// One criterion: a pattern, "!" negating it, and for sender, addressee and
// BID a "(" list of alternatives separated by blanks or commas.
bool criterion(const char* word, const char* value, bool alternatives) {
  bool negate = *word == '!';
  if (negate) word++;
  bool hit = false;
  pattern_t p;
  if (alternatives && *word == '(') {
    char list[rule_word_max + 1];
    copy_cut(list, sizeof list, word + 1);
    cutat(list, ')');
    int n = 0;
    for (char* a = std::strtok(list, " ,"); a && n < rule_alternatives_max && !hit;
         a = std::strtok(nullptr, " ,"), n++) {
      pattern_init(p);
      hit = pattern_compile_match(p, a, value);
    }
  } else {
    pattern_init(p);
    hit = pattern_compile_match(p, word, value);
  }
  return hit != negate;
}

// The next word of a rule: up to a blank, or for "<", ">" and "$" with a
// "(" list up to its ")". Returns the rest, null at the end.
const char* rule_word(const char* p, char* word) {
  while (*p == ' ' || *p == '\t') p++;
  if (!*p) return nullptr;
  int n = 0;
  const char* q = p + 1;
  if (*q == '!') q++;
  bool list = (*p == '<' || *p == '>' || *p == '$') && *q == '(';
  for (; *p && (list ? true : (*p != ' ' && *p != '\t')); p++) {
    if (n < rule_word_max) word[n++] = *p;
    if (list && *p == ')') {
      p++;
      break;
    }
  }
  word[n] = 0;
  return p;
}

// Whether all criteria of one rule line (after the action letter) match;
// false for a rule without criteria.
bool rule_matches(const char* rest, const mailheader_t& h) {
  char from[sizeof h.from + 1], to[sizeof h.to + 1], bid[sizeof h.bid + 1], at[sizeof h.at + 1];
  std::snprintf(from, sizeof from, "%s\n", h.from);
  std::snprintf(to, sizeof to, "%s\n", h.to);
  std::snprintf(bid, sizeof bid, "%s\n", h.bid);
  if (std::strchr(h.at, '.')) {
    copy_cut(at, sizeof at, h.at);
    cutat(at, '.');
  } else {
    std::snprintf(at, sizeof at, "%s\n", h.at);
  }
  int criteria = 0;
  char word[rule_word_max + 1];
  for (const char* p = rest; (p = rule_word(p, word));) {
    bool ok;
    switch (word[0]) {
      case '<': ok = criterion(word + 1, from, true); break;
      case '>': ok = criterion(word + 1, to, true); break;
      case '$': ok = criterion(word + 1, bid, true); break;
      case '@': ok = criterion(word + 1, at, false); break;
      case '.': ok = store_int::upper(word[1]) == h.flags[fl_type]; break;
      default: continue;
    }
    criteria++;
    if (!ok) return false;
  }
  return criteria > 0;
}

// ---- answers -----------------------------------------------------------------

// The answer to a refused mail: a user sees the reason, a forward partner
// gets the protocol word with the reason in upper case.
void answer(char code, char raw, const char* reason) {
  session_t* s = own();
  if (is_import(s) || std::strcmp(s->via, "Mailsv") == 0) {
    bool later = raw == want_later || raw == want_retry;
    if (later) trace(trace_fatal, "mbsend", "failed to import, %s", reason);
    if (!later && is_import(s)) trace(trace_fatal, "mbsend", "bad import file, %s", reason);
  }
  if (s->sendmode == 0) {
    if (reason[0]) putf("No, %s\n", reason);
    return;
  }
  if (fbb_session()) return;   // the FBB protocol answered the proposal already
  const char* word = code == want_later ? "LATER" : code == want_reject ? "REJ" : "NO";
  char upper[reason_max + 1];
  copy_cut(upper, sizeof upper, reason);
  upper_case(upper);
  if (upper[0])
    putf("%s - %s\n", word, upper);
  else
    putf("%s\n", word);
}

// Board-name completion of a bulletin typed by a user: 0 when the name is
// ambiguous (text 169 printed).
bool complete_board(mailheader_t& h) {
  if (std::strlen(h.to) <= 1 || callvalid(h.to)) return true;
  int board = completeleaf(h.to);
  if (board == leaf_exact) return true;
  if (board == leaf_ambiguous) {
    putf(ms(text_board_ambiguous));
    return false;
  }
  if (board >= 0) copy_cut(h.to, sizeof h.to, tree[board].name + tree[board].leaf);
  std::memcpy(h.toboard, h.to, sizeof h.toboard);
  return true;
}

// ---- wantmail -------------------------------------------------------------------

bool make_tmp() { return findboard("TMP") >= 0 || mkboard("/", "TMP", 0) == 0; }

// The board and mailbox steps that also run without a reason buffer: the
// mail to SYSOP, the board-name conversion, the directory, the lifetime and
// the address conversion. '+' or a refusal code.
char prepare(char* reason) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (std::strcmp(h.to, "SYSOP") == 0 && m.sysopcall[0]) {
    const char* expanded = h.at;
    if (h.at[0] && store_hooks.expand_address) expanded = store_hooks.expand_address(h.at);
    if (!h.at[0] || strcasecmp(expanded, m.boxaddress) == 0) {
      copy_cut(h.to, sizeof h.to, m.sysopcall);
      std::memcpy(h.toboard, h.to, sizeof h.toboard);
      h.flags[fl_type] = 'P';
      s->personal = 1;
    }
  }
  // home-box and erase messages of partners are no mails: no board for them
  if (special(s)) return want_accept;
  int cvtlife = 0;
  if (!s->personal) cvtlookup(h.toboard, cvtlife);
  if (!testmaildirectory()) {
    set_reason(reason, "board not wanted");
    return want_refuse;
  }
  if (!lookupboard(h.toboard, s->sysop)) {
    set_reason(reason, "invalid board name");
    return want_refuse;
  }
  if (xmkdir(s->boarddir) != 0) {
    trace(trace_serious, "wantmail", "mkdir %s error", s->boarddir);
    set_reason(reason, "invalid board name");
    return want_refuse;
  }
  if (cvtlife) s->lifetime = cvtlife;
  if (h.ltrequest > 0 && (h.ltrequest < s->lifetime || s->sysop)) s->lifetime = h.ltrequest;
  if (s->lifetime < s->minlifetime) s->lifetime = s->minlifetime;
  if (!s->personal && addrkind(h.at) == 2 && from_user(s)) convat(h.at);
  return want_accept;
}

// The acceptance checks in their order; the first refusal decides.
char want_code(char* reason) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  char action = searchreject();
  char type = mail_type(s);
  bool bulletin = !s->personal;
  if (bid_known(h.bid)) {
    set_reason(reason, "BID already received");
    return want_refuse;
  }
  if (bid_busy(h.bid)) {
    set_reason(reason, "already receiving BID");
    return want_later;
  }
  if (strcasecmp(h.from, s->call) != 0 && (s->sendmode == 2 || (s->sendmode == 0 && !s->sysop))) {
    set_reason(reason, "only from login call");
    return want_refuse;
  }
  const char* refusal = !h.from[0]                                   ? "no sender"
                        : type == 'T'                                ? "NTS not supported"
                        : type == 'A' && s->sendmode == 0 && !s->sysop ? "SA not allowed"
                        : !h.to[0]                                   ? "destination missing"
                                                                     : nullptr;
  if (refusal) {
    set_reason(reason, refusal);
    return want_refuse;
  }
  if (s->personal && s->sendmode == 0 && !is_import(s) && !h.at[0] && store_hooks.user_fields) {
    user_view u;
    if (!load_user_view(h.to, u) || !u.mybbs[0]) {
      set_reason(reason, "user unknown");
      return want_refuse;
    }
  }
  bool held = m.holdtime && (action == 'H' || action == 'L' || action == 'P');
  if (m.userpw >= 2 && from_user(s) && !s->loginpw && !s->sysop && !held && route_probe(h.to) != 2) {
    set_reason(reason, "only local messages");
    return want_refuse;
  }
  if (bulletin && s->sendmode != 1 && intake_hooks.quotacheck && intake_hooks.quotacheck()) {
    set_reason(reason, "user quota exceeded");
    return want_retry;
  }
  if (diskfull()) {
    set_reason(reason, "disk is full");
    return want_retry;
  }
  // A typing user is told to come back instead of waiting without end.
  while (bulletin && (s_islocked("sendlock") || m.disable)) {
    if (s->sendmode == 0 && !is_import(s)) {
      set_reason(reason, "mails are being purged");
      return want_retry;
    }
    if (!t_delay(sendlock_wait_ms)) break;
  }
  if (action == 'G' &&
      ((strcasecmp(h.to, m.sysopcall) != 0 && std::strcmp(h.to, "SYSOP") != 0) || h.at[0]) &&
      strcasecmp(s->call, m.boxcall) != 0) {
    set_reason(reason, "only message to SYSOP without AX25PW");
    return want_reject;
  }
  if (action == 'R') {
    set_reason(reason, "not wanted");
    return want_reject;
  }
  if (type != 'B' && h.at[0] && addrkind(h.at) != 1 && std::strcmp(h.to, "SYSOP") != 0) {
    set_reason(reason, "invalid address");
    return want_refuse;
  }
  if (type == 'B' && callvalid(h.to)) {
    set_reason(reason, "bulletin to user");
    return want_refuse;
  }
  if (!callvalid(h.from)) {
    set_reason(reason, "invalid source call");
    return want_refuse;
  }
  if (std::strlen(h.toboard) <= 1 && !s->sysop && s->sendmode != 1) {
    if (s->sendmode == 0) {
      putf(ms(text_board_not_available), h.to);
      return want_reject;
    }
    set_reason(reason, "board not wanted");
    return want_refuse;
  }
  if (m.nounknownroute && s->sendmode == 1 && type != 'B' && route_probe(h.toboard) == 0) {
    add_unknown();
    set_reason(reason, "unknown @region");
    return want_reject;
  }
  return prepare(reason);
}

// The code for the answer: forwarding sessions without option letter R
// know only accept, refuse and later; users only accept and refuse.
char map_code(char code) {
  session_t* s = own();
  if (s->sendmode == 0) return code == want_accept ? want_accept : want_refuse;
  if (option(s, 'R')) return code;
  switch (code) {
    case want_later:
    case want_retry: return option(s, 'F') ? want_later : want_refuse;
    case 'E':
    case want_reject: return want_refuse;
    case 'H': return want_accept;
    default: return code;
  }
}

// wantmail with the code before the mapping in raw.
char want(char* reason, char& raw) {
  t_setfunc("wantmail");
  session_t* s = own();
  if (!reason) {
    raw = prepare(nullptr);
    return map_code(raw);
  }
  reason[0] = 0;
  raw = want_code(reason);
  if (raw == want_reject) {
    mailheader_t& h = s->mail;
    if (!bid_known(h.bid)) bid_store(h.bid, h.to);
    rejlog(reason[0] ? reason : "-");
  }
  return map_code(raw);
}

// ---- special messages ---------------------------------------------------------

// A home-mailbox ("M") or erase ("E") message of a forward partner: title
// and text are read, nothing is stored as a mail.
void special_message() {
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (!h.subject[0]) readline_whole(h.subject, answer_max);
  char line[special_line_max + 1];
  do {
    readline(line, special_line_max, 0);
  } while (line[0] && !std::strchr(line, ctrl_z));
  rtrim(h.subject);   // senders end the line of the message with a blank
  if (!h.bid[0] || bid_known(h.bid) || std::strlen(h.subject) > special_subject_max) return;
  upper_case(h.subject);
  if (h.to[0] == 'M') {
    char address[at_max + 1];
    const char* rest = getword(h.subject, address, at_max);
    std::time_t t = static_cast<std::time_t>(std::atoll(rest));
    bid_store(h.bid, "E/M");
    if (t > 0 && nowutc() - t < special_age_max && addrkind(address) == 1 && intake_hooks.home_mailbox)
      intake_hooks.home_mailbox(h.from, address, t, h.bid, 0);
  } else if (intake_hooks.remerase) {
    intake_hooks.remerase("THEBOX", h.bid, h.from, h.subject, s->call);
  }
}

// ---- the user's dialogue --------------------------------------------------------

// Routing, lifetime question, subject and the text prompt for a user. 0 when
// the user gave up at the subject prompt.
int user_dialogue(int routed) {
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (routed == 2 && addrkind(h.at) == 1 && isowncall(h.at) == 0) {
    putf(ms(text_local_delivery));
  } else if (routed == 0) {
    putf(ms(text_no_route_stays));
  } else if (routed == 1) {
    putf(ms(text_address), h.at);
    putf(ms(text_forward_via));
    if (std::strlen(h.fwdlist) > fwdlist_wrap) putf(":\n");
    putf("%s\n", h.fwdlist);
  }
  bool ask = !h.ltrequest && !is_import(s) &&
             ((m.ltquery == 1 && mail_type(s) == 'B') || m.ltquery == 2);
  while (ask) {
    putf("\nLifetime (1-999) #");
    putflush();
    char line[answer_max + 1];
    if (!readline_whole(line, answer_max)) break;
    const char* p = line + (line[0] == '#');
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    bool number = end != p && *end == 0;
    if (number && v == 0) break;
    if (number && v >= 1 && v <= lifetime_max) {
      h.ltrequest = static_cast<int>(v);
      break;
    }
  }
  while (!h.subject[0]) {
    putf(ms(text_subject));
    putflush();
    char line[answer_max + 1];
    int got = readline_whole(line, answer_max);
    putf("\n");
    if (!got || std::strchr(line, ctrl_z) || std::strchr(line, ctrl_x)) return 0;
    if (std::strlen(line) >= 2) {
      copy_cut(h.subject, sizeof h.subject, line);
      rtrim(h.subject);
    }
  }
  putf(ms(text_text_for), h.to);
  if (h.at[0]) putf("@ %s ", h.at);
  char name[sizeof user_view{}.name + 4] = "";
  user_view u;
  if (load_user_view(h.to, u) && u.name[0])
    std::snprintf(name, sizeof name, "(%s) ", u.name);
  putf(ms(text_text_end), name);
  putflush();
  return 1;
}

}  // namespace

// ---- public ---------------------------------------------------------------------

char searchreject() {
  t_setfunc("searchreject");
  session_t* s = own();
  if (!s) return 0;
  std::FILE* f = s_fopen("reject.vrn", "srt");
  if (!f) return 0;
  char found = 0;
  char line[rule_line_max + 1];
  while (!found && mailfile_line(f, line, sizeof line) >= 0) {
    if (line[0] == ';') continue;
    cutat(line, ';');
    std::size_t n = 0;
    for (char* p = line; *p; p++)
      if (*p != '\n' && *p != '\r' && *p != ctrl_z) line[n++] = *p;
    line[n] = 0;
    if (n <= 2) continue;
    char action = store_int::upper(line[0]);
    if (!std::strchr("RGFHLP", action)) {
      trace(trace_log, "searchreject", "invalid rej-action: %s", line);
      continue;
    }
    if (considered(action, s) && rule_matches(line + 1, s->mail)) found = action;
  }
  s_fclose(f);
  return found;
}

void convat(char* address) {
  t_setfunc("convat");
  session_t* s = own();
  std::FILE* f = s_fopen("convat.vrn", "srt");
  if (!f) return;
  char line[convat_line_max + 1];
  while (mailfile_line(f, line, sizeof line) >= 0) {
    cutat(line, ';');
    rtrim(line);
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (std::strlen(p) < 2) continue;
    char from[convat_word_max + 1], to[convat_word_max + 1];
    p = getword(p, from, convat_word_max);
    getword(p, to, convat_word_max);
    if (!to[0] || strcasecmp(from, address) != 0) continue;
    upper_case(to);
    if (s && s->sendmode == 0) putf("Converting: %s -> %s\n", address, to);
    copy_cut(address, at_max + 1, to);
  }
  s_fclose(f);
}

void rejlog(const char* reason) {
  session_t* s = own();
  const mailheader_t& h = s->mail;
  char line[160];
  std::snprintf(line, sizeof line, "%c %-6s>%-8s@%.22s~%-6s$%-12s %s", h.flags[fl_type], h.from, h.to,
                h.at, h.fwdfrom, h.bid, reason);
  tracefile("rejlog.vrn", line);
}

void add_unknown() {
  t_setfunc("add_unknown");
  session_t* s = own();
  const mailheader_t& h = s->mail;
  if (notice_allowed() && intake_hooks.genmail) {
    char header[120], text[200];
    std::snprintf(header, sizeof header, "SP %s < %s UNKNOWN:%.30s", h.from, m.boxcall, h.subject);
    std::snprintf(text, sizeof text, "Your msg for %s @ %s $%s\ncould not be forwarded at %s.\n", h.to,
                  h.at, h.bid, m.boxcall);
    intake_hooks.genmail(header, text);
  }
  char line[160];
  std::snprintf(line, sizeof line, "%6s: %-6s > %-8s @%-10s %.22s", s->call, h.from, h.toboard, h.at,
                h.subject);
  tracefile("unknown.vrn", line);
}

int diskfull() {
  session_t* s = own();
  const char* path = s->personal ? m.userpath : m.infopath;
  long need = s->personal ? personal_free_kb : bulletin_free_kb;
  long free = diskfree(path, 0);
  if (free >= need || (free == 0 && !isdir(path))) return 0;
  if (!m.disable) {
    disable_for_disk("diskfull", "disabled, disk full");
    if (s->sendmode && intake_hooks.fwd_message) intake_hooks.fwd_message("disk is full");
  }
  return 1;
}

int testmaildirectory() {
  t_setfunc("testmaildirectory");
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (lookupboard(h.toboard, s->sysop)) return 1;
  if (!h.toboard[0]) return 0;
  for (const char* p = h.toboard; *p; p++)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_' && *p != '-') return 0;
  int createboard = m.createboard;
  if (from_user(s) && createboard > 1) createboard = 0;
  if (createboard == 1) {
    if (!make_tmp()) return 0;
    int rc = mkboard("TMP", h.toboard, 0);
    return rc == 0 || rc == 3;
  }
  if (createboard == 2) return 0;
  make_tmp();
  copy_cut(h.toboard, sizeof h.toboard, "TMP");
  return 1;
}

void update_mail() {
  t_setfunc("update_mail");
  session_t* s = own();
  mailheader_t& h = s->mail;
  if (s->personal && (s->sendmode == 0 || !h.at[0] || isowncall(h.at) == 1) && intake_hooks.get_newcall) {
    char newcall[call_size] = "";
    if (intake_hooks.get_newcall(h.to, newcall) && newcall[0] && strcasecmp(newcall, h.to) != 0) {
      upper_case(newcall);
      trace(trace_report, "update_mail", "%s new call %s ($%s)", h.to, newcall, h.bid);
      if (s->sendmode == 0) {
        putf("New call: %s -> %s\n", h.to, newcall);
      } else if (notice_allowed() && intake_hooks.genmail) {
        char header[120], text[200];
        std::snprintf(header, sizeof header, "SP %s < %s New call: %s -> %s", h.from, m.boxcall, h.to,
                      newcall);
        std::snprintf(text, sizeof text, "The new callsign of %s is %s.\nYour msg $%s will be sent to %s.\n",
                      h.to, newcall, h.bid, newcall);
        intake_hooks.genmail(header, text);
      }
      copy_cut(h.to, sizeof h.to, newcall);
      std::memcpy(h.toboard, h.to, sizeof h.toboard);
      s->personal = callvalid(h.toboard);
      h.at[0] = 0;
      fresh_bid(h);
    }
  }
  if (s->sendmode != 0 && (!h.at[0] || isowncall(h.at) == 1)) {
    h.at[0] = 0;
    if (route(mybbs_mode(s), h.toboard) == 1) {
      fresh_bid(h);
      trace(trace_report, "update_mail", "new adr %s@%s $%s", h.to, h.at, h.bid);
    }
  }
}

char wantmail(char* reason) {
  char raw;
  return want(reason, raw);
}

int mbsend(const char* arguments, int fromcommand) {
  t_setfunc("mbsend");
  session_t* s = own();
  if (!s) return 0;
  mailheader_t& h = s->mail;
  t_yield(y_slice);
  // Only the type comes from the command; flags left by an earlier mail of
  // the session (a hold mark read from an index) do not carry over.
  char type = static_cast<unsigned char>(h.flags[fl_type]) > ' ' ? h.flags[fl_type] : '?';
  std::memset(h.flags, '!', mail_flag_count);
  h.flags[mail_flag_count] = 0;
  h.flags[fl_type] = type;
  h.erasemark = 0;
  h.readbyaddressee = 0;
  h.fwdlist[0] = 0;
  mbsend_parse(arguments, parse_send);
  if (!s->personal && s->sendmode == 0 && !complete_board(h)) return 0;
  update_mail();
  char reason[reason_max + 1];
  char raw;
  char code = want(reason, raw);
  if (code == want_accept && bid_busy(h.bid)) {
    answer(want_refuse, want_refuse, "");
    return 0;
  }
  if (code == want_refuse || code == want_later || code == want_reject) {
    answer(code, raw, reason);
    return 0;
  }
  rxbid_slot slot(h.bid);
  if (code == want_accept && s->sendmode && !fbb_session()) putf("OK\n");
  if (special(s)) {
    special_message();
    return 1;
  }
  int routed = route(mybbs_mode(s), h.toboard);
  if (fromcommand) copy_cut(s->curboard, sizeof s->curboard, s->boardfull);
  if (s->sendmode) {
    readline_whole(h.subject, answer_max);
    if (intake_hooks.fwd_ok_after_title && intake_hooks.fwd_ok_after_title()) putf("OK\n");
  } else if (!user_dialogue(routed)) {
    return 0;
  }
  savemail();
  return 1;
}
