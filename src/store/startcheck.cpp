// store_startcheck: the walk over the board directories and user mailboxes
// at start-up. It reads each directory once and each index once; an index
// is rebuilt only when it fails the check.
#include "store/startcheck.h"

#include <cstring>
#include <string>
#include <vector>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/boards.h"
#include "store/commit.h"
#include "store/index.h"
#include "store/rebuild.h"
#include "store/store_int.h"
#include "util/mailname.h"
#include "util/strings.h"

namespace {

// Checks the directory of the session's current board.
void check_board(int& rebuilt, long& mails) {
  session_t* s = current_session;
  board_paths();
  std::vector<std::string> pending;
  std::vector<dir_name> names = dirsort(s->boarddir, 0, &pending);
  for (const std::string& p : pending) {
    char path[mailpath_size + 16];
    store_int::join(path, sizeof path, s->boarddir, p.c_str());
    trace(trace_serious, "startcheck", "%s: unfinished mail %s deleted", s->boardfull, p.c_str());
    s_unlink(path);
  }
  if (!names.empty()) mailname_floor(names.back().name);
  mails += static_cast<long>(names.size());
  if (!s_lock(s->board)) return;   // held by a task already: that one is at work on it
  if (!index_agrees(names)) {
    trace(trace_serious, "startcheck", "index of %s rebuilt", s->boardfull);
    rebuild_index(names, 0);
    rebuilt++;
  }
  s_unlock(s->board);
}

}  // namespace

void store_startcheck() {
  t_setfunc("startcheck");
  session_t* s = current_session;
  if (!s) return;
  finish_commit();
  int rebuilt = 0;
  long mails = 0;
  for (int i = 0; i < treelen; i++) {
    const board_t& b = tree[i];
    copy_cut(s->board, sizeof s->board, b.name + b.leaf);
    copy_cut(s->boardfull, sizeof s->boardfull, b.name);
    boarddir(b.name, s->boarddir, sizeof s->boarddir);
    s->personal = 0;
    check_board(rebuilt, mails);
  }
  for (const dir_name& user : dirsort(m.userpath, 1)) {
    copy_cut(s->board, sizeof s->board, user.name);
    upper_case(s->board);
    copy_cut(s->boardfull, sizeof s->boardfull, s->board);
    store_int::join(s->boarddir, sizeof s->boarddir, m.userpath, user.name);
    s->personal = 1;
    check_board(rebuilt, mails);
  }
  s->board[0] = s->boardfull[0] = s->boarddir[0] = 0;
  trace(rebuilt ? trace_serious : trace_report, "startcheck", "%ld mails, %d indexes rebuilt", mails, rebuilt);
}
