// The start-up wiring: fills every hook struct with the product's functions
// (a layer never fills another layer's hooks itself) and checks that each
// hook is set or named on the waiting list below. Adapters that only bridge
// two layers' interfaces live here beside the hook they fill.
#include "wiring.h"
#include <cstdio>
#include <cstring>
#include "config/cron.h"
#include "config/hooks.h"
#include "config/messages.h"
#include "console/console.h"
#include "console/hooks.h"
#include "fileserver/fileserver.h"
#include "fileserver/transfer.h"
#include "forward/bid.h"
#include "forward/crc16.h"
#include "forward/fwdconfig.h"
#include "forward/fwdsession.h"
#include "forward/fwdstat.h"
#include "forward/hadr.h"
#include "forward/hooks.h"
#include "forward/queues.h"
#include "forward/rlines.h"
#include "forward/routing.h"
#include "forward/whitepages.h"
#include "kernel/hooks.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/hooks.h"
#include "link/link.h"
#include "link/terminal.h"
#include "periphery/logbook.h"
#include "periphery/runutil.h"
#include "store/beacon.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/convert.h"
#include "store/hooks.h"
#include "store/purge.h"
#include "store/reorg.h"
#include "store/startcheck.h"
#include "store/transfer.h"
#include "user/cmdmode.h"
#include "user/convqueue.h"
#include "user/homebbs.h"
#include "user/login.h"
#include "user/password.h"
#include "user/sysop.h"
#include "user/tell.h"
#include "user/userdb.h"
#include "user/userfields.h"
#include "user/userhooks.h"
#include "util/callsign.h"
#include "util/hooks.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

// Hooks that stay empty until the part of the mailbox that fills them is
// built; their neutral value (noted at each hook) holds until then. Every
// hook is wired now; a hook added for a part still to come is named here.
const std::vector<std::string> waiting_list = {};

// ---- adapters ---------------------------------------------------------------

user_t* session_record() {
  // Yields the record only when the running task has a session and that session carries a call.
  // Before login the call is empty, so the result is null, and the small adapters below turn that
  // null into their neutral value.
  session_t* s = own_session();
  return s && s->call[0] ? session_user(s) : nullptr;
}

// The result points into one static record, so the next call with a valid, known call overwrites
// the text; a caller that needs two names has to copy the first. A malformed or unknown call gives
// an empty text, never null, and callvalid keeps malformed calls away from the user database.
const char* user_name_of(const char* call) {
  static user_t u;
  return callvalid(call) && loaduser(call, &u, 0) ? u.name : "";
}

// Both time texts are taken in UTC and written straight into the caller's buffer. No size is
// passed, so the buffer must have room for the whole style.
void stamp_text(char* out) { formattime(nowutc(), style_date_time_seconds, out); }
void clock_text(char* out) { formattime(nowutc(), style_hh_mm_ss, out); }

const char* invalid_date_text() { return ms(text_invalid_date); }
// Outside a logged-in session this and the next three adapters answer 0 or an empty text, so
// callers in the lower layers need no test for a missing user.
int help_level() { return session_record() ? session_record()->helplevel : 0; }
std::time_t previous_login() { return session_record() ? session_record()->lastlogin : 0; }
const char* record_name() { return session_record() ? session_record()->name : ""; }
int linefeeds() { return session_record() ? session_record()->lf : 0; }
// The session is passed in here instead of looked up, so it must not be null. An empty call means
// nobody has logged in yet; 0 is then returned without asking for a user record.
int pagelength(session_t* s) { return s->call[0] ? session_user(s)->lines : 0; }
int paclen(session_t* s) { return s->call[0] ? session_user(s)->paclen : 0; }
// getlogin's result is reduced to 1 or 0. The call is handed over as a writable buffer, so the
// caller must pass memory of its own and not a constant.
int tcp_password_login(char* call) { return getlogin(call, 1, "TCP/IP") != 0; }

// A text field of the user record, which may fill its whole width.
template <std::size_t out_size, std::size_t in_size>
void copy_field(char (&out)[out_size], const char (&in)[in_size]) {
  // Checked at compile time because the source may have no end zero. With an 8-byte field filled
  // completely, strnlen returns 8 and the zero goes to out[8], so the target needs at least 9
  // bytes.
  static_assert(out_size > in_size, "room for the field and its end");
  std::size_t n = strnlen(in, in_size);
  std::memcpy(out, in, n);
  out[n] = 0;
}

// The store's view of a user record: call's, or with call null the
// session's own.
int user_fields(const char* call, user_view* view) {
  *view = user_view{};
  // Declared outside the branches because u points at it until the last field is copied; inside
  // the else branch it would be gone before it is read.
  user_t loaded;
  const user_t* u = nullptr;
  // Null selects the session's own record in memory, any other call is read from the database. If
  // neither gives a record, u stays null and the caller gets 0 with the view already reset to its
  // defaults.
  if (!call) {
    if (session_t* s = own_session()) u = session_user(s);
  } else if (loaduser(call, &loaded, 0)) {
    u = &loaded;
  }
  if (!u) return 0;
  copy_field(view->name, u->name);
  copy_field(view->mybbs, u->mybbs);
  copy_field(view->reject, u->reject);
  view->mybbsok = u->mybbsok;
  view->lastlogin = u->lastlogin;
  view->newmark = u->newmark;
  view->lastquit = u->lastquit;
  view->nopurge = u->nopurge != 0;
  // The copy below takes its length from the view, so this pins the record's array to
  // listopt_count elements. Changing the number of list options in one place alone stops the build
  // here.
  static_assert(sizeof u->options / sizeof u->options[0] == listopt_count);
  std::memcpy(view->options, u->options, sizeof view->options);
  view->readlock = u->readlock;
  view->dirformat = u->dirformat;
  // A first byte of 0 or 1 counts as no password. sf_password applies the same test, so the two
  // must change together.
  view->has_password = u->password[0] > 1;
  view->sfpwtype = u->sfpwtype;
  return 1;
}

// Loads the whole record, raises the one counter and writes the whole record back. An unknown call
// is skipped silently, so no record is created for it.
void count_read(const char* call) {
  user_t u;
  if (!loaduser(call, &u, 0)) return;
  u.readcount++;
  saveuser(&u);
}

// Bridges the sum object of the forward layer to the plain 16-bit value the store expects. The
// value is stored whatever crcfile returns, and the return code is passed on unchanged for the
// caller to judge.
int file_crc(const char* name, long offset, uint16_t* crc) {
  crc16s sum;
  int rc = crcfile(sum, name, offset);
  *crc = sum.value();
  return rc;
}

void home_mailbox(const char* call, const char* address, std::time_t time, const char* bid,
                  int learned) {
  // The fifth argument depends on how the address became known: it is empty for a learned one,
  // otherwise the call itself. The learned flag is passed on as well.
  set_mybbs(call, address, time, bid, learned ? "" : call, learned, "");
}

// The forward sessions reach the partners' S&F passwords in the user
// database.
int sf_password(const char* call, char* password, std::size_t size, int* type) {
  // A local copy of the record, so that the password can be wiped from it before returning. With a
  // result of 0 neither password nor type has been written, so the caller must test the result
  // first.
  user_t u;
  if (!loaduser(call, &u, 0)) return 0;
  // The stored password may fill its field without an end zero; the %s below would then read past
  // it. The last byte is given up for the end.
  u.password[sizeof u.password - 1] = 0;
  // Needs both a password that is set (first byte above 1) and a type no higher than pw_md5. The
  // outcome is kept in a variable because the record is wiped before the return.
  int ok = u.password[0] > 1 && u.sfpwtype <= pw_md5;
  if (ok) {
    std::snprintf(password, size, "%s", u.password);
    *type = u.sfpwtype;
  }
  // Runs on the refused path too, since the record was loaded in either case. An early return
  // placed above this line would leave the password on the stack.
  secret_wipe(u.password, sizeof u.password);
  return ok;
}

// The forward tables and queues behind DIR PATH, DESTINATIONS and
// OUTSTANDING and the limits overview.
void forward_listing(char kind, const char* argument) {
  // Any kind other than 'P' and 'D' ends in the list of outstanding mail, so a new kind needs its
  // own branch before the last one.
  if (kind == 'P')
    printfwdlist(argument);
  else if (kind == 'D')
    dirfwdlist(argument);
  else
    outstanding(argument);
}

// Pairs the present fill of each forward table with its fixed ceiling. The bids come as a bare
// count, without a maximum.
void forward_limits(forward_figures* f) {
  f->partners = static_cast<unsigned>(fwdpartner_count);
  f->partners_max = fwd_partner_slots;
  f->dests = static_cast<unsigned>(fwddest.count);
  f->dests_max = fwd_dest_slots;
  f->destlen = static_cast<unsigned>(fwddest.length);
  f->destlen_max = fwd_destlen_max;
  f->haddrs = hadrcount();
  f->haddrs_max = hadr_records_max;
  f->bids = bidcount();
}

// The forward path a user set (ALTER FORWARD), 40 bytes.
void user_forward_path(const char* call, char* out) {
  user_t u;
  // Set before the lookup, so that an unknown call leaves an empty path and not whatever the
  // buffer held. The caller's buffer must have the 40 bytes that copy_cut is told about.
  out[0] = 0;
  if (loaduser(call, &u, 0)) copy_cut(out, 40, u.ufwd);
}

// This mailbox's R: line for the mail being written, with its line end.
void own_rline(char* buffer, std::size_t size) {
  // The line end and the end zero need two bytes. A smaller buffer is left untouched, so the
  // caller can't count on an empty text in that case.
  if (size < 2) return;
  session_t* s = own_session();
  // The first argument is true unless the session's sendmode is 1; without a session it is true as
  // well. One byte is held back for the line end: with size 80 make_rline gets 79, so its text may
  // take 78 characters, the newline goes to index 78 and the zero to index 79.
  make_rline(!s || s->sendmode != 1, buffer, size - 1);
  std::size_t n = std::strlen(buffer);
  buffer[n] = '\n';
  buffer[n + 1] = 0;
}

// The hierarchical form of a mailbox address for the mail header writer and
// the mail-to-sysop test (level 3); valid until the next call.
const char* expanded_address(const char* address) {
  // expand_hadr rewrites the address in place, so the work is done on this copy and the caller's
  // text stays as it was. An address longer than address_max is cut before it is expanded.
  static char a[address_max + 1];
  copy_cut(a, sizeof a, address);
  expand_hadr(a, 3);
  return a;
}

// The own entry of the address database from the own R: line.
void refresh_own_hadr() {
  // Calls make_rline directly and not through own_rline, so the line passed to update_hadr has no
  // newline added and doesn't depend on a session's sendmode.
  char line[rline_max + 1];
  make_rline(1, line, sizeof line);
  update_hadr(line, -1, 0);
}

// An erase message ("E") received by forwarding: its subject names the
// bulletin; nobody is named as eraser and no text comes with it.
void received_erase(const char* area, const char* erasebid, const char* from, const char* bulletinbid,
                    const char* exclude) {
  remerase(area, erasebid, from, bulletinbid, exclude, "?", 0, "?");
}

// Bundles three steps behind the single board_load hook. The start check comes last, after the
// tree and the conversion table have been read.
void board_load() {
  readtree(m.infopath);
  cvtload();
  store_startcheck();
}

// ---- the check --------------------------------------------------------------

// The names of each struct's hooks, in the order of its members. A hook added
// to a struct without its name here stops the build (the size check).
const char* const kernel_names[] = {
    "console_refresh", "console_keypoll", "console_restore", "window_open", "window_close",
    "console_suspend", "console_resume", "window_on_terminal", "show_clock", "link_disconnect", "link_flush_all",
    "link_stop", "send_text_file", "task_io_end", "task_getc_nowait", "task_putc", "vputf",
    "monitor_input_waiting", "logout", "conv_message", "conv_shutdown", "user_name",
    "stamp_text", "clock_text", "duration_text"};
// The size check in collect notices a missing or surplus name but not two exchanged ones. A name
// in the wrong place makes the report blame the wrong hook, so a new name goes exactly where its
// member stands in the struct.
const char* const util_names[] = {"invalid_date_text", "cpu_load", "new_checks", "help_level", "previous_login",
                                  "user_name", "linefeeds"};
const char* const config_names[] = {"hadr_refresh_own", "user_language"};
const char* const link_names[] = {"text", "pagelength", "paclen", "user_task",
                                  "tcp_login", "free_memory", "window"};
const char* const console_names[] = {"login"};
const char* const store_names[] = {
    "user_fields", "pw_exempt", "rline", "expand_address", "bidlookup", "bidrein", "bidnewfilename",
    "newbid", "bidflush", "crcfile", "forward_limits", "count_read", "list_known_users",
    "erase_message", "mail_transfer", "reorguser", "reorgbid", "bid_setaside", "bid_reorg_wanted",
    "reorghadr", "forward_listing"};
const char* const intake_names[] = {
    "bidtmpbusy", "bidtmpput", "bidtmpclear", "weiterleiten", "add_fwdfile", "add_hold",
    "fwd_ok_after_title", "fwd_fbb", "fwd_binary", "fwd_message", "update_hadr", "hadrtime", "scan_wp",
    "remerase", "get_newcall", "home_mailbox", "set_name", "inc_mailsto", "inc_mailsfrom",
    "get_fdelay", "quotacheck", "genmail", "user_forward", "tellresp", "pingresp"};
const char* const forward_names[] = {"user_path", "start_forward", "mybbs_lookup", "sid_binary", "login",
                                     "logout", "sfpassword", "md_answer", "set_mybbs", "set_name", "import"};
const char* const user_names[] = {
    "hadr_load", "fwd_config", "board_load", "runutil_load", "fwd_ispartner", "fwd_session", "fwd_start", "fwdstat",
    "logbuch", "putlogauszug", "runutil", "runutil_list", "cfgflex", "sysopcmd", "put_mybbs_lines", "expand_hadr",
    "showpath", "fileserver", "fs_prompt", "fs_reset", "transfer"};

// Compares the full name with its layer prefix, such as "store.rline"; the bare member name
// matches nothing.
bool waiting(const std::string& name, const std::vector<std::string>& list) {
  for (const std::string& w : list)
    if (name == w) return true;
  return false;
}

// One row of the check: the prefixed name and whether the hook was set at the moment collect
// looked. Cron jobs become the same kind of row, so the later loops need not tell them apart.
struct checked_hook {
  std::string name;
  bool set;
};

// Every member of a hook struct is a pointer (to a function, or to the
// window device); the struct is read slot by slot.
template <class Hooks, std::size_t N>
void collect(std::vector<checked_hook>& out, const char* layer, const Hooks& hooks,
             const char* const (&names)[N]) {
  // Holds only while every member has the size of a pointer and no padding lies between them. A
  // flag or counter added to a hook struct breaks the slot-by-slot reading below, even where the
  // sizes happen to agree.
  static_assert(sizeof(Hooks) == N * sizeof(void*), "every hook of the struct has its name");
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&hooks);
  for (std::size_t i = 0; i < N; i++) {
    void* slot;
    // Copies the bytes instead of casting the address, because the slots hold function pointers of
    // many types and reading them through a void** would break the aliasing rules. The value is
    // only compared with null and never called.
    std::memcpy(&slot, bytes + i * sizeof(void*), sizeof slot);
    out.push_back({std::string(layer) + "." + names[i], slot != nullptr});
  }
}

}  // namespace

// ---- the wiring -------------------------------------------------------------

void wire_kernel_console() {
  kernel_hooks.console_refresh = console_refresh;
  kernel_hooks.console_keypoll = console_keypoll;
  kernel_hooks.console_restore = console_restore;
  kernel_hooks.window_open = console_window_open;
  kernel_hooks.window_close = console_window_close;
  kernel_hooks.console_suspend = console_suspend;
  kernel_hooks.console_resume = console_resume;
  kernel_hooks.window_on_terminal = console_window_on_terminal;
  kernel_hooks.show_clock = console_show_window_clock;
}

// Can be called without the other kernel parts: it touches no hook that wire_kernel_console,
// wire_kernel_user or wire_kernel_util sets.
void wire_kernel_link() {
  kernel_hooks.link_disconnect = link_release;
  kernel_hooks.link_flush_all = link_flushall;
  kernel_hooks.link_stop = link_stop;
  kernel_hooks.send_text_file = terminal_send_file;
  kernel_hooks.task_io_end = terminal_io_end;
  kernel_hooks.task_getc_nowait = terminal_getc_nowait;
  kernel_hooks.task_putc = putch;
  kernel_hooks.vputf = vputf;
  kernel_hooks.monitor_input_waiting = terminal_input_waiting;
}

void wire_kernel_util() {
  kernel_hooks.stamp_text = stamp_text;
  kernel_hooks.clock_text = clock_text;
  kernel_hooks.duration_text = formatduration;
}

void wire_kernel_user() {
  kernel_hooks.logout = mblogout;
  kernel_hooks.conv_message = conv_message;
  kernel_hooks.conv_shutdown = conv_shutdown;
  // Unlike util_hooks.user_name, which takes no call and answers for the running session, this one
  // looks up any call in the user database.
  kernel_hooks.user_name = user_name_of;
}

void wire_kernel() {
  wire_kernel_console();
  wire_kernel_link();
  wire_kernel_user();
  wire_kernel_util();
}

void wire_util() {
  util_hooks.invalid_date_text = invalid_date_text;
  util_hooks.cpu_load = cpu_load_percent;
  util_hooks.new_checks = new_checks;
  util_hooks.help_level = help_level;
  util_hooks.previous_login = previous_login;
  util_hooks.user_name = record_name;
  util_hooks.linefeeds = linefeeds;
}

void wire_config() {
  config_hooks.hadr_refresh_own = refresh_own_hadr;
  // Hands out the text held by the user record without copying it, so a caller must not keep the
  // pointer beyond the life of that record.
  config_hooks.user_language = [](session_t* s) -> const char* { return session_user(s)->speech; };
  // These are all the timed jobs but job_forward, which wire_forward sets. After wire_config alone
  // the check therefore still reports that job as not wired.
  cron_setjob(job_beacon, beacon_start);
  cron_setjob(job_import, start_import);
  cron_setjob(job_purge, start_purge);
  cron_setjob(job_postfwd, start_postfwd);
  cron_setjob(job_reorg, start_reorg);
}

void wire_link() {
  link_hooks.text = ms;
  link_hooks.pagelength = pagelength;
  link_hooks.paclen = paclen;
  link_hooks.user_task = boxusertask;
  link_hooks.tcp_login = tcp_password_login;
  link_hooks.free_memory = host_free_memory;
  // The one hook that points to an object instead of a function. It is still a single pointer, so
  // collect can read its slot like the others.
  link_hooks.window = &console_device;
}

void wire_console() { console_hooks.login = console_session; }

// Fills two structs, store_hooks and intake_hooks, in mixed order. The order of the lines doesn't
// matter, since each one sets a different member.
void wire_store() {
  store_hooks.user_fields = user_fields;
  store_hooks.pw_exempt = pw_exempt;
  store_hooks.bidlookup = bidlookup;
  store_hooks.bidrein = bidrein;
  store_hooks.bidnewfilename = bidnewfilename;
  store_hooks.newbid = newbid;
  store_hooks.bidflush = bidflush;
  store_hooks.crcfile = file_crc;
  store_hooks.count_read = count_read;
  store_hooks.list_known_users = knownusers;
  store_hooks.mail_transfer = mbtransfer;
  store_hooks.reorguser = reorguser;
  store_hooks.reorgbid = reorgbid;
  store_hooks.bid_setaside = bid_setaside;
  store_hooks.bid_reorg_wanted = bid_reorg_wanted;
  intake_hooks.bidtmpbusy = bidtmpbusy;
  intake_hooks.bidtmpput = bidtmpput;
  intake_hooks.bidtmpclear = bidtmpclear;
  intake_hooks.get_newcall = get_newcall;
  intake_hooks.home_mailbox = home_mailbox;
  intake_hooks.set_name = set_sender_name;
  intake_hooks.inc_mailsto = inc_mailsto;
  intake_hooks.inc_mailsfrom = inc_mailsfrom;
  intake_hooks.get_fdelay = get_fdelay;
  intake_hooks.quotacheck = quotacheck;
  intake_hooks.genmail = genmail;
  intake_hooks.tellresp = tellresp;
  intake_hooks.pingresp = pingresp;
  intake_hooks.user_forward = start_userfwd;
  store_hooks.forward_limits = forward_limits;
  store_hooks.forward_listing = forward_listing;
  intake_hooks.add_fwdfile = add_fwdfile;
  // add_hold takes a second argument that the hook has no place for; it is fixed at 0 here. A
  // lambda without captures converts to the plain function pointer the hook stores, so none of
  // these lambdas may capture anything.
  intake_hooks.add_hold = [](const char* reason) { add_hold(reason, 0); };
  intake_hooks.fwd_fbb = fwd_fbb;
  intake_hooks.fwd_ok_after_title = fwd_ok_after_title;
  intake_hooks.fwd_binary = fwd_binary;
  intake_hooks.fwd_message = fwd_message;
  intake_hooks.weiterleiten = weiterleiten;
  intake_hooks.update_hadr = [](const char* line, int hops, int origin) { update_hadr(line, hops, origin); };
  intake_hooks.hadrtime = hadrtime;
  store_hooks.rline = own_rline;
  store_hooks.expand_address = expanded_address;
  store_hooks.reorghadr = reorghadr;
  store_hooks.erase_message = erase_message;
  intake_hooks.scan_wp = scan_wp;
  intake_hooks.remerase = received_erase;
}

void wire_forward() {
  forward_hooks.user_path = user_forward_path;
  forward_hooks.mybbs_lookup = mybbs_lookup;
  // The same function also fills user_hooks.fwd_start, there directly. The wrapper narrows it to
  // the one argument this hook passes and drops any result.
  forward_hooks.start_forward = [](const char* call) { start_fwdsend(call); };
  forward_hooks.sid_binary = fwd_sid_binary;
  // Fixes the login type to lt_fwdout, so a session opened through this hook is logged in as
  // outgoing forwarding whatever the caller does.
  forward_hooks.login = [](const char* call, const char* via) { mblogin(call, lt_fwdout, via); };
  forward_hooks.logout = mblogout;
  forward_hooks.sfpassword = sf_password;
  forward_hooks.md_answer = md_expected;
  forward_hooks.set_mybbs = set_mybbs;
  forward_hooks.set_name = set_sender_name;
  // The same start function serves cron's job_import, so an import can begin by the clock or at
  // the request of the forward layer.
  forward_hooks.import = start_import;
  cron_setjob(job_forward, start_startfwd);
}

void wire_user() {
  user_hooks.board_load = board_load;
  user_hooks.logbuch = logbuch;
  user_hooks.putlogauszug = putlogauszug;
  user_hooks.runutil_load = runutil_load;
  user_hooks.runutil = runutil_exec;
  user_hooks.runutil_list = runutil_list;
  user_hooks.cfgflex = cfgflex_cmd;
  user_hooks.sysopcmd = sysopcmd;
  user_hooks.fwd_config = initfwdlist;
  user_hooks.hadr_load = hadr_load;
  user_hooks.expand_hadr = expand_hadr;
  user_hooks.put_mybbs_lines = put_mybbs_lines;
  user_hooks.showpath = showpath;
  // The index can't serve as the answer itself, because the first partner has index 0, which would
  // read as no. Index 0 gives 1, and a negative index gives 0.
  user_hooks.fwd_ispartner = [](const char* call) { return fwdpartnerindex(call) >= 0 ? 1 : 0; };
  user_hooks.fwd_session = fwdmainloop;
  user_hooks.fwd_start = start_fwdsend;
  user_hooks.fwdstat = fwdstat;
  user_hooks.fileserver = fs_command;
  user_hooks.fs_prompt = fs_prompt;
  user_hooks.fs_reset = fs_reset;
  user_hooks.transfer = transfer_file;
}

// The eight functions fill separate hooks and separate cron jobs, so none overwrites what an
// earlier one has set.
void wire_all() {
  wire_kernel();
  wire_util();
  wire_config();
  wire_link();
  wire_console();
  wire_store();
  wire_forward();
  wire_user();
}

// Works in three passes: it gathers every hook and cron job as a name with its state, compares
// each with the waiting list, then looks for list entries that match nothing. It only reads the
// hooks, so it has to run after the wiring. Faults come in the order of the hooks, followed by the
// unknown list entries.
std::vector<std::string> wiring_faults(const std::vector<std::string>& also_waiting) {
  std::vector<std::string> list = waiting_list;
  list.insert(list.end(), also_waiting.begin(), also_waiting.end());
  std::vector<checked_hook> hooks;
  // A new hook struct needs its own line here and its own name table; without them its empty hooks
  // go unnoticed.
  collect(hooks, "kernel", kernel_hooks, kernel_names);
  collect(hooks, "util", util_hooks, util_names);
  collect(hooks, "config", config_hooks, config_names);
  collect(hooks, "link", link_hooks, link_names);
  collect(hooks, "console", console_hooks, console_names);
  collect(hooks, "store", store_hooks, store_names);
  collect(hooks, "intake", intake_hooks, intake_names);
  collect(hooks, "forward", forward_hooks, forward_names);
  collect(hooks, "user", user_hooks, user_names);
  // Cron's jobs sit in a table and not in a struct of pointers, so they are asked for one by one.
  // This relies on the job values running from 0 to cron_job_count - 1 without gaps.
  for (int job = 0; job < cron_job_count; job++) {
    cron_job j = static_cast<cron_job>(job);
    hooks.push_back({std::string("cron.") + cron_jobname(j), cron_hasjob(j)});
  }
  std::vector<std::string> faults;
  for (const checked_hook& h : hooks) {
    // An empty hook is a fault unless it is listed, a filled one is a fault if it is listed; the
    // two conditions exclude each other. After wire_all, passing "store.rline" as also_waiting
    // gives "store.rline is wired but still on the waiting list".
    if (!h.set && !waiting(h.name, list)) faults.push_back(h.name + " is not wired");
    if (h.set && waiting(h.name, list)) faults.push_back(h.name + " is wired but still on the waiting list");
  }
  // Finds misspelled entries and those left over after a hook was renamed or removed, which the
  // loop above can't see because it starts from the hooks. An unknown name listed twice is
  // reported twice.
  for (const std::string& w : list) {
    bool known = false;
    for (const checked_hook& h : hooks) known = known || h.name == w;
    if (!known) faults.push_back(std::string(w) + " on the waiting list is no hook");
  }
  return faults;
}
