// Terminal layer: paging with "+?>" and its answers, stop requests and the
// notice of outbreak, askyesno, HTML entities, line ends and packet-length
// framing on a link channel, byte counting, the putf limit, line input per
// device, redirection, the monitor copy and captured command output.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "kernel/task.h"
#include "link/hooks.h"
#include "link/link.h"
#include "link/terminal.h"
#include "link_fixture.h"

namespace {

// The search goes on one character behind each hit.
int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

// A listing of 25 lines as command output loops write it.
int listing() {
  int shown = 0;
  for (int i = 1; i <= 25; i++) {
    if (outbreak()) break;
    putf("line %d\n", i);
    shown = i;
  }
  return shown;
}

// Connects the current task through the loopback backend and attaches it.
int connect_loopback(loopback_driver& lb, const char* destination = "DB0XYZ") {
  // The destination must be known to the backend before the call, or makeconn fails and 0 is
  // returned. Otherwise the result is the connection number that the remote_ functions of the
  // loopback driver need.
  lb.reachable.insert(destination);
  init_tnc();
  if (!makeconn("DB0TST", destination)) return 0;
  link_attach();
  return lb.outgoing(destination);
}

}  // namespace

using Terminal = LinkHome;

TEST_F(Terminal, PagePromptAndItsAnswers) {
  struct row {
    const char* answer;
    int prompts, shown, quit, nopage;
  } rows[] = {
      {"", 2, 25, 0, 0},   // continue: a prompt after line 10 and after line 20
      {"c", 1, 25, 0, 1},  // no more prompts for this command
      {"a", 1, 10, 0, 0},  // any other answer stops the listing
      {"Q", 1, 10, 1, 0},  // stops it and ends the session
      {"b", 1, 10, 1, 0},
  };
  link_hooks.pagelength = [](session_t*) { return 10; };
  for (const auto& r : rows) {
    script_window::output().clear();
    // Two answers are laid out because the first row meets two prompts; in the other rows the
    // second is not used.
    script_window::lines() = {r.answer, r.answer};
    int shown = 0;
    session_t result{};
    run_as_task(
        [&] {
          script_window::attach();
          shown = listing();
          // The session is copied while the task still runs, so that its flags can be checked
          // afterwards.
          result = *current_session;
        },
        tf_session);
    const std::string& out = script_window::output();
    SCOPED_TRACE(r.answer);
    EXPECT_EQ(count(out, "+?>"), r.prompts);
    EXPECT_EQ(shown, r.shown);
    EXPECT_EQ(result.quit, r.quit);
    EXPECT_EQ(result.nopage, r.nopage);
    // the prompt comes at the 10th line end
    EXPECT_EQ(out.find("+?>"), out.find("line 10") + 7);
    EXPECT_EQ(count(out, "<stopped>"), r.shown < 25 ? 1 : 0);
  }
}

TEST_F(Terminal, CarriageReturnStopsTheOutputAndOutbreakTellsOnce) {
  int shown = 0, stop = 0, stop_at_line_end = 0;
  run_as_task(
      [&] {
        script_window::attach();
        for (int i = 1; i <= 25; i++) {
          if (outbreak()) break;
          putf("line %d", i);
          // The key is put in before the newline is written, because the stop request is expected
          // to be noticed at the line end.
          if (i == 3) t_putkey(current_id, 13);   // Enter pressed while line 3 is shown
          putf("\n");
          if (i == 3) stop_at_line_end = current_session->stop;
          shown = i;
        }
        // The call in the loop has already printed the notice and ended the output. This second
        // one must still report the stop, now as 2, without printing it again.
        stop = outbreak();
      },
      tf_session);
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(stop_at_line_end, 1);
  EXPECT_EQ(stop, 2);
  EXPECT_EQ(count(script_window::output(), "<stopped>"), 1);
}

// The task is started without tf_session, so there is no session whose stop state could be looked
// up.
TEST_F(Terminal, OutbreakWithoutSessionIsZero) {
  int stop = -1;
  run_as_task([&] { stop = outbreak(); });
  EXPECT_EQ(stop, 0);
}

TEST_F(Terminal, AskYesNo) {
  // Only the first letter counts, in either case: "Ja" is a yes. Anything that is neither yes nor
  // no gives -1, an empty answer included.
  struct row {
    const char* text155;
    const char* answer;
    int result;
  } rows[] = {
      {"%s (J/N)? ", "y", 1}, {"%s (J/N)? ", "Ja", 1}, {"%s (J/N)? ", "o", 1},
      {"%s (J/N)? ", "n", 0}, {"%s (J/N)? ", "x", -1}, {"%s (J/N)? ", "", -1},
      {"%s (S/N)? ", "s", 1},   // the letter after the first '(' is a yes too
      {"%s ? ", "s", -1},
  };
  // The lambda below captures nothing, so the text of the current row reaches it through this
  // static variable.
  static const char* text155;
  link_hooks.text = [](msg_text n) { return n == text_yes_no ? text155 : "_"; };
  for (const auto& r : rows) {
    text155 = r.text155;
    script_window::output().clear();
    script_window::lines() = {r.answer};
    // 9 is none of the expected results, so a call that never ran cannot pass for an answer.
    int result = 9;
    run_as_task(
        [&] {
          script_window::attach();
          result = askyesno("Erase 5");
        },
        tf_session);
    SCOPED_TRACE(std::string(r.text155) + r.answer);
    EXPECT_EQ(result, r.result);
    // These 8 characters are the question in place of the %s, and the blank behind it.
    EXPECT_EQ(script_window::output().substr(0, 8), "Erase 5 ");
  }
}

TEST_F(Terminal, HtmlEntitiesOnlyInHttpSessions) {
  const char text[] = "<b>\x81\x84\x8e\x94\x99\x9a\xe1&";
  std::string html, radio;
  // The same bytes are written in both modes. Mode 2 turns "<", ">" and the seven letters into
  // entities, mode 0 passes them on; "&" stays as it is in both.
  for (int mode : {2, 0}) {
    script_window::output().clear();
    run_as_task(
        [&] {
          script_window::attach();
          current_session->htmlmode = mode;
          putf("%s", text);
        },
        tf_session);
    (mode == 2 ? html : radio) = script_window::output();
  }
  EXPECT_EQ(html, "&lt;b&gt;&uuml;&auml;&Auml;&ouml;&Ouml;&Uuml;&szlig;&");
  EXPECT_EQ(radio, text);
}

TEST_F(Terminal, LinkLineEndsAndPacketLength) {
  // With 80 two frames close and 40 characters stay pending; with 100 two frames take all 200.
  // With neither length set, the 200 stay in the open frame. A user's own length goes before the
  // mailbox's.
  struct row {
    int user, param;
    std::vector<std::size_t> frames;   // closed while writing 200 characters
  } rows[] = {
      {80, 0, {80, 80}},   // the user's packet length
      {0, 100, {100, 100}},   // the mailbox's for users without one
      {0, 0, {}},          // neither: frames close only when the output is sent
  };
  static int user;
  link_hooks.paclen = [](session_t*) { return user; };
  for (const auto& r : rows) {
    user = r.user;
    m.paclen = r.param;
    std::vector<std::string> frames;
    std::string pending;
    run_as_task(
        [&] {
          int conn = connect_loopback(lb);
          ASSERT_NE(conn, 0);
          // The result is dropped on purpose: it clears away what was sent before the measured
          // output.
          lb.remote_frames(conn);
          // The x is padded to 49 characters, and the newline makes 50.
          for (int i = 0; i < 4; i++) putf("%-49.49s\n", "x");   // 4 x 50 characters
          // Taken before putflush, so that only frames closed by their length are seen; the open
          // remainder is fetched by unsent.
          frames = lb.remote_frames(conn);
          pending = lb.unsent(conn);
          putflush();
          link_disconnect(0);
        },
        tf_session);
    SCOPED_TRACE(r.user * 1000 + r.param);
    ASSERT_EQ(frames.size(), r.frames.size());
    for (std::size_t i = 0; i < frames.size(); i++) EXPECT_EQ(frames[i].size(), r.frames[i]);
    std::string all;
    for (auto& f : frames) all += f;
    all += pending;
    // Frames and remainder together must give all 200 characters: the change from LF to CR adds
    // and loses none.
    EXPECT_EQ(all.size(), 200u);
    EXPECT_EQ(count(all, "\r"), 4);   // LF leaves as CR
    EXPECT_EQ(count(all, "\n"), 0);
  }
}

TEST_F(Terminal, CarriageReturnIsDroppedAndNothingDeviceIsCounted) {
  unsigned long tx = 0;
  run_as_task(
      [&] {
        // Seven characters go in and six are counted, since the CR does not go out.
        putf("ab\r\ncd\n");
        tx = current_session->txbytes;
      },
      tf_session);
  EXPECT_EQ(tx, 6u);   // output kind 0: discarded but counted, without the CR
}

TEST_F(Terminal, PutbyteSendsEveryByteUnchanged) {
  std::string got;
  run_as_task(
      [&] {
        int conn = connect_loopback(lb);
        ASSERT_NE(conn, 0);
        // Unlike putf, putbyte must neither drop byte 13 nor turn byte 10 into CR, or binary data
        // would be damaged.
        for (int c = 0; c < 256; c++) putbyte(c);
        putflush();
        got = lb.remote_take(conn);
        link_disconnect(0);
      },
      tf_session);
  ASSERT_EQ(got.size(), 256u);
  // char may be signed, and byte 200 would then compare as -56; the cast prevents that.
  for (int c = 0; c < 256; c++) EXPECT_EQ(static_cast<unsigned char>(got[c]), c);
}

TEST_F(Terminal, PutfUpTo257CharactersIsFine) {
  unsigned long tx = 0;
  run_as_task(
      [&] {
        putf("%257s", "x");
        tx = current_session->txbytes;
      },
      tf_session);
  EXPECT_EQ(tx, 257u);
}

TEST_F(Terminal, PutfLongerThan257IsWrittenWholeAndTheTaskGoesOn) {
  // One character past the 257 of the test above, and a length far beyond it.
  for (int width : {258, 2000}) {
    unsigned long tx = 0;
    bool went_on = false;
    run_as_task(
        [&] {
          putf("%*s", width, "x");
          tx = current_session->txbytes;
          // Reached only if putf returns; an over-long text must not end the task.
          went_on = true;
        },
        tf_session);
    EXPECT_TRUE(went_on) << width;
    EXPECT_EQ(tx, static_cast<unsigned long>(width));
  }
}

TEST_F(Terminal, LinkLineInput) {
  // Flag 0 keeps the "\n" and flag 1 removes it, but a line cut at max has none in either case. A
  // negative max sets the same limit and also makes ';' a line end.
  struct row {
    std::string sent;
    int max, flags;
    std::vector<std::string> lines;
  } rows[] = {
      {"abc\r", 80, 0, {"abc\n"}},
      {"abc\r", 80, 1, {"abc"}},
      {std::string("a\nb\0c\r", 6), 80, 1, {"abc"}},   // LF and NUL skipped on radio links
      {"abcdefgh\r", 5, 1, {"abcde", "fgh"}},          // cut; the rest is the next line
      {"abcdefgh\r", 5, 0, {"abcde", "fgh\n"}},
      {"ab;cd\r", -80, 1, {"ab", "cd"}},               // ';' ends a line with max < 0
      {"ab;cd\r", 80, 1, {"ab;cd"}},
      {"\r\r", 80, 1, {"", ""}},
  };
  for (const auto& r : rows) {
    std::vector<std::string> lines;
    unsigned long rx = 0;
    run_as_task(
        [&] {
          int conn = connect_loopback(lb);
          ASSERT_NE(conn, 0);
          // The input is sent in one piece before the first readline, so what one call leaves over
          // must be kept for the next.
          lb.remote_send(conn, r.sent);
          for (std::size_t i = 0; i < r.lines.size(); i++) {
            char line[81];
            readline(line, r.max, r.flags);
            lines.push_back(line);
          }
          rx = current_session->rxbytes;
          link_disconnect(0);
        },
        tf_session);
    SCOPED_TRACE(r.sent);
    EXPECT_EQ(lines, r.lines);
    std::size_t expected = 0;
    // Each line counts its returned length plus one, not the bytes that arrived. "abcdefgh\r" cut
    // at 5 gives 6 + 4 = 10, although 9 bytes were sent.
    for (auto& l : r.lines) expected += l.size() + 1;
    EXPECT_EQ(rx, expected);
  }
}

namespace {
// The task function gets only a char pointer, so driver and connection are handed over in these
// two variables. They must be set before t_start.
loopback_driver* answering_driver;
int answering_conn;
void answer_later(char*) {
  // The pause lets the other task reach its readline while no input has arrived yet.
  t_delay(100);
  answering_driver->remote_send(answering_conn, "ok\r");
}
}  // namespace

TEST_F(Terminal, PendingOutputLeavesBeforeTheLineIsAwaited) {
  // Without waiting input, readline must send the prompt first, or the other side would never know
  // that it is asked. With an answer already there, the prompt may stay in the open frame.
  for (bool typed_ahead : {false, true}) {
    std::vector<std::string> frames;
    std::string line_read;
    run_as_task(
        [&] {
          int conn = connect_loopback(lb);
          ASSERT_NE(conn, 0);
          // With no line end and only 8 characters, nothing but the readline below gives a reason
          // to send this frame.
          putf("Prompt> ");
          answering_driver = &lb;
          answering_conn = conn;
          if (typed_ahead) lb.remote_send(conn, "ok\r");
          else t_start(0, 0, answer_later, "answer");
          char line[81];
          readline(line, 80, 1);
          line_read = line;
          // Fetched before the disconnect, so that output sent on closing cannot be mistaken for
          // the prompt.
          frames = lb.remote_frames(conn);
          link_disconnect(0);
        },
        tf_session);
    EXPECT_EQ(line_read, "ok");
    // with input already waiting the frame may fill up further
    EXPECT_EQ(frames, typed_ahead ? std::vector<std::string>{} : std::vector<std::string>{"Prompt> "});
  }
}

TEST_F(Terminal, WindowLineInputEchoesTheLine) {
  std::string a, b;
  run_as_task(
      [&] {
        script_window::attach();
        script_window::lines() = {"dir all", "0123456789"};
        char line[11];
        readline(line, 10, 0);
        a = line;
        readline(line, 5, 1);
        // Only 5 of the 10 characters fit. The echo shows the same cut line, and ends it with a
        // newline although flag 1 keeps that out of the result.
        b = line;
      },
      tf_session);
  EXPECT_EQ(a, "dir all\n");
  EXPECT_EQ(b, "01234");
  EXPECT_EQ(script_window::output(), "dir all\n01234\n");
}

TEST_F(Terminal, InputReadyByDevice) {
  std::vector<int> seen;
  run_as_task(
      [&] {
        seen.push_back(inputready());   // kind 0: always ready
        script_window::attach();
        seen.push_back(inputready());
        // The low byte of a key is its character and the high byte its scan code: 0x1C0D gives
        // 0x0D, which is 13. In 0x3B00 the low byte is 0, so the scan code 0x3B is reported.
        t_putkey(current_id, 0x1C0D);   // Enter: its character
        seen.push_back(inputready());
        // inputready only looks; getch takes the key away, so that the next check sees the next
        // one.
        getch();
        t_putkey(current_id, 0x3B00);   // F1: no character, its scan code
        seen.push_back(inputready());
        getch();
        int conn = connect_loopback(lb);
        seen.push_back(inputready());
        // On a link an ordinary waiting byte is reported as 1, while a waiting CR is reported as
        // 13, as the next step shows.
        lb.remote_send(conn, "x");
        seen.push_back(inputready());
        getch();
        lb.remote_send(conn, "\r");
        seen.push_back(inputready());
        seen.push_back(getch());
        link_disconnect(0);
      },
      tf_session);
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 13, 0x3B, 0, 1, 13, 13}));
}

TEST_F(Terminal, OutputRedirectionEndsAtTheNextReadlineWithoutInput) {
  int in = -1, out = -1;
  run_as_task(
      [&] {
        script_window::attach();
        ASSERT_EQ(redirect_output("temp/out.txt", "sw"), 1);
        // With no input device, the readline below has nothing to read. That is the condition
        // under which it ends the redirection and restores both kinds.
        current_tcb->input_kind = io_none;
        putf("into the file\n");
        char line[81];
        readline(line, 80, 0);
        in = current_tcb->input_kind;
        out = current_tcb->output_kind;
        putf("on the window\n");
      },
      tf_session);
  // Only the text written before the readline may be in the file; the later line must be on the
  // window.
  EXPECT_EQ(read_file("temp/out.txt"), "into the file\n");
  EXPECT_EQ(script_window::output(), "on the window\n");
  EXPECT_EQ(in, io_window);   // both kinds restored
  EXPECT_EQ(out, io_window);
}

TEST_F(Terminal, InputRedirectionReadsLinesUntilTheEnd) {
  // Covers a CR LF ending, an empty line, one of 100 characters that is cut into 80 and 20, and a
  // last line without a line end.
  write_file("temp/in.txt", "first\r\nsecond\n\n" + std::string(100, 'x') + "\nlast");
  std::vector<std::string> lines;
  int kind = -1;
  run_as_task(
      [&] {
        script_window::attach();
        ASSERT_EQ(redirect_input("temp/in.txt"), 1);
        char line[81];
        // The file gives six lines at this limit. The seventh call meets the end of the file,
        // returns an empty line and switches the input back to the window.
        for (int i = 0; i < 7; i++) {
          readline(line, 80, 1);
          lines.push_back(line);
        }
        kind = current_tcb->input_kind;
      },
      tf_session);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", std::string(80, 'x'),
                                             std::string(20, 'x'), "last", ""}));
  EXPECT_EQ(kind, io_window);
}

TEST_F(Terminal, MonitorSeesTheWatchedTasksTraffic) {
  run_as_task(
      [&] {
        script_window::attach();
        int id = t_start(tf_session, 0, [](char*) {
          // Gives monitor below time to start watching before the text is written.
          t_delay(300);
          putf("hello\n");
          // Keeps the task alive for a while after its output. When it then ends, monitor reports
          // that and returns, which lets the test finish.
          t_delay(600);
        }, "watched");
        monitor(id, "");
      },
      tf_session);
  const std::string& out = script_window::output();
  EXPECT_NE(out.find("monitor: task"), std::string::npos);
  EXPECT_NE(out.find("hello\n"), std::string::npos);
  EXPECT_NE(out.find("monitor: server task died."), std::string::npos);
}

TEST_F(Terminal, CapturedCommandOutputReachesTheTask) {
  run_as_task(
      [&] {
        script_window::attach();
        // The shell runs echo, and what it prints must arrive in the task's own window, not on the
        // output of the test program.
        runexternal("echo from the shell", 2);
      },
      tf_session);
  EXPECT_EQ(script_window::output(), "from the shell\n");
}

TEST_F(Terminal, KputfGoesThroughTheTerminal) {
  run_as_task(
      [&] {
        script_window::attach();
        // The kernel's own print function must end up on the terminal of the calling task, with
        // its arguments filled in.
        kputf("listing %d\n", 7);
      },
      tf_session);
  EXPECT_EQ(script_window::output(), "listing 7\n");
}
