// Test support for the settings and the sysop commands: the sessions' home
// directory with texts that name their number ("T<n>" in English, "D<n>" in
// German, a few with their arguments; DL callsigns start in English), and a session task of a callsign on a
// scripted console window whose output the test reads and whose input lines
// it gives.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include "kernel/task.h"
#include "link/hooks.h"
#include "link/window_device.h"
#include "session_fixture.h"
#include "user/settings.h"

// The rights and way in of a test session.
struct session_rights {
  int sysop = 0;
  int loginpw = 0;
  const char* peer = "";   // a TCP session has its peer address
  int job = 0;
};

class SettingsHome : public SessionHome {
 protected:
  void SetUp() override {
    SessionHome::SetUp();
    write_texts("gb", "English", "T");
    write_texts("dl", "Deutsch", "D");
    write_file("speech.vrn", "GB G M K W\nDL OE\n");   // DL calls start in English
    msg_dealloc(1);
    link_hooks.window = device();
    out().clear();
    in().clear();
  }
  void TearDown() override {
    link_hooks.window = nullptr;
    SessionHome::TearDown();
  }

  // Texts "<prefix><n>\n"; those whose arguments the tests read carry them.
  static void write_texts(const char* code, const char* description, const char* prefix) {
    static const std::map<int, std::string> with_args = {
        {81, " %s"},  {92, " %s"},  {93, " %s"},  {95, " %s"},  {96, " %c%s"}, {100, " %s"},
        {113, " %s"}, {118, " %s"}, {119, " %s"}, {121, " %s"}, {122, " %s"}, {127, " %s"},
        {129, " %s"}, {132, " %d"}, {134, " %d"}, {138, " %d"}, {140, " %d"}, {146, " %s"},
        {149, " %s"}, {151, " %s %d"}, {152, " %ld"}, {153, " %ld"}};
    std::string text = std::string(description) + "\n";
    for (int n = 0; n < msg_text_count; n++) {
      auto it = with_args.find(n);
      std::string t = prefix + std::to_string(n) + (it == with_args.end() ? "" : it->second) +
                      (n == 143 ? "" : "\\n");   // 143 is the question of askyesno
      if (n == 155) t = "%s (Y/N)? ";
      text += "\"" + t + "\"\n";
    }
    write_file(std::string("msg/messages.") + code, text);
  }


 public:
  using rights = session_rights;

  // Runs body in a session task logged in as call (its record loaded or
  // created); returns what the task wrote.
  static std::string as(const char* call, rights r, const std::function<void()>& body,
                        std::deque<std::string> input = {}) {
    out().clear();
    in() = std::move(input);
    run_as_task(
        [&] {
          current_tcb->window = handle();
          current_tcb->input_kind = current_tcb->output_kind = io_window;
          session_t* s = current_session;
          std::snprintf(s->call, sizeof s->call, "%s", call);
          std::snprintf(s->via, sizeof s->via, "%s", r.peer[0] ? "TCP/IP" : "DB0DIG");
          std::snprintf(s->peer, sizeof s->peer, "%s", r.peer);
          s->sysop = r.sysop;
          s->loginpw = r.loginpw;
          s->job = r.job;
          loaduser(call, session_user(s), 1);
          body();
        },
        tf_session);
    return out();
  }

  // ALTER with the line's words, as the session of call.
  static std::string alter(const char* call, const std::string& line, rights r = {}) {
    return as(call, r, [&] {
      char argument[256];
      std::snprintf(argument, sizeof argument, "%s", line.c_str());
      mbalter(nullptr, argument, call);
    });
  }

  static std::string& out() {
    static std::string s;
    return s;
  }
  static std::deque<std::string>& in() {
    static std::deque<std::string> l;
    return l;
  }

 private:
  static window_t* handle() {
    static char dummy;
    return reinterpret_cast<window_t*>(&dummy);
  }
  static const window_device* device() {
    static const window_device d{
        [](window_t*, int c) { out().push_back(static_cast<char>(c)); },
        [](window_t*, char* buffer, int max) {
          std::string l;
          if (!in().empty()) {
            l = in().front();
            in().pop_front();
          }
          l = l.substr(0, static_cast<std::size_t>(max));
          std::snprintf(buffer, static_cast<std::size_t>(max) + 1, "%s", l.c_str());
          return static_cast<int>(l.size());
        },
        [](window_t*) {},
        nullptr, nullptr, nullptr};   // no console socket
    return &d;
  }
};
