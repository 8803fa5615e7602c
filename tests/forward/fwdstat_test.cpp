// STATUS FORWARD: the columns of a partner with sessions behind it and
// queued mail, a partner with nothing, the totals, the callsign filter, and
// the state of a session running for the partner in another task.
#include "forward/fwdstat.h"

#include <gtest/gtest.h>
#include <string>
#include "forward/forward_fixture.h"
#include "forward/fwdsession.h"
#include "util/time.h"
#include "kernel/task.h"
#include "support/run_tasks.h"

namespace {

struct FwdStat : ForwardHome {
  void SetUp() override {
    ForwardHome::SetUp();
    load_fwd("DB0AAA AAAAAAAAAAAAAAAAAAAAAAAA DB0AAA\n     WW\nDB0BBB\n     WW\n");
  }
};

const std::string head =
    "BBS    Status    incoming   outgoing  RTT    User    Info   WP/EM  Bytes\n" + std::string(79, '-');
const std::string idle_bbb = "\nDB0BBB " + std::string(8 + 5 + 6 + 5 + 6 + 4 + 3 * 8, ' ');

}  // namespace

TEST_F(FwdStat, ColumnsQueuesAndTotals) {
  // two live personal mails (one deleted line), a bulletin of 20000 bytes,
  // and an erase file of two lines
  write_file("fwd/u_db0aaa.vrn", "DL1XYZ/ABCDEFG 200\n DL1XYZ/XXXXXXX 100\nDL1XYZ/ABCDEFH 120\n");
  write_file("fwd/i_db0aaa.vrn", "SAT/AAAAAAA 20000\n");
  std::string erase = "E DL1ABC < DB0AAA 123_DB0AAA 1_DB0AAA\nE DL1ABC < DB0AAA 124_DB0AAA 2_DB0AAA\n";
  write_file("fwd/m_db0aaa.vrn", erase);
  long bytes = 200 + 80 + 120 + 80 + 20000 + 80 + static_cast<long>(erase.size());
  std::string out;
  in_task([&] {
    fwdpartner& p = fwdpartners[0];
    p.lastin = nowutc() - 300;
    p.nin = 3;
    p.lastout = nowutc() - 7200;
    p.nout = 12;
    p.rtt = 4;
    out = output_of([] { fwdstat(""); });
  });
  char kb[32];
  std::snprintf(kb, sizeof kb, " %6ldk", bytes / 1024);
  std::string aaa = "\nDB0AAA ok        5m     3 120m    12   4s       2       1       2" + std::string(kb);
  std::string total = "\nTotal" + std::string(36, ' ') + "       2       1       2" + kb;
  EXPECT_EQ(out, head + aaa + idle_bbb + "\n" + std::string(79, '-') + total + "\n");
}

TEST_F(FwdStat, FilterAndSessionState) {
  std::string bbb_only, busy;
  in_task([&] {
    bbb_only = output_of([] { fwdstat(" bbb"); });
    // a session of DB0AAA waiting in the FBB protocol, and one of DB0BBB
    // connecting
    t_start(tf_session, 0, [](char*) {
      std::strcpy(current_session->call, "DB0AAA");
      current_session->job = job_fbb_waiting;
      t_delay(1500);
    }, "DB0AAA");
    t_start(tf_session, 0, [](char*) {
      std::strcpy(current_session->call, "DB0BBB");
      current_session->job = job_fwdlink;
      t_delay(1500);
    }, "DB0BBB");
    t_delay(200);
    busy = output_of([] { fwdstat(""); });
  });
  EXPECT_EQ(bbb_only, head + idle_bbb + "\n" + std::string(79, '-') + "\n");
  EXPECT_NE(busy.find("\nDB0AAA f delay "), std::string::npos) << busy;
  EXPECT_NE(busy.find("\nDB0BBB setup   "), std::string::npos) << busy;
}
