// A process killed in the middle of a queue change: at every step of an
// append, a sorted insert and a compaction a child process is killed;
// afterwards the queue holds either the old or the new entries, each once
// (the invariants of forward/queues.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include "forward/forward_fixture.h"

namespace {

queue_step kill_step;

void kill_probe(queue_step step) {
  if (step == kill_step) raise(SIGKILL);
}

// Runs body in a child process that dies at step; true when it was killed.
bool killed_at(queue_step step, const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    kill_step = step;
    queue_probe = kill_probe;
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct QueueDurability : ForwardHome {
  void SetUp() override {
    ForwardHome::SetUp();
    load_fwd("DB0SRT\n     WW -O\n");
    in_task([] {
      for (int i = 0; i < 5; i++) {
        current_mail("SAT", t0 + i * slot, 100 * (i + 1), "DB0SRT ");
        add_fwdfile("", 0);
      }
    });
    before_ = read_file("fwd/i_db0srt.vrn");
  }
  std::string before_;
};

}  // namespace

TEST_F(QueueDurability, SortedInsertKeepsOldOrNewQueue) {
  std::string after;
  for (queue_step step : {queue_step::tmp_written, queue_step::tmp_synced, queue_step::renamed}) {
    write_file("fwd/i_db0srt.vrn", before_);
    ASSERT_TRUE(killed_at(step, [] {
      in_task([] {
        current_mail("SAT", t0 + 10 * slot, 250, "DB0SRT ");
        add_fwdfile("", 0);
      });
    }));
    std::string now = read_file("fwd/i_db0srt.vrn");
    std::vector<std::string> l = lines_of(now);
    if (step == queue_step::renamed) {
      EXPECT_EQ(l.size(), 6u) << now;
      EXPECT_EQ(l[2].substr(l[2].find(' ')), " 250");
    } else {
      EXPECT_EQ(now, before_) << static_cast<int>(step);
    }
  }
  // a later insert overwrites a stale new file
  in_task([] {
    current_mail("SAT", t0 + 11 * slot, 50, "DB0SRT ");
    add_fwdfile("", 0);
  });
  EXPECT_EQ(lines_of(read_file("fwd/i_db0srt.vrn")).size(), 7u);
}

TEST_F(QueueDurability, CompactionKeepsEveryLiveEntryOnce) {
  std::vector<std::string> old = lines_of(before_);
  unlink(("info/sat/" + lower_name(t0 + slot)).c_str());   // one mail is gone
  for (queue_step step : {queue_step::tmp_written, queue_step::tmp_synced, queue_step::renamed}) {
    write_file("fwd/i_db0srt.vrn", before_);
    ASSERT_TRUE(killed_at(step, [] { in_task([] { killforwarded("fwd/i_db0srt.vrn"); }); }));
    std::vector<std::string> now = lines_of(read_file("fwd/i_db0srt.vrn"));
    std::vector<std::string> expected = old;
    if (step == queue_step::renamed) expected.erase(expected.begin() + 1);
    EXPECT_EQ(now, expected) << static_cast<int>(step);
  }
}

TEST_F(QueueDurability, AppendLeavesWholeLines) {
  load_fwd("DB0APP\n     WW\n");
  ASSERT_TRUE(killed_at(queue_step::appended, [] {
    in_task([] {
      current_mail("SAT", t0 + 20 * slot, 70, "DB0APP ");
      add_fwdfile("", 0);
    });
  }));
  std::string now = read_file("fwd/i_db0app.vrn");
  EXPECT_EQ(lines_of(now).size(), 1u);
  EXPECT_EQ(now.back(), '\n');
}
