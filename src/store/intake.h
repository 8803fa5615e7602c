// Mail intake: the SEND command line and its checks before the text is
// taken. mbsend runs the whole dialogue (users, forward partners, imports);
// wantmail decides whether a mail is wanted; the reject list reject.vrn, the
// address conversion list convat.vrn, the reject log and the notice for a
// mail without route. The hooks through which intake and storing reach the
// layers above the store are in store/hooks.h.
#pragma once
#include <cstddef>
#include <ctime>
#include "store/hooks.h"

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
