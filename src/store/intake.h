// Mail intake: the SEND command line and its checks before the text is
// taken. mbsend runs the whole dialogue (users, forward partners, imports);
// wantmail decides whether a mail is wanted; the reject list reject.vrn, the
// address conversion list convat.vrn, the reject log and the notice for a
// mail without route. Also the hooks through which intake and storing reach
// the layers above the store.
#pragma once
#include <cstddef>
#include <ctime>

constexpr int reason_max = 60;            // characters of a refusal reason
constexpr int rule_line_max = 79;         // characters of a reject.vrn line read
constexpr int rule_word_max = 80;         // characters of one criterion
constexpr int rule_alternatives_max = 39;
constexpr int convat_word_max = 39;
constexpr int answer_max = 80;            // subject and lifetime answers
constexpr int special_subject_max = 75;   // "M" and "E" messages

// Acceptance codes of wantmail.
constexpr char want_accept = '+', want_refuse = '-', want_later = '=', want_reject = 'R',
               want_retry = 'L';

// What intake and storing need from forward/ and user/, filled at start-up.
// A null hook gives the neutral value noted beside it.
struct intake_hooks_t {
  // forward/bid: the incoming-BID slots of all sessions (bidtmpbusy,
  // bidtmpput, bidtmpclear). Null: no slot busy, nothing kept.
  int (*bidtmpbusy)(const char* bid);
  void (*bidtmpput)(const char* bid, int slot);
  void (*bidtmpclear)(int slot);
  // forward/routing: weiterleiten(mybbsmode, to) on the session's mail:
  // 0 no route, 1 forward (fwdlist filled, at may change), 2 local. Null: 2.
  int (*weiterleiten)(int mybbsmode, const char* to);
  // forward/queues: add_fwdfile(fromcall, delay in minutes) queues the
  // current mail for the partners of its fwdlist; add_hold records a hold
  // reason. Null: nothing queued, nothing recorded.
  void (*add_fwdfile)(const char* fromcall, int delay);
  void (*add_hold)(const char* reason);
  // forward/protocol: the partner of this session wants a further "OK"
  // after the title line (partner option E); it may send binary parts; a
  // protocol message to it ("disk is full"). Null: 0, 0, nothing.
  int (*fwd_ok_after_title)();
  // the session runs the FBB protocol, whose answers are its own: intake
  // sends no "OK" and no refusal. Null: 0.
  int (*fwd_fbb)();
  int (*fwd_binary)();
  void (*fwd_message)(const char* text);
  // forward/hadr: update_hadr(R: line, hops, origin) for every R: line of a
  // received mail; hadrtime(call) != 0 when call is a known mailbox.
  // Null: nothing learned, no mailbox known.
  void (*update_hadr)(const char* rline, int hops, int origin);
  std::time_t (*hadrtime)(const char* call);
  // forward/white pages: scan_wp after a mail was stored; remerase for a
  // received "E" message (area, erase BID, sender, BID to erase, by).
  // Null: nothing.
  void (*scan_wp)();
  void (*remerase)(const char* area, const char* erasebid, const char* from,
                   const char* bulletinbid, const char* by);
  // user/: the last of a chain of new callsigns (get_newcall: 1 and result,
  // 7 bytes); the home mailbox of call from an "M" message or, learned
  // only, from a routing line; the name of a sender; the mail counters;
  // the sender's forward delay in seconds; the quota check (prints its
  // texts, 1 used up); a generated mail (genmail); the start of a user's
  // store-and-forward and of the TELL and PING responders. Null: nothing,
  // no new callsign, no delay, quota not used up.
  int (*get_newcall)(const char* call, char* result);
  void (*home_mailbox)(const char* call, const char* address, std::time_t time, const char* bid,
                       int learned);
  void (*set_name)(const char* call, const char* name);
  void (*inc_mailsto)(const char* call);
  void (*inc_mailsfrom)(const char* call);
  long (*get_fdelay)(const char* call);
  int (*quotacheck)();
  void (*genmail)(const char* header, const char* text);
  void (*user_forward)(const char* call);
  void (*tellresp)();
  void (*pingresp)();
};
extern intake_hooks_t intake_hooks;

// The SEND dialogue for the session's mail. The caller has set the mail
// type (s->mail.flags[fl_type]: '?' S, 'A' SA, 'B' SB, 'P' SP) and
// session.job. fromcommand: the displayed board becomes the mail's board.
// 1 when the mail was taken, 0 otherwise.
int mbsend(const char* arguments, int fromcommand);
// Decides whether the session's parsed mail is wanted: an acceptance code
// (see want_*), already mapped for the send mode; the reason text into
// reason (reason_max + 1 bytes). Without a buffer only the redirection to
// the sysop and the board preparation run ('+', or '-' when the board
// cannot be used).
char wantmail(char* reason);
// The new-callsign and new-address redirections of the session's mail.
void update_mail();
// The action letter of the first rule of reject.vrn that matches the
// session's mail, or 0.
char searchreject();
// Applies convat.vrn to an @-address (at least 40 bytes, changed in place).
void convat(char* address);
// 1 when toboard is a usable board or mailbox (creating it, or redirecting
// to TMP, as the parameter createboard says).
int testmaildirectory();
// 1 when the drive of the mail is short of space (the mailbox is then
// disabled).
int diskfull();
// The notice and the log line of unknown.vrn for a mail without route.
void add_unknown();
// A line of the reject log rejlog.vrn for the session's mail.
void rejlog(const char* reason);
