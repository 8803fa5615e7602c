// The forward queues: per partner fwd/u_<call>.vrn (personal mails),
// fwd/i_<call>.vrn (bulletins), fwd/m_<call>.vrn (erase and home-box lines)
// and fwd/w_<call>.vrn (white pages). Queueing a stored mail, reading,
// deleting and compacting entries, the delivery mark in the mail's forward
// line, the due check and the hold log trace/sfhold.vrn.
#pragma once
#include <cstddef>
#include <ctime>

constexpr int queue_line_max = 50;        // a longer line is damaged
constexpr int queue_trash_max = 10;       // a line of at most this many characters is damaged
constexpr int queue_path_max = 29;        // board/file of an entry
constexpr int queue_check_max = 8;        // live entries checked per compaction
constexpr int queue_sort_yield = 200;     // lines between yields of a sorted insert
constexpr int markfwd_bytes = 255;

// The name of a partner's queue file of kind 'u', 'i', 'm' or 'w' into out.
void queuename(char kind, const char* call, char* out, std::size_t size);

// Appends one whole line (with its line feed) to a queue file, creating
// "fwd" when the file cannot be opened; a failure is logged under label.
bool queue_append(const char* name, const char* line, const char* label);
// Queues the session's mail for every partner of its forward line.
// fromcall: the box it came from ("" for a local mail); delay in minutes.
void add_fwdfile(const char* fromcall, int delay);
// Up to max entries of a partner's queue kind, each a NUL-terminated path,
// one after the other into out (size bytes). Returns the count.
int getfwdlistentry(const char* call, char kind, int max, char* out, std::size_t size);
// Marks the queue entries of a path ("board/file", or an 'm' line) deleted.
void delfwdlistentry(const char* path);
// Compacts a u or i queue file.
void killforwarded(const char* name);
// Marks the session's mail delivered to the session's partner.
void markfwd();
// Sets session.mailpath, listpath and mailname for "board/file"; 1 when the
// board exists.
int setfullpath(const char* path);
// The board directory name inside a path into out (9 bytes).
void board_aus_path(const char* path, char* out);
// 1 when something is due for the partner now.
int chkforward(const char* call);
// Records a held or refused mail in the hold log and, with notify, tells
// its sender.
void add_hold(const char* reason, int notify);

// DIR OUTSTANDING: the queues of one partner, or of all (argument "", "U"
// or "I").
void outstanding(const char* argument);

// Reports every step of a rewrite (tests stop a process at each one).
enum class queue_step { tmp_written, tmp_synced, renamed, appended };
extern void (*queue_probe)(queue_step step);
