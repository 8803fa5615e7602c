// The FBB forward protocol of a session: the state machine fbb:fwdmachine,
// proposing and sending the own mails, answering the partner's proposals
// (rxbid slots, resume offsets), receiving mails plain or compressed with
// the fragment files fwd/fbb/<call>NN.lhb, and settling the own last block.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "config/parameters.h"
#include "forward/bid.h"
#include "forward/fbbframe.h"
#include "forward/fragment.h"
#include "forward/fwd_int.h"
#include "forward/fwdqueue_int.h"
#include "forward/fwdsession.h"
#include "forward/lzhuf.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/header.h"
#include "store/intake.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

// Negative, so that reply_proposal can return these or the number of accepted mails in one int; 0
// is a valid count there, a block in which every proposal was turned down.
enum turn { t_ff = -1, t_fq = -2, t_error = -3 };

struct rx_entry {
  // The proposal line as received. The session holds the fields of one mail at a time, so rx_mails
  // parses this line again when its mail arrives.
  std::string line;
  long offset = 0;    // the resume offset we asked for
  int fragment = 0;   // its fragment number
  int slot = 0;       // rxbid slot
};

// One forward session, run as alternating turns. We propose a block, read the answer and send the
// accepted mails; then the partner proposes, we answer and receive. The proposal and mail methods
// share rx_ and tx_, so run must call them in that order: reply_proposal before rx_mails,
// tx_proposal before tx_mails. A block we sent is settled only after the partner's next turn has
// begun without an error.
class fbb_machine {
 public:
  explicit fbb_machine(bool outgoing) : outgoing_(outgoing) {}
  void run();

 private:
  int tx_proposal();
  int tx_mails(const char* answerline);
  int reply_proposal();
  int rx_mails();
  int rx_compressed(rx_entry& e, const proposal_t& p);
  int rx_plain(const proposal_t& p);
  int store(const proposal_t& p, const char* title, const std::string& text);
  void mail_args(const proposal_t& p, char* out, std::size_t size);
  bool load_proposal(const char* line, proposal_t& p);
  // Sends the error line and returns 0, the failure value of the mail methods. In reply_proposal 0
  // would mean "nothing accepted", so the calls there add ", t_error" to replace it.
  int fail(const char* text) {
    putfwdline(text);
    return 0;
  }
  // Computed from the partner's options and the session's SID at each call. Block CRCs need b1 as
  // well: a partner with sid_d1 but without 'B' or sid_b1 gets blockcrc false.
  fbb_framing framing() const {
    fbb_framing f;
    f.b1 = partner_has('B') && (current_session->options & sid_b1);
    f.d = partner_has('D');
    f.blockcrc = f.b1 && (current_session->options & sid_d1);
    return f;
  }
  bool outgoing_;
  // False once the partner's last turn was FF. When we have nothing to send either, run then waits
  // or finishes instead of answering FF with another FF. It starts true, so a caller without mail
  // opens with FF.
  bool partner_last_ = true;
  // The accepted proposals in the order of the partner's block; reply_proposal clears and fills
  // it, rx_mails works through it.
  std::vector<rx_entry> rx_;
  // Our last proposed block with the partner's answers. It must stay unchanged from tx_mails until
  // run passes it to fwd_settle.
  fwd_block tx_;
};

void status(const char* text) { t_setcmd(text); }

// Fills both p and the mail fields of the session, which wantmail and the BID slots use. False
// when the line does not parse; the session's mail is then untouched.
bool fbb_machine::load_proposal(const char* line, proposal_t& p) {
  if (!parse_proposal(line, p)) return false;
  session_t* s = current_session;
  // Mail to SYSOP without an address, or addressed to this box, becomes private mail to the
  // configured sysop call. p itself is changed, so the later store uses the new recipient too.
  if (!strcasecmp(p.to, "SYSOP") && (!p.at[0] || !strcasecmp(callpart(p.at), m.boxcall))) {
    copy_cut(p.to, sizeof p.to, m.sysopcall);
    p.type = 'P';
  }
  char args[120];
  mail_args(p, args, sizeof args);
  mbsend_parse(args, parse_send);
  // The argument string has no place for the type, so it is set separately, here and before each
  // mbsend.
  s->mail.flags[fl_type] = p.type;
  if (s->mail.at[0] && !strcasecmp(callpart(s->mail.at), m.boxcall)) s->mail.at[0] = 0;
  update_mail();
  return true;
}

// Builds the arguments of a send command, in the form "TO @ AT < FROM $BID #7"; a lifetime of 0
// leaves the "#" part out. The second snprintf gets only the room left behind the first.
void fbb_machine::mail_args(const proposal_t& p, char* out, std::size_t size) {
  std::snprintf(out, size, "%s @ %s < %s $%s", p.to, p.at, p.from, p.bid);
  if (p.lifetime) std::snprintf(out + std::strlen(out), size - std::strlen(out), " #%d", p.lifetime);
}

// Reads the partner's turn up to "F>" and answers each proposal with one code in a single FS line.
// An unreadable line, a new mail and one with a fragment to resume at 5002 give "FS E+!5002".
// Returns the number of accepted mails or a turn value; on t_error no FS line is sent and run ends
// the session.
int fbb_machine::reply_proposal() {
  t_setfunc("reply_proposal");
  session_t* s = current_session;
  proposal_check check;
  std::string answers;
  rx_.clear();
  int lines = 0;
  for (;;) {
    char line[fbb_proposal_max + 1];
    getfwdline(line, fbb_proposal_max);
    if (!line[0]) continue;
    // FF and FQ count only as the first line of a turn; after a proposal they would be taken as a
    // further proposal line.
    if (lines == 0 && !std::strncmp(line, "FF", 2)) return t_ff;
    if (lines == 0 && !std::strncmp(line, "FQ", 2)) return t_fq;
    if (line[0] == '*') return t_error;   // the partner gave up
    if (!std::strncmp(line, "F>", 2)) {
      if (lines == 0) return fail("*** empty proposal"), t_error;
      int ok = check.verify(line + 2, partner_has('D'));
      if (ok == 0) return fail(partner_has('D') ? "*** proposal CRCthp error" : "*** proposal checksum error"), t_error;
      // A negative result is tolerated as a missing check value, unless the partner announced
      // sid_d1.
      if (ok < 0 && (s->options & sid_d1)) return fail("*** CRC missing"), t_error;
      break;
    }
    if (++lines > fbb_block_proposals) return fail("*** too many lines in proposal"), t_error;
    // Added before parsing, since the check value covers lines answered with 'E' as well.
    check.add(line);
    proposal_t p;
    if (!load_proposal(line, p)) {
      answers += 'E';
      continue;
    }
    char reason[reason_max + 1];
    char code = wantmail(reason);
    // want_retry never goes out on the link; the partner is told "later" instead.
    if (code == want_retry) code = want_later;
    // A mail whose BID is just being received is put off, not refused, so the partner can offer it
    // again should the other transfer fail.
    if (code == want_accept && bidtmpbusy(s->mail.bid)) code = want_later;
    if (code != want_accept) {
      answers += code;
      continue;
    }
    rx_entry e;
    e.line = line;
    // Counts accepted mails only. With proposals 1 and 3 of a block accepted, they take slots 0
    // and 1.
    e.slot = static_cast<int>(rx_.size());
    bidtmpput(s->mail.bid, e.slot);
    char resume[16] = "+";
    // Without a usable fragment, offset and fragment number stay 0 and the answer is "+";
    // rx_compressed then looks for a free fragment name.
    if (framing().b1 && check_fragment(s->mail.bid, e.offset, e.fragment))
      std::snprintf(resume, sizeof resume, "!%ld", e.offset);
    answers += resume;
    rx_.push_back(e);
  }
  putfwdline("FS ", answers.c_str());
  putflush();
  return static_cast<int>(rx_.size());
}

// Passes a decoded mail to the normal intake by way of a temporary file: title line, text, then
// Ctrl-Z as the end mark, read by mbsend as redirected input. Returns 0 only when the file cannot
// be created or opened again. The result of mbsend is not looked at, so a mail refused by intake
// does not end the session.
int fbb_machine::store(const proposal_t& p, const char* title, const std::string& text) {
  session_t* s = current_session;
  // named by the task (one mail at a time in a session): a mail name here
  // would take one of the 36 names per 4 seconds that the stored mails need
  char name[64];
  std::snprintf(name, sizeof name, "temp/fbb%d.fbb", t_id());
  FILE* f = s_fopen(name, "swb");
  if (!f) return fail("*** internal error"), 0;
  std::fprintf(f, "%s\n", title);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputs("\x1a\n", f);
  s_fclose(f);
  status("fwd-rx: update");
  if (!redirect_input(name)) {
    std::remove(name);
    trace(trace_serious, "rx_mails", "open %s error", name);
    return 0;
  }
  char args[120];
  mail_args(p, args, sizeof args);
  s->mail.flags[fl_type] = p.type;
  char saved[64];
  std::snprintf(saved, sizeof saved, "fwd: rx save $%s", p.bid);
  status(saved);
  mbsend(args, 0);
  end_input_redirection();
  std::remove(name);
  status("fwd-rx: saved");
  return 1;
}

// Lets mbsend read title and text directly from the link. If it refuses, the rest is read and
// dropped up to the line with Ctrl-Z; otherwise the mail text would be taken for protocol lines.
// Returns 1 either way.
int fbb_machine::rx_plain(const proposal_t& p) {
  session_t* s = current_session;
  fwdtrace('-', "---- ", "[mail title]");
  char args[120];
  mail_args(p, args, sizeof args);
  s->mail.flags[fl_type] = p.type;
  fwdtrace('-', "---- ", "[text file]");
  if (mbsend(args, 0)) return 1;
  // refused after all: the title and text still come
  for (int lines = 0;; lines++) {
    char line[fwd_protoline_max + 1];
    readline(line, fwd_protoline_max, 1);
    if (std::strchr(line, 0x1a)) return 1;
    t_timeout(m.fwdtimeout);
  }
}

// Receives one mail in three steps: the header, the packed body into a fragment file, then check,
// unpack and store. The fragment file lets a broken transfer continue in a later session. Returns
// 0 on an error, which ends the session.
int fbb_machine::rx_compressed(rx_entry& e, const proposal_t& p) {
  t_setfunc("rx_compressed");
  fbb_framing f = framing();
  fwdtrace('-', "---- ", "[mail header]");
  fbb_receiver rx(f, e.offset);
  fbb_receiver::status st = fbb_receiver::more;
  // the line end of the last protocol line may still be waiting
  int first = getch();
  while (first == '\n' || first == '\r') first = getch();
  st = rx.feed(static_cast<uint8_t>(first));
  while (st == fbb_receiver::more && !rx.header_done()) st = rx.feed(static_cast<uint8_t>(getch()));
  // Up to here no file has been opened, so a bad header leaves an older fragment as it was.
  if (st == fbb_receiver::failed) return fail(rx.error());
  if (rx.offset()) {
    char off[16];
    std::snprintf(off, sizeof off, "%ld", rx.offset());
    fwdtrace('R', "---- Offset: ", off);
  }
  fwdtrace('-', "---- ", "[mail body]");
  // the fragment: the one found, continued, or a new one
  std::string path;
  int nn = e.fragment;
  // No fragment to continue: take the lowest number whose file does not exist, or give up when all
  // names are in use.
  if (!nn) {
    for (int i = 1; i <= fragment_names && !nn; i++)
      if (access(fragment_name(i).c_str(), F_OK) != 0) nn = i;
    if (!nn) return fail("*** no fn"), 0;
  }
  path = fragment_name(nn);
  // The offset in the received header decides, not the one we asked for. If the partner starts at
  // 0 after all, the old fragment is emptied and written anew under the same name.
  FILE* frag = s_fopen(path.c_str(), rx.offset() ? "lr+b" : "lw+b");
  if (!frag) {
    trace(trace_serious, "rx_mails", "fopen %s errno=%d %s", path.c_str(), errno, std::strerror(errno));
    return fail("*** FBB forwarding error"), 0;
  }
  if (rx.offset()) {
    // The offset counts two bytes more than the file holds behind its header: for offset 5002,
    // 5000 bytes are read back and given to the receiver before any new data.
    std::vector<uint8_t> prefix(static_cast<std::size_t>(rx.offset() - 2));
    if (std::fseek(frag, fragment_header, SEEK_SET) != 0 ||
        std::fread(prefix.data(), 1, prefix.size(), frag) != prefix.size()) {
      s_fclose(frag);
      trace(trace_serious, "rx_mails", "fragment corrupted");
      return fail("*** FBB forwarding error"), 0;
    }
    rx.resumed(prefix.data(), prefix.size());
    // Cuts off whatever lies beyond the resume point, so new data joins on exactly there. The seek
    // is also required by C between reading and writing the same stream.
    if (ftruncate(fileno(frag), static_cast<off_t>(fragment_header) + rx.offset() - 2) != 0 ||
        std::fseek(frag, 0, SEEK_END) != 0) {
      s_fclose(frag);
      return fail("*** FBB forwarding error"), 0;
    }
  } else {
    uint8_t h[fragment_header];
    // The header carries the BID, which is what check_fragment is given to search by.
    fragment_head(h, p.bid);
    std::fwrite(h, 1, sizeof h, frag);
  }
  bool write_failed = false;
  while (st == fbb_receiver::more) {
    st = rx.feed(static_cast<uint8_t>(getch()));
    std::vector<uint8_t>& d = rx.data();
    // Writes in pieces of at least 256 bytes, and the shorter rest once the receiver stops. Each
    // write also sets the timeout anew and lets other tasks run.
    if (d.size() >= 256 || (st != fbb_receiver::more && !d.empty())) {
      if (std::fwrite(d.data(), 1, d.size(), frag) != d.size()) write_failed = true;
      d.clear();
      t_timeout(m.fwdtimeout);
      t_yield(y_slice);
    }
  }
  std::fflush(frag);
  s_fclose(frag);
  if (st == fbb_receiver::failed || write_failed) {
    // With b1 the partial file stays for a later resume; without b1 no resume is ever offered, so
    // it would only occupy a name.
    if (!f.b1) std::remove(path.c_str());
    fwdtrace('-', "---- ", "[yapp error]");
    return fail(rx.error() ? rx.error() : "*** FBB forwarding error");
  }
  fwdtrace('-', "---- ", "[end of mail]");
  // Mails to "M" or "E" are exempt from the comparison of the file CRC.
  bool special = !std::strcmp(p.to, "M") || !std::strcmp(p.to, "E");
  if (f.b1 && !special && rx.announced_crc() != rx.computed_crc()) {
    trace(trace_log, "rx_mails", "fcrc 0x%04X != rx 0x%04X", rx.computed_crc(), rx.announced_crc());
    // Removed even with b1: resuming from damaged data would only fail again.
    std::remove(path.c_str());
    return fail("*** CRCfbb of file invalid");
  }
  char text[64];
  std::snprintf(text, sizeof text, "fwd: rx decomp $%s", p.bid);
  status(text);
  std::vector<uint8_t> packed;
  {
    // Reads the file back from its start, so the data of a resumed mail includes the part from the
    // earlier session.
    FILE* in = s_fopen(path.c_str(), "lrb");
    if (in) {
      std::fseek(in, fragment_header, SEEK_SET);
      uint8_t buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) packed.insert(packed.end(), buf, buf + n);
      s_fclose(in);
    }
  }
  std::remove(path.c_str());
  std::vector<uint8_t> plain;
  int rc = lzh_open(nullptr);
  if (rc == 0) rc = lzh_decode(packed.data(), packed.size(), plain);
  lzh_close();
  if (rc) {
    trace(trace_fatal, "rx_mails", "huffman error");
    return 0;
  }
  // intake takes the BID over (its own slot) as it stores the mail
  bidtmpclear(e.slot);
  return store(p, rx.title().c_str(), std::string(plain.begin(), plain.end()));
}

// The mails arrive in the order of the accepted proposals, so position alone links each to its
// entry. The first failure stops the loop, as the place in the data stream is then lost; run frees
// the remaining BID slots.
int fbb_machine::rx_mails() {
  t_setfunc("rx_mails");
  session_t* s = current_session;
  for (std::size_t i = 0; i < rx_.size(); i++) {
    rx_entry& e = rx_[i];
    proposal_t p;
    parse_proposal(e.line.c_str(), p);
    load_proposal(e.line.c_str(), p);
    char text[120];
    std::snprintf(text, sizeof text, "$%s (%s%c%s < %s)", p.bid, p.to, p.at[0] ? '@' : ' ', callpart(p.at), p.from);
    char st[140];
    std::snprintf(st, sizeof st, "fwd: rx %s", text);
    status(st);
    trace(trace_report, "fwd-rx", "%s", text);
    int ok;
    if (partner_has('B')) {
      ok = rx_compressed(e, p);   // the slot holds the BID until intake takes the mail
    } else {
      bidtmpclear(e.slot);        // intake holds the BID while it reads the text
      ok = rx_plain(p);
    }
    if (!ok) return 0;
    t_yield(y_slice);
  }
  (void)s;
  return 1;
}

// Proposes the next block of waiting mails and returns their number. With 0 nothing has been sent,
// and run chooses between FF and waiting.
int fbb_machine::tx_proposal() {
  t_setfunc("tx_proposal");
  session_t* s = current_session;
  // Cleared even if nothing is collected, so that a settled block is not settled a second time.
  tx_.clear();
  if (!fwd_collect(tx_, fbb_block_proposals)) return 0;
  proposal_check check;
  for (fwd_entry& e : tx_.entries) {
    proposal_t p;
    p.kind = partner_has('D') ? 'D' : partner_has('B') ? 'A' : 'B';
    p.type = e.type;
    copy_cut(p.from, sizeof p.from, e.from);
    // A mail without an address, or any mail in sendmode 2, is addressed to the partner itself.
    copy_cut(p.at, sizeof p.at, e.at[0] && s->sendmode != 2 ? e.at : s->call);
    std::snprintf(p.to, sizeof p.to, "%.*s", partner_has('D') ? 8 : 6, e.to);
    copy_cut(p.bid, sizeof p.bid, e.bid);
    p.size = e.size > 0 ? e.size : 1;
    p.lifetime = e.lifetime;
    std::string line = proposal_line(p, partner_has('D'));
    check.add(line);
    putfwdline(line.c_str());
  }
  putfwdline("F>", check.text(partner_has('D')).c_str());
  putflush();
  return static_cast<int>(tx_.entries.size());
}

// Sends the mails the partner accepted, in proposal order, packed or plain. Returns 0 on an error.
// Success means only that the data went out; settling waits for the partner's next turn.
int fbb_machine::tx_mails(const char* answerline) {
  t_setfunc("tx_mails");
  fbb_answer answers[fbb_block_proposals];
  int n = static_cast<int>(tx_.entries.size());
  if (const char* error = parse_answers(answerline, n, answers)) return fail(error);
  fbb_framing f = framing();
  for (int i = 0; i < n; i++) {
    fwd_entry& e = tx_.entries[i];
    // Kept for every mail, also the ones not sent, because fwd_settle gets the block later.
    e.answer = answers[i].code;
    if (!std::strchr("!+HY", e.answer)) continue;
    char text[140];
    std::snprintf(text, sizeof text, "fwd: tx mail %d/%d", i + 1, n);
    status(text);
    std::string title, body;
    std::size_t raw;
    if (!fwd_mailtext(e, title, body, raw)) return fail("*** internal error sending mail");
    std::snprintf(text, sizeof text, "$%s (%s%c%s < %s)", e.bid, e.to, e.at[0] ? '@' : ' ', callpart(e.at), e.from);
    trace(trace_report, "fwd-tx", "%s", text);
    char st[150];
    std::snprintf(st, sizeof st, "fwd: tx %s", text);
    status(st);
    if (!partner_has('B')) {
      fwdtrace('-', "---- ", "[mail title]");
      putf("%s\n", title.c_str());
      fwdtrace('-', "---- ", "[text file]");
      for (std::size_t k = 0; k < body.size(); k++) {
        // raw is where a binary part begins. With raw 100, bytes 0 to 99 go out as text without
        // carriage returns and the rest unchanged; for pure text raw is npos and this branch is
        // not taken.
        if (k >= raw) {
          // the bytes of a binary part as they are; its length ends it
          putbyte(static_cast<uint8_t>(body[k]));
          if ((k - raw) % 256 == 255) {
            t_timeout(m.fwdtimeout);
            t_yield(y_slice);
          }
        } else if (body[k] != '\r') {
          putch(body[k]);
        }
      }
      // Only pure text gets the Ctrl-Z end mark.
      if (raw == std::string::npos) putf("\x1a\n");
      current_session->sentcount++;
      continue;
    }
    std::vector<uint8_t> packed;
    int rc = lzh_open(nullptr);
    // An empty body is packed as one byte, the terminating zero of the string, in line with the
    // minimum size of 1 in the proposal.
    if (rc == 0) rc = lzh_encode(reinterpret_cast<const uint8_t*>(body.data()), body.size() ? body.size() : 1, packed);
    lzh_close();
    if (rc) {
      trace(trace_fatal, "tx_onemail", "huffman error");
      return 0;
    }
    std::vector<uint8_t> frame;
    if (fbb_frame(f, title.c_str(), answers[i].offset, packed, frame)) {
      // an offset beyond our file (the partner's fragment is of another
      // text): the whole mail, which the partner takes as a new transfer;
      // refusing would leave the mail stuck on the same answer for good
      trace(trace_report, "tx_onemail", "offset %ld beyond $%s: sent whole", answers[i].offset, e.bid);
      fbb_frame(f, title.c_str(), 0, packed, frame);
    }
    fwdtrace('-', "---- ", "[mail header]");
    fwdtrace('-', "---- ", "[mail body]");
    for (std::size_t k = 0; k < frame.size(); k++) {
      putbyte(frame[k]);
      if (k % 256 == 255) {
        t_timeout(m.fwdtimeout);
        t_yield(y_slice);
      }
    }
    fwdtrace('-', "---- ", "[end of mail]");
    current_session->sentcount++;
    t_yield(y_slice);
  }
  // the mails of a block follow each other in full frames; the last one
  // leaves now
  putflush();
  return 1;
}

// Runs the turns until FQ or an error. Both ways out pass the cleanup after the loop.
void fbb_machine::run() {
  t_setfunc("fwdmachine");
  session_t* s = current_session;
  enum { st_txprop, st_txmail, st_wait, st_rxprop, st_rxmail, st_error, st_end } state =
      outgoing_ ? st_txprop : st_rxprop;
  int waits = 0;
  char answer[64] = "";
  while (state != st_end) {
    switch (state) {
      case st_txprop: {
        s->job = job_fbb_txproposal;
        status("fwd: tx proposal");
        int n = tx_proposal();
        if (n > 0) {
          getfwdline(answer, 53);
          state = st_txmail;
        } else if (partner_last_) {
          putfwdline("FF");
          putflush();
          state = st_rxprop;
        } else {
          state = st_wait;
        }
        break;
      }
      case st_txmail:
        s->job = job_fbb_txmails;
        status("fwd: tx mails");
        state = tx_mails(answer) ? st_rxprop : st_error;
        break;
      case st_wait:
        s->job = job_fbb_waiting;
        status("fwd: waiting");
        // The first wait may last up to 15 delays but ends as soon as mail is due; further waits
        // are a single short delay.
        if (waits++ == 0 && s->sendmode == 1 && !has(fwdstate().partneroptions, 'U')) {
          for (int r = 0; r < 15 && !fwd_due(); r++) t_delay(17700);
        } else {
          t_delay(1000);
        }
        // The first wait always leads to another proposal attempt. If that finds nothing, the
        // second wait brings waits to 2 and, with still nothing due, FQ ends the session.
        if (waits > 1 && !fwd_due()) {
          s->job = job_fbb_finished;
          status("fwd: finished");
          putfwdline("FQ");
          putflush();
          state = st_end;
        } else {
          state = st_txprop;
        }
        break;
      case st_rxprop: {
        s->job = job_fbb_rxproposal;
        status("fwd: rx proposal");
        int r = reply_proposal();
        // A valid next turn shows that the partner took our last block. After t_error that is
        // unknown, so the block stays unsettled.
        if (r != t_error) fwd_settle(tx_);
        if (r == t_ff) {
          partner_last_ = false;
          state = st_txprop;
        } else if (r == t_fq) {
          status("fwd: rx FQ");
          state = st_end;
        } else if (r == t_error) {
          state = st_error;
        } else {
          partner_last_ = true;
          // A proposal from the partner allows the long wait again.
          waits = 0;
          state = st_rxmail;
        }
        break;
      }
      case st_rxmail:
        s->job = job_fbb_rxmails;
        status("fwd: rx mails");
        state = rx_mails() ? st_txprop : st_error;
        break;
      case st_error:
        s->job = job_fbb_error;
        status("fwd: error");
        putfwdline("*** FBB forwarding error");
        state = st_end;
        break;
      case st_end: break;
    }
    t_yield(y_slice);
  }
  // After an error, accepted mails that never arrived still hold their slots; left there, their
  // BIDs would go on being answered with "later".
  for (int i = 0; i < rxbid_slots; i++) bidtmpclear(i);
  status("fwd: terminating");
  putflush();
  t_delay(1000);
}

}  // namespace

// outgoing selects who proposes first: true starts with our proposal, false waits for the
// partner's.
void fbb_fwdmachine(bool outgoing) {
  fbb_machine machine(outgoing);
  machine.run();
}
