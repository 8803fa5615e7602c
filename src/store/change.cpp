// The mail-range walk mbchange: ERASE, UNERASE, FORWARD, TRANSFER,
// SETLIFETIME, the replies, UNREAD and HOLD over one mail or a range of a
// board, each mail changed by erase.cpp, reply.cpp or the transfer.
#include "store/change.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/erase.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/index.h"
#include "store/intake.h"
#include "store/listing.h"
#include "store/mailfile.h"
#include "store/options.h"
#include "store/reading.h"
#include "store/reply.h"
#include "store/store_int.h"
#include "store/transfer.h"
#include "util/callsign.h"
#include "util/mailname.h"
#include "util/strings.h"

namespace {

// Answer to TRANSFER with a destination when no transfer hook is installed.
constexpr const char* not_available = "Not available yet.\n";
constexpr int word_max = 39;

}  // namespace

// mbchange:
// 1. Option words, a quoted search text and the range leave the arguments;
//    the parameter is what follows the operation's separator ("@", ">",
//    "#"), or without one what follows the first word; the first word left
//    names the board.
// 2. Without a range the last read mail is changed, unless a board is named.
// 3. Each record of the range that holds the search text and that the user
//    may change (own mails; any for replies) is changed; mails of others
//    are skipped, and text 28 answers when only such mails were met.
// 4. Refusals of FORWARD, TRANSFER and SETLIFETIME end the walk; mails
//    changed before stay changed.
int mbchange(char* arguments, int operation, int interactive) {
  t_setfunc("mbchange");
  session_t* s = own();
  char search[search_read_max + 1];
  takeselection(arguments, search, search_read_max);
  upper_case(arguments);
  // Operations without a separator get 0 here and take the parameter from behind the first word.
  char separator = operation == op_readdress ? '@' : operation == op_transfer ? '>' :
                   operation == op_lifetime ? '#' : 0;
  char param[change_param_max + 1] = "";
  char word[word_max + 1];
  char* sep = separator ? std::strchr(arguments, separator) : nullptr;
  // Ending the text at the separator keeps the parameter out of the board word: "SAT@OE1XYZ" gives
  // word "SAT" and parameter "OE1XYZ". Without the separator, "SAT OE1XYZ" splits the same way
  // through the rest that getword returns.
  if (sep) {
    *sep = 0;
    getword(arguments, word, word_max);
    copy_cut(param, sizeof param, sep + 1 + skipsep(sep + 1));
  } else {
    const char* rest = getword(arguments, word, word_max);
    copy_cut(param, sizeof param, rest);
  }
  rtrim(param);
  char fwdlist[fwdlist_max + 1] = "";
  if (operation == op_readdress && param[0]) {
    // A parameter of up to 39 characters stays whole; only a longer one is cut, at readdress_max.
    if (std::strlen(param) >= 40) param[readdress_max] = 0;
    copy_cut(s->mail.at, sizeof s->mail.at, param);
    // The list is emptied first so that what stands in it after the hook belongs to this address.
    // The route is checked once, before any mail is changed; without a hook the result 2 lets the
    // walk go on.
    s->mail.fwdlist[0] = 0;
    int route = intake_hooks.weiterleiten ? intake_hooks.weiterleiten(0, param) : 2;
    if (route == 0) {
      if (interactive) putf(ms(text_no_route_to), param);
      return 0;
    }
    // Kept in a local copy because the walk reuses the session's mail header for each record; the
    // copy goes back in before change_address.
    copy_cut(fwdlist, sizeof fwdlist, s->mail.fwdlist);
  }
  // A given parameter gets past this point only with the hook set, which the call in the walk
  // relies on. A missing one is answered there with the no-destination text.
  if (operation == op_transfer && param[0] && !store_hooks.mail_transfer) {
    putf("%s", not_available);
    return 0;
  }
  unsigned first = s->range.first, last = s->range.last;
  char board[boardname_max + 1];
  if (!s->range.given && !search[0]) {
    if (!s->lastnum || word[0]) {
      if (interactive) putf(ms(text_which_mail));
      return 0;
    }
    first = last = s->lastnum;
    copy_cut(board, sizeof board, s->lastboard);
  } else if (!typed_board(word[0] ? word : s->curboard, board, sizeof board)) {
    return 0;
  }
  // A user mailbox without directory gives -1, which also counts as found here, so preparedir has
  // the last word.
  std::FILE* f = lookupboard(board, s->sysop) ? preparedir(board, 0) : nullptr;
  if (!f) {
    if (interactive) putf(ms(text_no_matching_mail));
    return 0;
  }
  copy_cut(s->curboard, sizeof s->curboard, s->boardfull);
  // The operations may leave another value in s->personal, so the board's own is put back before
  // each record and after the walk.
  int board_personal = s->personal;
  long count = index_records(f);
  // With 10 records a range of 8 to 999 becomes 8 to 10. Raising first to 1 matters because number
  // - 1 is unsigned and would wrap at 0. An empty index gives last 0 and no pass at all.
  if (last > count) last = static_cast<unsigned>(count);
  if (first < 1) first = 1;
  int changed = 0, refused = 0;
  bool stop = false;
  for (unsigned number = first; f && number <= last && !stop; number++) {
    index_record r;
    // Record 3 starts at 2 * index_record_size. The seek is needed on each pass since the index is
    // reopened after each change.
    if (std::fseek(f, static_cast<long>(number - 1) * static_cast<long>(index_record_size), SEEK_SET) != 0 ||
        std::fread(&r, sizeof r, 1, f) != 1)
      break;
    if (search[0]) {
      char text[index_record_size];
      // The copy stops before the line end field, whose place takes the terminator, so the search
      // sees only the record's text.
      std::memcpy(text, &r, offsetof(index_record, crlf));
      text[offsetof(index_record, crlf)] = 0;
      if (!stristr(text, search)) continue;
    }
    s->personal = board_personal;
    rec2head(r);
    char name[mailname_len + 1];
    std::memcpy(name, r.name, mailname_len);
    name[mailname_len] = 0;
    mail_paths(name);
    if (operation != op_reply && operation != op_comment && !concerns_reader()) {
      refused++;
      continue;
    }
    // The index is not held open while the mail is changed; the next pass opens it anew and reads
    // the records as they then stand. A null f also tells the code after the loop that nothing is
    // left to close.
    s_fclose(f);
    f = nullptr;
    mailheader_t& h = s->mail;
    bool is_erased = r.mark != '>';
    switch (operation) {
      case op_erase:
        if (!is_erased) changed += markerased(optgiven('F') ? erase_kill : erase_user, 0);
        break;
      case op_unerase:
        if (is_erased) changed += markerased(r.mark, 1);
        break;
      case op_readdress:
        if (!param[0]) {
          putf(ms(text_no_address));
          stop = true;
        } else if (is_erased) {
          // An erased mail is reported but does not end the walk, unlike the refusals around it.
          putf(ms(text_no_matching_mail));
        } else if ((h.flags[fl_type] != 'B' && !callvalid(callpart(param)) && std::strcmp(h.to, "SYSOP") != 0) ||
                   (h.flags[fl_hold] != '!' && !optgiven('H'))) {
          putf(ms(text_not_readdressed));
          stop = true;
        } else {
          copy_cut(h.fwdlist, sizeof h.fwdlist, fwdlist);
          change_address(param);
          changed++;
        }
        break;
      case op_transfer: {
        if (!param[0]) {
          putf(ms(text_no_destination));
          stop = true;
          break;
        }
        mail_context source;
        // Parsing the destination and looking it up overwrite session fields that describe the
        // source mail, so these are saved first and restored before the transfer.
        save_context(source);
        mbsend_parse(param, parse_words);
        // The destination is tested with the source mail's flags, not with those the parsing left.
        std::memcpy(h.flags, source.mail.flags, sizeof h.flags);
        char destination[sizeof h.toboard];
        // Copied out because restoring the context overwrites h.toboard, while the texts below
        // still name the destination.
        std::memcpy(destination, h.toboard, sizeof destination);
        bool accepted = testmaildirectory() && lookupboard(destination, s->sysop) != 0;
        restore_context(source);
        if (!accepted) {
          putf(ms(text_board_not_available), destination);
          stop = true;
          break;
        }
        int result = store_hooks.mail_transfer(param);
        int destination_personal = s->personal;
        s->personal = source.personal;
        if (result == 0) {
          putf(ms(text_transfer_failed), destination);
          stop = true;
        } else if (result != transfer_nothing) {
          // The source is marked erased only when neither side is personal; otherwise it stays and
          // the transfer still counts as a change. With transfer_nothing the walk goes on without
          // counting.
          if (!destination_personal && !s->personal) markerased(erase_transfer, 0);
          changed++;
        }
        break;
      }
      case op_lifetime: {
        char* end = nullptr;
        long days = std::strtol(param, &end, 10);
        // "abc" leaves end at the start and is refused, as is "-5"; "30X" counts as 30. Larger
        // values are limited while still long, before the cast to int could cut them.
        if (!param[0] || end == param || days < 0) {
          putf(ms(text_no_lifetime));
          stop = true;
        } else if (!is_erased) {
          marklifetime(static_cast<int>(days > lifetime_code_max ? lifetime_code_max : days));
          changed++;
        }
        break;
      }
      case op_reply:
      case op_comment:
        // Erased mails are not excluded here, and each call counts as a change.
        mbreply(operation == op_comment);
        changed++;
        break;
      case op_unread:
        if (h.readbyaddressee || s->sysop) {
          markread(1);
          changed++;
        }
        break;
      case op_hold: changed += hold_toggle(); break;
      default: stop = true; break;
    }
    // After an interruption the mail just handled stays changed and counted.
    if (stop || outbreak()) break;
    f = s_fopen(s->listpath, "srb");
  }
  if (f) s_fclose(f);
  s->personal = board_personal;
  // Refusals inside the walk have been printed by now in either mode; only the closing result
  // depends on interactive.
  if (!interactive) return changed;
  if (!changed) {
    // A walk ended by a refusal has already given its reason, so no second text follows.
    if (!stop) putf(ms(refused ? text_not_yours : text_no_matching_mail));
    return 0;
  }
  msg_text action = text_erased_word;
  switch (operation) {
    case op_erase: action = text_erased_word; break;
    case op_unerase:
    case op_unread: action = text_reset_word; break;
    case op_readdress: action = text_readdressed_word; break;
    case op_transfer: action = text_transferred_word; break;
    case op_lifetime: action = text_lifetime_word; break;
    // HOLD has its own result texts and returns here, while replies leave through the default
    // without any.
    case op_hold:
      if (changed == 1)
        putf(ms(text_hold_one));
      else
        putf(ms(text_hold_many), changed);
      return changed;
    default: return changed;
  }
  if (changed == 1)
    putf(ms(text_changed_one), ms(action));
  else
    putf(ms(text_changed_many), changed, ms(action));
  return changed;
}
