// The conversation queue of the sessions: pieces of long texts, the limit of
// 19 waiting blocks with the sender's reports, ALL, the kernel's notices
// (time-out warning, shutdown) and the delivery by convshow.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kernel/hooks.h"
#include "session_fixture.h"
#include "user/convqueue.h"

namespace {

class Conversation : public SessionHome {
 protected:
  // Starts an idle session task for each callsign, runs body beside them
  // (as a task with a session of its own, call DL1SND), then ends them.
  void with_sessions(const std::vector<std::string>& calls, const std::function<void()>& body) {
    run_as_task(
        [&] {
          std::snprintf(current_session->call, sizeof current_session->call, "DL1SND");
          ids.clear();
          for (auto& c : calls) {
            int id = t_start(tf_session, 0, idle, c.c_str());
            ASSERT_GE(id, 0);
            std::snprintf(task_table[id]->session->call, call_size, "%s", c.c_str());
            ids.push_back(id);
          }
          body();
          for (int id : ids) killtask(id, 0);
        },
        tf_session);
  }
  static void idle(char*) {
    for (;;) t_delay(1000);
  }
  static std::vector<std::string> texts(int id) {
    std::vector<std::string> out;
    for (auto* b = static_cast<conv_block*>(task_table[id]->session->convqueue); b; b = b->next)
      out.push_back(b->text);
    return out;
  }
  std::vector<int> ids;
};

TEST_F(Conversation, LongTextArrivesInPiecesOnlyTheFirstWithTheHeader) {
  with_sessions({"DL1ABC"}, [&] {
    std::string text(200, 'x');
    EXPECT_EQ(mbtalk("dl1snd", "dl1abc", text.c_str()), 3);
    auto t = texts(ids[0]);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "*DL1SND*:\n" + std::string(79, 'x'));
    EXPECT_EQ(t[1], std::string(79, 'x'));
    EXPECT_EQ(t[2], std::string(42, 'x'));
    // cut at the last blank up to position 79; a short text shares the header line
    std::string words = std::string(70, 'a') + " " + std::string(20, 'b');
    mbtalk("DL1SND", "DL1ABC", words.c_str());
    mbtalk("DL1SND", "DL1ABC", "hello");
    t = texts(ids[0]);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[3], "*DL1SND*:\n" + std::string(70, 'a'));
    EXPECT_EQ(t[4], std::string(20, 'b'));
    EXPECT_EQ(t[5], "*DL1SND*: hello");
  });
}

TEST_F(Conversation, FullQueueDropsAndTheSenderIsTold) {
  std::string report;
  with_sessions({"DL1ABC"}, [&] {
    ASSERT_TRUE(redirect_output("temp/out.txt", "sw"));
    for (int i = 1; i <= 20; i++) {
      int r = mbtalk("DL1SND", "DL1ABC", "line");
      EXPECT_EQ(r, i);
      convreport(r, "dl1abc");
    }
    EXPECT_EQ(texts(ids[0]).size(), 19u);
    convreport(mbtalk("DL1SND", "DL1XYZ", "anybody?"), "dl1xyz");
    s_fclose(current_session->outfile);
    current_session->outfile = nullptr;
  });
  EXPECT_EQ(read_file("temp/out.txt"),
            "*** DL1ABC: 10 lines pending.\n*** DL1ABC: 15 lines pending.\n"
            "*** DL1ABC: too many lines pending.\n*** DL1XYZ: user not logged on.\n");
}

TEST_F(Conversation, AllReachesEveryOtherSessionAndKernelNoticesQueue) {
  with_sessions({"DL1ABC", "DL2ABC"}, [&] {
    mbtalk("DL1SND", "ALL", "to everybody");
    for (int id : ids) EXPECT_EQ(texts(id), std::vector<std::string>{"*DL1SND*: to everybody"});
    EXPECT_EQ(current_session->convqueue, nullptr);   // not to the sender
    kernel_hooks.conv_message(task_table[ids[0]]->session, "SYSTEM", "*** Timeout warning!\n");
    kernel_hooks.conv_shutdown();
    auto t = texts(ids[0]);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1], "*SYSTEM*: *** Timeout warning!");
    EXPECT_EQ(t[2], "*SYSTEM*: Mailbox shutdown.");
  });
}

TEST_F(Conversation, ConvshowDeliversAndEmptiesTheQueue) {
  run_as_task(
      [&] {
        session_t* s = current_session;
        ASSERT_TRUE(redirect_output("temp/out.txt", "sw"));
        EXPECT_EQ(convshow(1), 0);
        convin(current_id, s, "DL1ABC", "hi there", 1);
        convmail(current_id, s, "DL1XYZ", 17);
        EXPECT_EQ(convcount(s), 2);
        EXPECT_EQ(convshow(1), 1);
        EXPECT_EQ(s->convqueue, nullptr);
        EXPECT_STREQ(s->curboard, "DL1XYZ");
        s_fclose(s->outfile);
        s->outfile = nullptr;
      },
      tf_session);
  EXPECT_EQ(read_file("temp/out.txt"), "\n*DL1ABC*: hi there\n*SYSTEM*: new mail DL1XYZ 17\n");
}

}  // namespace
