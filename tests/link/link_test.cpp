// Link layer over the loopback backend: the link daemon's accept rules and
// user tasks, dropped links, the channel limit, makeconn with incssid,
// attach, disconnect, discard, own call, UI frames, status line, flush all,
// TNC TRACE, the frame display and the Monitor task, shutdown.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "kernel/hooks.h"
#include "kernel/task.h"
#include "link/hooks.h"
#include "link/link.h"
#include "link/link_int.h"
#include "link/terminal.h"
#include "link_fixture.h"

namespace {

// What the test user task saw.
struct seen_t {
  // The values -1 and 0 stand for "the task never ran", so a test can tell a missing start from a
  // wrong port or terminal kind.
  std::string text, owncall;
  int port = -1, in = -1, out = -1;
  bool ended = false;
  int started = 0;
};
// Global because the user task is a plain function that gets only its text; Link::SetUp clears it
// before each test.
seen_t seen;

// Sets the flag from a destructor, so it is raised when the task returns and also when it is ended
// from outside in the middle of a call. chatty_user never returns, and its test relies on the
// second case.
struct end_mark {
  ~end_mark() { seen.ended = true; }
};

// The user task: echoes lines until "bye".
void echo_user(char* text) {
  end_mark mark;
  seen.started++;
  seen.text = text;
  char call[call_size];
  link_owncall(call, sizeof call);
  seen.owncall = call;
  seen.port = current_tcb->port;
  seen.in = current_tcb->input_kind;
  seen.out = current_tcb->output_kind;
  char line[81];
  for (;;) {
    readline(line, 80, 1);
    if (!std::strcmp(line, "bye")) break;
    putf("echo:%s\n", line);
  }
  putf("73\n");
}

// A user task that writes without end.
void chatty_user(char*) {
  end_mark mark;
  seen.started++;
  // The only way out of this loop is that the task is ended inside putf, which is what the dropped
  // link must bring about.
  for (;;) putf("%s\n", "a long listing line");
}

// A user task that only waits.
void idle_user(char*) {
  seen.started++;
  for (;;) t_delay(1000);
}

}  // namespace

// The base SetUp goes first, as it wires the kernel and the hooks; the echo task is then the
// default that single tests replace. LinkHome::TearDown clears the hook again.
class Link : public LinkHome {
 protected:
  void SetUp() override {
    LinkHome::SetUp();
    seen = seen_t{};
    link_hooks.user_task = echo_user;
  }
};

TEST_F(Link, IncomingConnectionStartsAUserTask) {
  std::string answer;
  bool gone = false;
  with_logind([&] {
    int conn = lb.call_in("DL1ABC", "DB0TST-8", {"DB0AAA", "DB0BBB"});
    ASSERT_TRUE(wait_for([] { return seen.started == 1; }));
    lb.remote_send(conn, "hello\r");
    // The answer may arrive in pieces, so each step adds what has come and searches the whole
    // text.
    ASSERT_TRUE(wait_for([&] {
      answer += lb.remote_take(conn);
      return answer.find("echo:hello\r") != std::string::npos;
    }));
    lb.remote_send(conn, "bye\r");
    ASSERT_TRUE(wait_for([&] { return seen.ended; }));
    // "73" is written just before the task ends, so one more take is needed after seen.ended.
    answer += lb.remote_take(conn);
    gone = !lb.exists(conn);
  });
  EXPECT_EQ(seen.text, "DL1ABC DB0BBB DB0AAA");   // caller, last and first digipeater
  EXPECT_EQ(seen.owncall, "DB0TST-8");
  EXPECT_EQ(seen.port, 1);
  EXPECT_EQ(seen.in, io_link);
  EXPECT_EQ(seen.out, io_link);
  EXPECT_EQ(answer, "echo:hello\r73\r");
  EXPECT_TRUE(gone);   // the ended task's channel was disconnected and released
}

TEST_F(Link, EveryMycallIsAcceptedAndNoOtherCall) {
  std::vector<std::string> texts;
  // A lambda without captures, as the hook takes a plain function. The semicolon closes each text,
  // so finding "DL1AAA;" also shows that nothing follows the call when there are no digipeaters.
  link_hooks.user_task = [](char* text) {
    seen.started++;
    seen.text += std::string(text) + ";";
    for (;;) t_delay(1000);
  };
  with_logind([&] {
    lb.call_in("DL1AAA", "DB0TST-8");
    lb.call_in("DL1BBB", "DB0TST-7");
    lb.call_in("DL1CCC", "DB0TST-8");
    int stranger = lb.call_in("DL1DDD", "DB0XXX");
    ASSERT_TRUE(wait_for([] { return seen.started == 3; }));
    // Three starts are already seen; the extra wait gives a wrong fourth one time to appear.
    t_delay(200);
    EXPECT_EQ(seen.started, 3);
    EXPECT_TRUE(lb.exists(stranger));   // never taken: nobody listens on that call
  });
  EXPECT_NE(seen.text.find("DL1AAA;"), std::string::npos);
  EXPECT_NE(seen.text.find("DL1BBB;"), std::string::npos);
  EXPECT_NE(seen.text.find("DL1CCC;"), std::string::npos);
}

TEST_F(Link, LowMemoryRefusesTheConnection) {
  // Replaces the fixture's 1L << 30 with a small figure, at which logind drops the call before it
  // starts a user task.
  link_hooks.free_memory = [] { return 50000L; };
  bool gone = false;
  with_logind([&] {
    int conn = lb.call_in("DL1ABC", "DB0TST-8");
    gone = wait_for([&] { return !lb.exists(conn); });
  });
  EXPECT_TRUE(gone);
  EXPECT_EQ(seen.started, 0);
}

TEST_F(Link, DroppedLinkEndsTheUserTaskMidOutput) {
  link_hooks.user_task = chatty_user;
  bool freed = false;
  with_logind([&] {
    int conn = lb.call_in("DL1ABC", "DB0TST-8");
    ASSERT_TRUE(wait_for([] { return seen.started == 1; }));
    t_delay(100);
    lb.remote_disconnect(conn);
    ASSERT_TRUE(wait_for([] { return seen.ended; }));
    // Channel 1 is the one the first incoming call gets. Both sides are checked: the mailbox's
    // channel entry and the backend's connection.
    freed = channels[1].state == cs_free && !lb.exists(conn);
  });
  EXPECT_TRUE(freed);
}

TEST_F(Link, SeventyChannelsInUseRefuseTheSeventyFirst) {
  link_hooks.user_task = idle_user;
  bool refused = false, others_kept = true;
  std::string told;
  with_logind([&] {
    std::vector<int> conns;
    // The same caller may hold many links at once, so one call is enough to fill all the channels.
    for (int i = 0; i < 70; i++) conns.push_back(lb.call_in("DL1ABC", "DB0TST-8"));
    ASSERT_TRUE(wait_for([] { return seen.started == 70; }, 10000));
    int extra = lb.call_in("DL1XYZ", "DB0TST-8");
    refused = wait_for([&] {
      // The text is taken in each step before the connection is looked up, so the notice is
      // collected while the connection still exists.
      told += lb.remote_take(extra);
      return !lb.exists(extra);
    });
    for (int c : conns) others_kept = others_kept && lb.state(c) >= ls_connected;
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(told, "The mailbox is busy, please call again later.\r");   // a word before the close
  EXPECT_TRUE(others_kept);
  EXPECT_EQ(seen.started, 70);
}

TEST_F(Link, ShutdownEndsLinkTasksAndDisconnects) {
  int conn = 0;
  with_logind([&] {
    conn = lb.call_in("DL1ABC", "DB0TST-8");
    // The body ends here with the user task still waiting in readline; its end and the disconnect
    // checked below come from the shutdown.
    ASSERT_TRUE(wait_for([] { return seen.started == 1; }));
  });
  EXPECT_TRUE(seen.ended);
  EXPECT_FALSE(lb.exists(conn));
  EXPECT_TRUE(stop_flag);
  EXPECT_NE(traces().find("stop V1.03"), std::string::npos);
}

TEST_F(Link, OutgoingLinkThatDropsLeavesTheTaskRunning) {
  lb.reachable.insert("DB0XYZ");
  int port_after = -1;
  bool freed = false;
  with_logind([&] {
    ASSERT_EQ(makeconn("DB0TST", "DB0XYZ"), 1);
    // link_attach was not called, so the channel is still an outgoing one. Its loss only sets the
    // task's port back to 0, whereas a lost user link ends the task.
    lb.remote_disconnect(lb.outgoing("DB0XYZ"));
    freed = wait_for([] { return current_tcb->port == 0; });
    port_after = current_tcb->port;
  });
  EXPECT_TRUE(freed);   // detached by logind, and still running
  EXPECT_EQ(port_after, 0);
}

TEST_F(Link, MakeconnResults) {
  lb.reachable.insert("DB0XYZ");
  int ok = -1, busy = -1, failed = -1, port = -1, state = -1;
  run_as_task([&] {
    init_tnc();
    // DB0NOP is not in the reachable set, so the setup fails and the task is left without a port
    // for the next attempt.
    failed = makeconn("DB0TST", "DB0NOP");
    // Calls in small letters and a digipeater after the destination are accepted; the trace shows
    // the call in capitals.
    ok = makeconn("db0tst", "db0xyz db0aaa");
    port = current_tcb->port;
    state = channels[port].state;
    // The task still holds the port of the link before, so this call is refused at once and traced
    // as "port busy".
    busy = makeconn("DB0TST", "DB0XYZ");
    link_disconnect(1);
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(port, 2);   // outgoing links use channels 2 to 70
  EXPECT_EQ(state, cs_outgoing);
  EXPECT_EQ(busy, 0);
  std::string t = traces();
  EXPECT_NE(t.find("fail DB0NOP"), std::string::npos);
  EXPECT_NE(t.find("ok DB0XYZ"), std::string::npos);
  EXPECT_NE(t.find("port busy"), std::string::npos);
  EXPECT_EQ(lb.outgoing("DB0XYZ"), 0);   // disconnected and released
}

TEST_F(Link, IncssidChoosesTheNextFreeSsid) {
  // Each row is a search upwards from the source's SSID. In the last one 14 and 15 are busy, the
  // count wraps to 0, and DB0TST-0 is chosen; a call without SSID is tried as it stands and then
  // with -1.
  struct row {
    std::vector<std::string> busy;   // sources already connected to DB0XYZ
    const char* source;
    const char* chosen;
    int result;
  } rows[] = {
      {{}, "DB0TST", "DB0TST", 1},
      {{"DB0TST"}, "DB0TST", "DB0TST-1", 1},
      {{"DB0TST", "DB0TST-1"}, "DB0TST", "DB0TST-2", 1},
      {{"DB0TST-15"}, "DB0TST-15", "DB0TST-0", 1},
      {{"DB0TST-14", "DB0TST-15"}, "DB0TST-14", "DB0TST-0", 1},
  };
  lb.reachable.insert("DB0XYZ");
  lb.setup_polls = 0;
  for (const auto& r : rows) {
    // A new backend for each row, so that the connections of one row do not count as busy in the
    // next.
    loopback_driver fresh;
    fresh.reachable.insert("DB0XYZ");
    driver_unregister(&lb);
    driver_register(&fresh);
    for (const auto& b : r.busy) fresh.state(fresh.connect(b.c_str(), "DB0XYZ"));
    char source[call_size];
    std::snprintf(source, sizeof source, "%s", r.source);
    int result = -1;
    run_as_task([&] { result = incssid(source, sizeof source, "DB0XYZ"); });
    driver_unregister(&fresh);
    // Registered again before the checks, because the following rows and TearDown expect lb in the
    // list.
    driver_register(&lb);
    SCOPED_TRACE(r.source);
    EXPECT_EQ(result, r.result);
    EXPECT_STREQ(source, r.chosen);
  }
}

TEST_F(Link, IncssidReusesADeadConnectionAndGivesUpAfter16) {
  lb.reachable.insert("DB0XYZ");
  int dead = lb.connect("DB0TST", "DB0XYZ");
  // The far end has gone but the connection is not yet released, so the entry for DB0TST still
  // exists when incssid looks.
  lb.remote_disconnect(dead);
  char source[call_size] = "DB0TST";
  int result = -1;
  run_as_task([&] { result = incssid(source, sizeof source, "DB0XYZ"); });
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(source, "DB0TST");
  EXPECT_FALSE(lb.exists(dead));   // released
  // The plain call is taken as well as -0 to -15, so there is no free source left and the result
  // is 0.
  lb.state(lb.connect("DB0TST", "DB0XYZ"));
  for (int s = 0; s < 16; s++) {   // every SSID busy
    std::string call = "DB0TST-" + std::to_string(s);
    lb.state(lb.connect(call.c_str(), "DB0XYZ"));
  }
  run_as_task([&] { result = incssid(source, sizeof source, "DB0XYZ"); });
  EXPECT_EQ(result, 0);
}

TEST_F(Link, ConnectAbandonedWhenTheUserAsksToStop) {
  lb.reachable.insert("DB0XYZ");
  lb.setup_polls = 1000000;   // never answers
  int result = -1;
  run_as_task(
      [&] {
        init_tnc();
        script_window::attach();
        // The key is queued before makeconn, since makeconn does not return while the setup is
        // pending; it finds the key there and gives up.
        t_putkey(current_id, 13);
        result = makeconn("DB0TST", "DB0XYZ");
      },
      tf_session);
  EXPECT_EQ(result, 0);
  // Channel 2 is the first for outgoing links; it must be free again after the abandoned setup.
  EXPECT_EQ(channels[2].state, cs_free);
  EXPECT_EQ(lb.outgoing("DB0XYZ"), 0);
}

TEST_F(Link, AttachDisconnectDiscardOwnCall) {
  lb.reachable.insert("DB0XYZ");
  int before = -1, after = -1, ready = -1, port_after = -1;
  std::string own, own_after;
  run_as_task([&] {
    init_tnc();
    ASSERT_EQ(makeconn("DB0TST-3", "DB0XYZ"), 1);
    int ch = current_tcb->port;
    before = channels[ch].state;
    // makeconn alone leaves the channel outgoing. Attaching makes it a user channel and turns the
    // task's terminal over to the link.
    link_attach();
    after = channels[ch].state;
    char call[call_size];
    link_owncall(call, sizeof call);
    own = call;
    // The line is sent before link_discard, so an inputready of 0 shows that it was thrown away.
    lb.remote_send(lb.outgoing("DB0XYZ"), "old input\r");
    link_discard();
    ready = inputready();
    link_disconnect(1);
    port_after = current_tcb->port;
    // The buffer still holds DB0TST-3, so the empty text checked below shows that link_owncall
    // overwrites it when there is no link.
    link_owncall(call, sizeof call);
    own_after = call;
  });
  EXPECT_EQ(before, cs_outgoing);
  EXPECT_EQ(after, cs_user);
  EXPECT_EQ(own, "DB0TST-3");
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(port_after, 0);
  EXPECT_EQ(own_after, "");
}

TEST_F(Link, UiFrameStatusLineAndFlushAll) {
  lb.reachable.insert("DB0XYZ");
  std::vector<std::string> frames;
  run_as_task(
      [&] {
        init_tnc();
        script_window::attach();
        link_sendui("mail db0aaa", "Mail for: DL1ABC");
        link_status();
        ASSERT_EQ(makeconn("DB0TST", "DB0XYZ"), 1);
        link_attach();
        // No line end and far less than a frame, so the text waits in the buffer until
        // link_flushall sends it.
        putf("pending");
        link_flushall();
        frames = lb.remote_frames(lb.outgoing("DB0XYZ"));
        link_disconnect(0);
      },
      tf_session);
  ASSERT_EQ(lb.ui_sent.size(), 1u);
  EXPECT_EQ(lb.ui_sent[0].source, "DB0TST-8");
  EXPECT_EQ(lb.ui_sent[0].destination_path, "MAIL DB0AAA");
  EXPECT_EQ(lb.ui_sent[0].text, "Mail for: DL1ABC");
  EXPECT_EQ(script_window::output(), "Loopback V1.0\n");
  EXPECT_EQ(frames, std::vector<std::string>{"pending"});
  // With no backend left the status line is a single dash.
  driver_unregister(&lb);
  script_window::output().clear();
  run_as_task([&] {
    script_window::attach();
    link_status();
  });
  EXPECT_EQ(script_window::output(), "-\n");
}

TEST_F(Link, TncTrace) {
  // The value is a bit number: "trace 2" gives 1 << 2 = 0x0004, and "-" sets all 32 bits. 31 is
  // the highest one allowed, so 32 is answered with the syntax line. The mask is printed with at
  // least four hex digits.
  struct row {
    const char* argument;
    const char* output;
    bool on;
    uint32_t mask;
  } rows[] = {
      {"trace 2", "TRACE 0x0004\n", true, 4},
      {"TRACE -", "TRACE 0xFFFFFFFF\n", true, 0xFFFFFFFF},
      {"TRACE 0", "TRACE 0x0001\n", true, 1},
      {"TRACE 16", "TRACE 0x10000\n", true, 0x10000},       // a third AGW server
      {"TRACE 31", "TRACE 0x80000000\n", true, 0x80000000},  // the fourth
      {"TRACE", "TRACE off\n", false, 0},
      {"TRACE 32", "Syntax: tnc trace <value>\n", false, 0},
      {"TRACE x", "Syntax: tnc trace <value>\n", false, 0},
      {"MONITOR 2", "Syntax: tnc trace <value>\n", false, 0},
      {"", "Syntax: tnc trace <value>\n", false, 0},
  };
  for (const auto& r : rows) {
    // Both are globals that tnc_trace changes, so each row starts from "off" and cannot pass on
    // the result of the row before.
    monitor_on = false;
    monitor_mask = 0;
    script_window::output().clear();
    run_as_task([&] {
      script_window::attach();
      tnc_trace(r.argument);
    });
    SCOPED_TRACE(r.argument);
    EXPECT_EQ(script_window::output(), r.output);
    EXPECT_EQ(monitor_on, r.on);
    if (r.on) {
      EXPECT_EQ(monitor_mask, r.mask);
    }
  }
}

TEST_F(Link, FrameDisplay) {
  auto frame = [](int kind, const char* src, const char* dst, std::string data = "") {
    address_record f{};
    std::snprintf(f.source, sizeof f.source, "%s", src);
    std::snprintf(f.destination, sizeof f.destination, "%s", dst);
    f.kind = kind;
    f.port = 1;
    f.data.assign(data.begin(), data.end());
    return f;
  };
  // The carriage return in the data is shown as a new line and the bell character as "#".
  address_record i_frame = frame(fk_i, "DL1ABC-1", "DB0TST-8", "hello\rbell\x07");
  i_frame.nr = 3;
  i_frame.ns = 5;
  i_frame.pid = 0xF0;
  i_frame.command = 1;
  i_frame.digi_count = 2;
  // One of the two digipeaters has passed the frame on, so the star stands after the first only.
  // The "-0" of the second is left out in the display.
  i_frame.digis_passed = 1;
  std::snprintf(i_frame.digis[0], call_text_size, "DB0AAA");
  std::snprintf(i_frame.digis[1], call_text_size, "DB0BBB-0");
  address_record rr = frame(fk_rr, "DB0TST-8", "DL1ABC-1");
  rr.transmitted = 1;
  rr.nr = 2;
  // The poll bit is shown as F here because command is 0; the SABM below has command set and shows
  // P.
  rr.poll = 1;
  address_record ui = frame(fk_ui, "DB0TST", "MAIL", "ok");
  ui.pid = 0xF0;
  ui.command = 1;
  ui.dama = 1;
  address_record bin = frame(fk_ui, "DL1A", "X", std::string(60, '\x01'));
  bin.pid = 0xF0;
  // With pid 0xCC the first 40 bytes, as long as an IP and a TCP header without options, are left
  // out and only "GET /" is shown.
  address_record ip = frame(fk_ui, "DL1A", "QST", std::string(40, '\0') + "GET /");
  ip.pid = 0xCC;
  // The literal is split because "\x01A" would be read as one hex escape. The control character is
  // shown as "^A", followed by the letter A.
  address_record sabm = frame(fk_sabm, "DL\x01" "A", "X");
  sabm.command = 1;
  sabm.poll = 1;
  address_record odd = frame(99, "A", "B");
  struct row {
    address_record f;
    const char* shown;
  } rows[] = {
      {i_frame, "\nR1 DL1ABC-1/DB0AAA*/DB0BBB>DB0TST-8>I35,C,F0\nhello\nbell#"},
      {rr, "\nT1 DB0TST-8>DL1ABC-1>RR2,F"},
      {ui, "\nR1 DB0TST>MAIL>UI,C,F0,DAMA\nok"},
      {bin, "\nR1 DL1A>X>UI,R,F0\n<BIN 60 Bytes>"},
      {ip, "\nR1 DL1A>QST>UI,R,CC <TCP/IP>\nGET /"},
      {sabm, "\nR1 DL^AA>X>SABM,P"},
      {odd, "\nR1 A>B>??,R"},
  };
  for (const auto& r : rows) {
    script_window::output().clear();
    run_as_task([&] {
      script_window::attach();
      show_frame(r.f);
    });
    EXPECT_EQ(script_window::output(), r.shown);
  }
}

TEST_F(Link, MonitorTaskShowsTheChosenPortOnly) {
  // The Monitor is started with tf_window and gets its window through this hook; TearDown removes
  // it.
  kernel_hooks.window_open = [](tcb_t*) { return script_window::handle(); };
  auto frame = [](int port, const char* text) {
    address_record f{};
    std::snprintf(f.source, sizeof f.source, "DL1ABC");
    std::snprintf(f.destination, sizeof f.destination, "CQ");
    f.kind = fk_ui;
    f.pid = 0xF0;
    f.port = port;
    f.data.assign(text, text + std::strlen(text));
    return f;
  };
  run_as_task([&] {
    t_start(tf_window, 0, monitor_task, "Monitor");
    t_delay(100);
    tnc_trace("TRACE 2");
    // Drops what was written so far, so that the searches below see frames only.
    script_window::output().clear();
    // The unwanted frame goes first: once "port two" is on the screen, port 3 has already been
    // passed over, so its absence means something.
    lb.feed_monitor(frame(3, "not this one"));
    lb.feed_monitor(frame(2, "port two"));
    wait_for([] { return script_window::output().find("port two") != std::string::npos; });
    // Checked before the shutdown request, as the Monitor switches monitoring off when it stops.
    // Port 2 alone gives the mask 1 << 2 = 4.
    EXPECT_TRUE(lb.monitoring());
    EXPECT_EQ(lb.monitor_mask(), 4u);
    request_shutdown("test");
  });
  EXPECT_NE(script_window::output().find("\nR2 DL1ABC>CQ>UI,R,F0\nport two"), std::string::npos);
  EXPECT_EQ(script_window::output().find("not this one"), std::string::npos);
  EXPECT_FALSE(lb.monitoring());   // stopped at the shutdown
  EXPECT_TRUE(stop_flag);          // without logind the Monitor stops the mailbox
}

TEST_F(Link, WithoutBackendsLinksAreAbsent) {
  // With no driver registered init_tnc returns 0. logind and the Monitor are started all the same,
  // to show that they cope without a link layer.
  driver_unregister(&lb);
  int count = -1;
  run_as_task([&] {
    count = init_tnc();
    t_start(0, 0, logind, "logind");
    t_start(0, 0, monitor_task, "Monitor");
    t_delay(100);
    request_shutdown("test");
  });
  EXPECT_EQ(count, 0);
  EXPECT_NE(traces().find("l2 absent"), std::string::npos);
  EXPECT_TRUE(stop_flag);   // the Monitor stopped the mailbox
}
