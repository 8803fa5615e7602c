// Shared file access: semaphore conflicts between tasks, close options, the
// release of files and locks of a killed task, named locks, raw open modes,
// waiting unlink and rename, the listings and the error messages.
#include "kernel/files.h"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include "kernel/task.h"
#include "kernel/trace.h"
#include "support/temp_dir.h"
#include "support/run_tasks.h"

namespace {

class Files : public temp_dir_test {};

// A task that holds one file open for a while and then closes it.
struct holder_state {
  // Name and mode travel through holding, because the start argument of the task carries nothing
  // but its label.
  const char* name;
  const char* mode;
  // Set as soon as s_fopen returns. It stays false both for a refused open and for one that is
  // still waiting.
  bool held;
  // Set right after the close. A test that reads it directly after its own request learns whether
  // that request came back before or after the holder let go.
  bool released;
};
holder_state holding;
constexpr unsigned hold_ms = 200;

void holder(char*) {
  FILE* f = s_fopen(holding.name, holding.mode);
  holding.held = f != nullptr;
  t_delay(hold_ms);
  s_fclose(f);
  holding.released = true;
}

// Clears the shared state first and then starts the task. The open comes before the holder's first
// t_delay, so held is already decided when this returns, unless the open itself had to wait. The
// result is the task id for wait_for_end.
int hold(const char* name, const char* mode) {
  holding = holder_state{name, mode, false, false};
  return t_start(0, 0, holder, "holder");   // the holder runs until its first wait
}

// Polls the task's table slot until it is empty. Call it from inside a task: elsewhere t_delay
// returns at once, no other task gets to run and the loop would not end.
void wait_for_end(int id) {
  while (task_table[id]) t_delay(50);
}

// One pair of requests for the same file by two tasks. In the modes the first letter is s for
// short or l for long use, the second the kind of access.
struct conflict_case {
  const char* held;       // mode of the task that has the file open
  const char* asked;      // mode of the later request by another task
  bool granted;
  bool waited;            // the request came back only after the holder closed
  const char* message;    // trace text of a refusal
};

// The rows are not symmetric: a reader waits for a short writer, but a writer is let in beside a
// reader. Waiting happens only where the holder's use is short. A long writer or long appender may
// keep the file for an unknown time, so a conflicting request is refused at once and leaves a
// trace line.
const conflict_case conflict_cases[] = {
    {"swb", "srb", true, true, ""},      // a reader waits for a writer
    {"sab", "sab", true, true, ""},      // appenders exclude each other
    {"swb", "sw+b", true, true, ""},
    {"swb", "lwb", true, true, ""},      // a long use waits for a short writer
    {"srb", "srb", true, false, ""},     // two readers coexist
    {"srb", "swb", true, false, ""},     // readers never block writers
    {"lrb", "swb", true, false, ""},
    {"lwb", "srb", false, false, "longwrite f.dat"},
    {"lwb", "lrb", false, false, "longwrite f.dat"},
    {"lab", "srb", true, false, ""},     // a long append lets readers in
    {"lab", "sab", false, false, "longappend f.dat"},
    {"lab", "swb", false, false, "longappend f.dat"},
};

// The outer task plays the second user. For each row it lets a holder open the file, makes its own
// request and compares the outcome. It needs a session of its own because filebusy is kept there.
TEST_F(Files, SemaphoreConflictsBetweenTasks) {
  write_file("f.dat", "abc");
  run_as_task([] {
    for (const auto& c : conflict_cases) {
      SCOPED_TRACE(std::string(c.held) + " then " + c.asked);
      int id = hold("f.dat", c.held);
      ASSERT_TRUE(holding.held);
      // For a row with waited set, this call suspends the task until the holder has closed, about
      // 200 ms later. For the others it returns while the holder still sleeps, so released is
      // still false.
      FILE* f = s_fopen("f.dat", c.asked);
      EXPECT_EQ(f != nullptr, c.granted);
      EXPECT_EQ(holding.released, c.waited);
      // The same session runs through all rows, so the flag must also fall back: "lwb" then "lrb"
      // is refused and gives 1, the next row is granted and must give 0.
      EXPECT_EQ(current_session->filebusy, c.granted ? 0 : 1);
      if (c.message[0]) {
        EXPECT_NE(std::strstr(last_trace_line(), c.message), nullptr);
      }
      if (f) s_fclose(f);
      // In rows without waiting the holder still has the file open here. It has to end before the
      // semaphore can read 0 and before hold() may reuse the shared state.
      wait_for_end(id);
      EXPECT_EQ(s_state("f.dat"), 0);
    }
  }, tf_session);
}

// The main loop cannot be suspended, so the pair "swb" and "srb", which waits between tasks, has
// to fail immediately here. A refused s_fopen gives a null pointer, a refused s_open gives -1.
TEST_F(Files, ConflictOutsideATaskFailsAtOnce) {
  FILE* w = s_fopen("m.dat", "swb");
  ASSERT_NE(w, nullptr);
  // The state is 3 for a short writer, 1 for a reader and 0 once nobody has the file open.
  EXPECT_EQ(s_state("m.dat"), 3);
  EXPECT_EQ(s_fopen("m.dat", "srb"), nullptr);
  EXPECT_EQ(s_open("m.dat", "sab"), -1);
  s_fclose(w);
  EXPECT_EQ(s_state("m.dat"), 0);
}

TEST_F(Files, CloseOptions) {
  write_file("tmp.dat", "x");
  run_as_task([] {
    FILE* t = s_fopen("tmp.dat", "srb");
    s_fsetopt(t, close_delete);
    s_fclose(t);
    EXPECT_FALSE(file_exists("tmp.dat"));
    FILE* o = s_fopen("out.dat", "swb");
    // This option acts when the task is killed, not on an ordinary close, so out.dat survives the
    // s_fclose below. The hoarder's unfinished.dat shows the other half.
    s_fsetopt(o, close_delete_on_kill);
    s_fsetopt(o, close_keep);   // options are only raised
    s_fclose(o);
    EXPECT_TRUE(file_exists("out.dat"));
  });
}

// Takes one of each resource and releases none: a stream being written, a raw handle, a shared
// reader and two named locks. It can end only by being killed, so the whole clean-up falls to
// killtask.
void hoarder(char*) {
  FILE* out = s_fopen("unfinished.dat", "swb");
  std::fputs("half a mail", out);
  // Only this file is marked. The other two must be closed by the kill but stay on disk.
  s_fsetopt(out, close_delete_on_kill);
  s_open("kept.dat", "sw+b");
  s_fopen("shared.dat", "srb");
  s_lock("sendlock");
  s_lock("purgereorg");
  for (;;) t_delay(10000);
}

TEST_F(Files, KilledTaskLeavesNoFilesOrLocksBehind) {
  write_file("shared.dat", "x");
  run_as_task([] {
    // Taken before the hoarder starts. Comparing the full text after the kill finds any entry left
    // behind, whatever its name.
    std::string empty_list = capture(list_openfiles);
    int id = t_start(0, 0, hoarder, "hoarder");
    // No delay is needed before these checks: the hoarder has opened and locked everything by its
    // first t_delay, which is when t_start returns.
    EXPECT_EQ(s_state("unfinished.dat"), 3);
    EXPECT_EQ(s_state("shared.dat"), 1);
    EXPECT_TRUE(s_islocked("sendlock"));
    // The clean-up is complete when killtask returns, so the checks follow without a wait.
    killtask(id, 0);
    for (const char* name : {"unfinished.dat", "kept.dat", "shared.dat"})
      EXPECT_EQ(s_state(name), 0) << name;
    EXPECT_FALSE(s_islocked("sendlock"));
    EXPECT_FALSE(s_islocked("purgereorg"));
    EXPECT_FALSE(file_exists("unfinished.dat"));   // close option 1
    EXPECT_TRUE(file_exists("kept.dat"));
    EXPECT_TRUE(file_exists("shared.dat"));
    EXPECT_EQ(capture(list_openfiles), empty_list);
    std::string semas = capture(list_semaphores);
    // The pattern stops at the peak value, because the hoarder's opens may have raised it and only
    // the current count has to return to 0.
    EXPECT_NE(semas.find("fopens=0 (max="), std::string::npos) << semas;
    EXPECT_NE(semas.find("hopens=0 (max="), std::string::npos) << semas;
    EXPECT_EQ(semas.find("tid="), std::string::npos) << semas;
  });
}

TEST_F(Files, LockNeverWaitsAndBelongsToItsTask) {
  // Static, since a lambda without captures is needed as the task function. Both are set again
  // below because statics keep their values when the test is repeated in one process.
  static bool may_unlock;
  static int passes;
  may_unlock = false;
  passes = 0;
  run_as_task([] {
    int id = t_start(0, 0, [](char*) {
      EXPECT_EQ(s_lock("sendlock"), 1);
      while (!may_unlock) {
        passes++;
        t_delay(0);
      }
      s_unlock("sendlock");
    }, "locker");
    // The locker adds to passes each time it is resumed. An unchanged count after the failed
    // s_lock shows that the call did not give up the processor.
    int before = passes;
    EXPECT_EQ(s_lock("sendlock"), 0);
    EXPECT_EQ(passes, before);   // no other task ran meanwhile
    s_unlock("sendlock");        // not ours: stays
    EXPECT_EQ(s_islocked("sendlock"), 1);
    // The locker sees this after its next t_delay, leaves its loop and unlocks as the owner, which
    // the unlock above could not do for it.
    may_unlock = true;
    wait_for_end(id);
    EXPECT_EQ(s_islocked("sendlock"), 0);
    EXPECT_EQ(s_lock("sendlock"), 1);
    // Locks are not counted per task: the second request by the owner fails, and a single s_unlock
    // frees the lock.
    EXPECT_EQ(s_lock("sendlock"), 0);   // held, even by the asking task
    s_unlock("sendlock");
    EXPECT_EQ(s_islocked("sendlock"), 0);
  });
}

struct raw_case {
  const char* mode;
  bool exists;            // "abc" is there before
  bool opened;
  // Not looked at when opened is false, so those rows leave it empty.
  const char* after;      // content after writing "XY"
};

// The result shows where writing starts: on "abc", two bytes at offset 0 without truncation leave
// "XYc", with truncation "XY", and at the end "abcXY".
const raw_case raw_cases[] = {
    {"sab", true, true, "abcXY"},     // append at the end
    {"sab", false, false, ""},        // append does not create
    {"sw+b", true, true, "XYc"},      // read-write, not truncated
    {"sw+b", false, true, "XY"},      // created when missing
    {"sr+b", true, true, "XYc"},
    {"swb", true, true, "XY"},        // truncated
    {"swb", false, true, "XY"},
    {"lwb", true, true, "XY"},
    {"srb", false, false, ""},
};

TEST_F(Files, RawOpenModes) {
  for (const auto& c : raw_cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.exists ? " existing" : " missing"));
    // The row before may have left the file behind. A failing unlink does no harm here.
    unlink("raw.dat");
    if (c.exists) write_file("raw.dat", "abc");
    int h = s_open("raw.dat", c.mode);
    EXPECT_EQ(h >= 0, c.opened);
    if (h < 0) {
      // A failed open must give back the semaphore it took, or later users of the name would find
      // it busy.
      EXPECT_EQ(s_state("raw.dat"), 0);
      continue;
    }
    EXPECT_EQ(write(h, "XY", 2), 2);
    s_close(h);
    EXPECT_EQ(read_file("raw.dat"), c.after);
    EXPECT_EQ(s_state("raw.dat"), 0);
  }
}

// Both calls have to outlast a reader. For the rename it is the target that is in use, not the
// source.
TEST_F(Files, UnlinkAndRenameWaitWhileTheFileIsInUse) {
  write_file("busy.dat", "1");
  write_file("old.dat", "2");
  write_file("target.dat", "old target");
  run_as_task([] {
    hold("busy.dat", "srb");
    s_unlink("busy.dat");
    EXPECT_TRUE(holding.released);
    EXPECT_FALSE(file_exists("busy.dat"));
    // holding may be reused here because s_unlink returned only after the first holder had closed
    // the file.
    int id = hold("target.dat", "srb");
    s_rename("old.dat", "target.dat");
    EXPECT_TRUE(holding.released);
    EXPECT_FALSE(file_exists("old.dat"));
    EXPECT_EQ(read_file("target.dat"), "2");
    wait_for_end(id);
  });
}

// The system's rename does not work between file systems, so the content has to be copied and the
// source removed. Differing device numbers show that /dev/shm and the working directory qualify.
TEST_F(Files, RenameAcrossFileSystemsCopies) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(".", &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system";
  std::string old = "/dev/shm/vn_rename_" + std::to_string(getpid());
  std::string text(20000, 'q');   // more than one copy buffer
  // With this tail the length is 20003 bytes, and a lost last partial block would show in the
  // comparison.
  text += "end";
  write_file(old, text);
  run_as_task([&] { s_rename(old.c_str(), "copied.dat"); });
  EXPECT_EQ(read_file("copied.dat"), text);
  EXPECT_FALSE(file_exists(old));
  // The copy uses both files, so neither name may keep a semaphore.
  EXPECT_EQ(s_state("copied.dat"), 0);
  EXPECT_EQ(s_state(old.c_str()), 0);
}

// A writer gets a read-only file: when the system refuses the open, the file
// is made writable (and logged) and opened again. Root is never refused.
TEST_F(Files, WriterClearsReadOnly) {
  write_file("ro.dat", "x");
  chmod("ro.dat", 0444);
  FILE* f = s_fopen("ro.dat", "sab");
  ASSERT_NE(f, nullptr);
  std::fputs("y", f);
  s_fclose(f);
  EXPECT_EQ(read_file("ro.dat"), "xy");
  if (geteuid() != 0) {
    struct stat st;
    ASSERT_EQ(stat("ro.dat", &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_NE(read_file("trace/syslog.vrn").find("#L resetreadonly: ro.dat\r\n"), std::string::npos);
  }
}

TEST_F(Files, ListingsShowUsesAndHandles) {
  write_file("two.dat", "x");
  run_as_task([] {
    FILE* a = s_fopen("two.dat", "srb");
    FILE* b = s_fopen("two.dat", "srb");
    int h = s_open("raw.dat", "swb");
    s_lock("purgereorg");
    // Two opens of two.dat share one row with Rd 2, while fopens counts both streams. The handle
    // from s_open is counted in hopens. Rows 0 and 1 are expected, so no earlier test may have
    // left a semaphore in use.
    std::string semas = capture(list_semaphores);
    EXPECT_NE(semas.find("#   Rd LRd  Ap LAp  Wr LWr  O Name\n"
                         "0   2   0   0   0   0   0   0 two.dat\n"
                         "1   0   0   0   0   1   0   0 raw.dat\n"
                         "\nfopens=2 (max="),
              std::string::npos)
        << semas;
    EXPECT_NE(semas.find("), hopens=1 (max="), std::string::npos) << semas;
    EXPECT_NE(semas.find(").\ntid=0 lock=\"purgereorg\"\n"), std::string::npos) << semas;
    std::string files = capture(list_openfiles);
    char expected[256];
    // A star marks a stream from s_fopen, a raw handle has none. Sema is the row number in the
    // semaphore listing: 0 for two.dat, 1 for raw.dat.
    std::snprintf(expected, sizeof expected,
                  "Desc P Sema Mode Task Owner    Name\n"
                  "%3d  *   0   Rd    0  SYSTEM   two.dat\n"
                  "%3d  *   0   Rd    0  SYSTEM   two.dat\n"
                  "%3d      1   Wr    0  SYSTEM   raw.dat\n"
                  "\nNFILE=%d SEMA_MAX=%d\n",
                  fileno(a), fileno(b), h, file_slots, sema_slots);
    EXPECT_EQ(files, expected);
    s_fclose(a);
    s_fclose(b);
    s_close(h);
    s_unlock("purgereorg");
  });
}

TEST_F(Files, FullHandleTableEndsTheOpeningTask) {
  rlimit limit;
  // The program's own table must fill before the system runs out of descriptors, hence the margin
  // of 64 above file_slots.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < file_slots + 64u)
    GTEST_SKIP() << "descriptor limit too low";
  static int opened;
  opened = 0;
  write_file("many.dat", "x");
  run_as_task([] {
    // A separate task does the opening, because the one that meets the full table is ended and the
    // test has to go on.
    int id = t_start(0, 0, [](char*) {
      while (s_fopen("many.dat", "srb")) opened++;
      opened = -1;   // not reached: the level-3 trace ends the task
    }, "opener");
    wait_for_end(id);
  });
  // Exactly file_slots opens succeed and are counted. The next one ends the task, whose handles
  // are then all closed, so the state is 0 again.
  EXPECT_EQ(opened, file_slots);
  EXPECT_EQ(s_state("many.dat"), 0);
  EXPECT_NE(read_file("trace/syslog.vrn").find("#F s_fopen: handle busy many.dat\r\n"),
            std::string::npos);
}

struct misuse_case {
  std::function<void()> call;
  // Searched as a part of the log, so the beginning of a long line is enough.
  const char* line;       // expected in syslog.vrn
};

TEST_F(Files, MisuseIsReported) {
  const misuse_case cases[] = {
      {[] { s_fclose(nullptr); }, "#S s_fclose: not open\r\n"},
      {[] { s_close(-1); }, "#S s_close: file not open\r\n"},
      {[] { s_close(0); }, "#S s_close: no sema set\r\n"},   // stdin stays open
      {[] { s_setopt(12345, close_delete); }, "#S s_setopt: no sema set\r\n"},
      {[] { EXPECT_EQ(s_fopen("", "srb"), nullptr); }, "#S s_fopen: fname empty\r\n"},
      {[] { EXPECT_EQ(s_open(std::string(300, 'n').c_str(), "srb"), -1); },
       "#S s_open: name too long nnnn"},
  };
  // The log grows over the loop, and each case looks for a text of its own.
  for (const auto& c : cases) {
    c.call();
    EXPECT_NE(read_file("trace/syslog.vrn").find(c.line), std::string::npos) << c.line;
  }
  // fcntl gives -1 for a closed descriptor, so this shows that s_close(0) reported the misuse and
  // left stdin alone.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST_F(Files, BadModeEndsTheProgram) {
  int code = 0;
  // The call ends the whole process, so it runs in a child and the test looks at its exit code and
  // output.
  std::string out = run_in_child([] { s_fopen("x.dat", "xr"); }, code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find(">>> unrecoverable error condition:\n    s_fmode: mode syntax xr\n"),
            std::string::npos)
      << out;
}

}  // namespace
