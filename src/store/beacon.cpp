// The new-mail beacon: the task mailbeacon (run by cron as "Beacon") sends
// the head text of beachead.vrn and the callsigns of the users with unread
// mail as UI frames to the destinations of beacon.vrn.
#include "store/beacon.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link.h"
#include "store/index.h"
#include "store/listing.h"
#include "store/store_int.h"
#include "store/userview.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/macros.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr const char* beachead_file = "beachead.vrn";
constexpr const char* beacon_file = "beacon.vrn";

// The head text: beachead.vrn (at most beachead_max characters) with its
// macros expanded, at most beacon_text_max characters, ending with a line
// feed; "" when the file is missing.
std::string beacon_head() {
  std::FILE* f = s_fopen(beachead_file, "srb");
  if (!f) return "";
  char raw[beachead_max + 1];
  std::size_t n = std::fread(raw, 1, beachead_max, f);
  s_fclose(f);
  raw[n] = 0;
  std::string head;
  for (std::size_t i = 0; i < n && head.size() < static_cast<std::size_t>(beacon_text_max); i++) {
    if (raw[i] == '%' && i + 1 < n) {
      char value[macro_text_max + 1];
      head += chartomakro(raw[++i], value);
    } else if (raw[i] != '\r' && raw[i]) {
      head += raw[i];
    }
  }
  if (head.size() > static_cast<std::size_t>(beacon_text_max)) head.resize(beacon_text_max);
  if (head.empty() || head.back() != '\n') head += '\n';
  return head;
}

// Whether the user of mailbox call is to be named: the newest mail neither
// erased nor read by its addressee is newer than oldestbeacon days, the user
// chose this mailbox as home mailbox and has not logged in since it came.
bool beacon_user(const char* call, std::time_t now) {
  char path[mailpath_size];
  store_int::lower_path(path, sizeof path, m.userpath, call);
  store_int::append(path, sizeof path, std::strlen(path), "/list.vrn");
  std::FILE* f = s_fopen(path, "srb");
  if (!f) return false;
  std::time_t newest = 0;
  for (long i = index_records(f); i >= 1 && !newest; i--) {
    index_record r;
    if (std::fseek(f, (i - 1) * static_cast<long>(index_record_size), SEEK_SET) != 0 ||
        std::fread(&r, sizeof r, 1, f) != 1)
      break;
    if (!record_ok(r) || r.mark != '>' || r.board[7] == 'R') continue;
    char name[mailname_len + 1];
    std::memcpy(name, r.name, mailname_len);
    name[mailname_len] = 0;
    newest = f2time(name);
    if (!newest) newest = 1;
  }
  s_fclose(f);
  if (newest <= now - static_cast<std::time_t>(m.oldestbeacon) * seconds_per_day) return false;
  user_view u;
  if (!load_user_view(call, u) || !u.mybbsok || std::strcmp(callpart(u.mybbs), m.boxcall) != 0) return false;
  return u.lastlogin < newest;
}

}  // namespace

// mailbeacon:
// 1. One beacon at a time (lock "beacon"); nothing while the mailbox is
//    disabled or purge and reorganisation run.
// 2. The frame texts: the head, then the callsigns of the users with
//    unread mail, 10 to a line (a line ends before it would pass 244
//    characters); a line that would take a frame text past 220 characters
//    begins the next one, so that every frame fits a UI frame.
// 3. With users (or the parameter mailbeacon) every frame goes as a UI frame
//    to every destination of beacon.vrn.
void mailbeacon(char*) {
  t_setfunc("mailbeacon");
  if (m.disable || s_islocked("purgereorg") || !s_lock("beacon")) return;
  std::time_t now = nowutc();
  std::vector<std::string> frames;
  std::string frame;
  // a line that would take the frame text past beacon_frame_start begins
  // the next frame text (longer head lines are cut into such pieces)
  auto add_line = [&](std::string text) {
    while (!text.empty()) {
      std::string piece = text.substr(0, beacon_frame_start);
      text.erase(0, piece.size());
      if (!frame.empty() && frame.size() + piece.size() > static_cast<std::size_t>(beacon_frame_start)) {
        frames.push_back(frame);
        frame.clear();
      }
      frame += piece;
    }
  };
  std::string head = beacon_head();
  for (std::size_t at = 0; at < head.size();) {
    std::size_t end = head.find('\n', at);
    end = end == std::string::npos ? head.size() : end + 1;
    add_line(head.substr(at, end - at));
    at = end;
  }
  std::string line;
  int users = 0, on_line = 0;
  for (const dir_name& d : user_mailboxes()) {
    char call[sizeof d.name];
    copy_cut(call, sizeof call, d.name);
    upper_case(call);
    t_yield(y_slice);
    if (!beacon_user(call, now)) continue;
    users++;
    if (on_line && (on_line == beacon_calls_per_line ||
                    line.size() + 1 + std::strlen(call) > static_cast<std::size_t>(beacon_line_max))) {
      add_line(line + "\n");
      line.clear();
      on_line = 0;
    }
    if (on_line) line += ' ';
    line += call;
    on_line++;
  }
  if (!line.empty()) add_line(line + "\n");
  if (!frame.empty()) frames.push_back(frame);
  unsigned long length = 0;
  for (std::string& f : frames) {
    for (char& ch : f)
      if (ch == '\n') ch = '\r';
    length += f.size();
  }
  int destinations = 0;
  if (users || m.mailbeacon) {
    if (std::FILE* f = s_fopen(beacon_file, "srt")) {
      char dest[beacon_destination_max + 2];
      while (readline_bounded(f, dest, sizeof dest) >= 0) {
        cutline(dest);
        rtrim(dest);
        if (!dest[0] || dest[0] == ';') continue;
        destinations++;
        for (const std::string& text : frames) link_sendui(dest, text.c_str());
      }
      s_fclose(f);
    }
  }
  trace(trace_report, "mailbeacon", "len=%lu num=%d frames=%d users=%d", length, destinations,
        static_cast<int>(frames.size()), users);
  s_unlock("beacon");
}

int beacon_start(const char*) { return t_start(tf_session | tf_background, 0, mailbeacon, "Beacon"); }
