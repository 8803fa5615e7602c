// The private password file <call>.pwd: the called side's login time and
// the calling side's answer from the file agree; wrong answers, bad or
// truncated login times, a file others may read and a file too short for
// the offset are refused with their texts and log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include "forward/forward_fixture.h"
#include "forward/fwd_int.h"

namespace {

struct FwdPriv : ForwardHome {
  void SetUp() override {
    ForwardHome::SetUp();
    std::string chars;
    for (int i = 0; i < 1100; i++) chars += static_cast<char>('!' + (i * 7 + i / 94) % 94);
    write_file("db0aaa.pwd", chars);
    chmod("db0aaa.pwd", 0600);
  }
  // Inside a task: the session is DB0AAA's, logged in at t.
  static void as_partner(std::time_t t) {
    std::strcpy(current_session->call, "DB0AAA");
    current_session->logintime = t;
    current_session->pwoffset = -1;
  }
};

const std::time_t login_time = 1798812420;   // 2027-01-01 14:07 UTC

}  // namespace

TEST_F(FwdPriv, LoginTimeAndAnswerAgree) {
  in_task([] {
    as_partner(login_time);
    char challenge[16];
    privchallenge(challenge, sizeof challenge);
    EXPECT_STREQ(challenge, "0101271407");
    // the calling side takes the login time and answers from its copy
    as_partner(0);
    EXPECT_EQ(fwd_privauswert(challenge), 1);
    EXPECT_GE(current_session->pwoffset, 0);
    char answer[priv_answer_len + 1];
    ASSERT_TRUE(privanswer(answer));
    EXPECT_EQ(std::strlen(answer), 4u);
    // the called side checks it against its own login time
    as_partner(login_time);
    EXPECT_EQ(fwd_privauswert(answer), 1);
    EXPECT_EQ(current_session->loginpw, 1);
    // another minute gives another offset: the same answer fails
    as_partner(login_time + 60);
    std::string told = output_of([&] { EXPECT_EQ(fwd_privauswert(answer), 0); });
    EXPECT_EQ(told, "*** priv failure\n");
    EXPECT_EQ(current_session->loginpw, 0);
  });
  EXPECT_NE(read_file("trace/pwlog.vrn").find("fwd priv failure"), std::string::npos);
}

TEST_F(FwdPriv, BadLoginTimesAndFiles) {
  in_task([] {
    as_partner(login_time);
    // no digit, fewer than ten digits in every position, out of range, control bytes
    for (const char* bad : {"", "abc", "010127140", "01012", "0", "3201271407", "0101272407", "0101271460",
                            "01\x01" "01271407"}) {
      std::string told = output_of([&] { EXPECT_EQ(fwd_privauswert(bad), 0) << bad; });
      EXPECT_EQ(told, "*** no priv logindate\n") << bad;
    }
    // leading text before the digits is skipped
    EXPECT_EQ(fwd_privauswert("t=0101271407"), 1);
  });
  // readable by others: not used, every check fails, the log says why
  chmod("db0aaa.pwd", 0644);
  in_task([] {
    as_partner(login_time);
    EXPECT_EQ(privfile_state(), -1);
    char answer[priv_answer_len + 1];
    current_session->pwoffset = 5;
    EXPECT_FALSE(privanswer(answer));
    std::string told = output_of([&] { EXPECT_EQ(fwd_privauswert("abcd"), 0); });
    EXPECT_EQ(told, "*** priv failure\n");
  });
  EXPECT_NE(traces().find("db0aaa.pwd may be read by others (mode 644): not used"), std::string::npos) << traces();
  // too short for the offset: no answer, logged
  write_file("db0aaa.pwd", "short");
  chmod("db0aaa.pwd", 0600);
  in_task([] {
    as_partner(login_time);
    current_session->pwoffset = 500;
    char answer[priv_answer_len + 1];
    EXPECT_FALSE(privanswer(answer));
    EXPECT_STREQ(answer, "");
  });
  EXPECT_NE(traces().find("db0aaa.pwd: no 4 printable characters at 500"), std::string::npos) << traces();
}
