// Test support for reading, listing and erase: the store home of
// StoreHome with the English texts of the default installation, boards
// and user mailboxes filled with synthetic mails and indexed, sessions of
// users with their option sets, and a small user database behind the
// store's user-record hook.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "kernel/session.h"
#include "store/change.h"
#include "store/erase.h"
#include "store/hooks.h"
#include "store/index.h"
#include "store/intake.h"
#include "store/listing.h"
#include "store/reading.h"
#include "store/rebuild.h"
#include "store/store_fixture.h"
#include "store/userview.h"
#include "util/endian.h"

// The fields of a test user's record that the store reads.
struct test_user {
  std::string mybbs;
  int mybbsok = 1;
  int readlock = 0;
  std::string reject;
  uint32_t lastlogin = 0, newmark = 0, lastquit = 0;
  int dirformat = 0;
  uint32_t options[listopt_count] = {};
};

inline uint32_t letters(const char* s) {
  uint32_t bits = 0;
  for (; *s; s++) bits |= 1u << (*s - 'A');
  return bits;
}

// The store's view of a test user.
inline void fill_view(const test_user& u, user_view* v) {
  *v = user_view{};
  std::snprintf(v->mybbs, sizeof v->mybbs, "%s", u.mybbs.c_str());
  std::snprintf(v->reject, sizeof v->reject, "%s", u.reject.c_str());
  v->lastlogin = u.lastlogin;
  v->newmark = u.newmark;
  v->lastquit = u.lastquit;
  v->mybbsok = u.mybbsok;
  for (int i = 0; i < listopt_count; i++) v->options[i] = u.options[i];
  v->readlock = u.readlock;
  v->dirformat = u.dirformat;
}

inline std::map<std::string, test_user>& test_users() {
  static std::map<std::string, test_user> users;
  return users;
}

// The record of each session's user, taken when its task starts.
inline std::map<const session_t*, test_user>& session_users() {
  static std::map<const session_t*, test_user> users;
  return users;
}

inline int test_user_fields(const char* call, user_view* v) {
  *v = user_view{};
  if (!call) {
    auto it = current_id >= 0 ? session_users().find(current_session) : session_users().end();
    if (it == session_users().end()) return 0;
    fill_view(it->second, v);
    return 1;
  }
  auto it = test_users().find(call);
  if (it == test_users().end()) return 0;
  fill_view(it->second, v);
  return 1;
}

class ReadListHome : public StoreHome {
 protected:
  void SetUp() override {
    StoreHome::SetUp();
    write_file("msg/messages.gb", read_file(VARNUMA_SOURCE_DIR "/dist/msg/messages.gb"));
    msg_dealloc(1);   // texts another test left loaded are not ours
    test_users().clear();
    session_users().clear();
    store_hooks.user_fields = test_user_fields;
    std::strcpy(m.boxcall, "DB0TST");
    m.eraselog = 0;
    m.remerase = 1;
  }
  void TearDown() override {
    store_hooks.user_fields = nullptr;
    intake_hooks = intake_hooks_t{};
    store_hooks.erase_message = nullptr;
    store_hooks.mail_transfer = nullptr;
    StoreHome::TearDown();
  }

  // A board of the tree (its directory below info).
  static void board(const char* parent, const char* name) { ASSERT_EQ(mkboard(parent, name, 1), 0); }

  // Writes the mails into the directory of board (or user mailbox) and
  // indexes it; mail i is stored at t0 + i slots.
  void fill(const std::string& dir, const std::vector<mail_spec>& mails, std::time_t start = t0) {
    std::time_t t = start;
    for (const mail_spec& spec : mails) {
      put_mail(dir, t, spec);
      t += slot;
    }
  }
  // Rebuilds the index of a board or mailbox from its mail files (in a task).
  static void reindex(const char* name) {
    int disable = m.disable;
    m.disable = 1;   // no pause after the rebuild
    reorgboard(name, 0);
    m.disable = disable;
  }

  // The option sets of the default installation.
  static test_user default_user() {
    test_user u;
    u.options[lo_idir] = letters("ADEKLMWYZ");
    u.options[lo_udir] = letters("ADKLMTWYZ");
    u.options[lo_ilist] = letters("ABDJQTWXY");
    u.options[lo_ulist] = letters("ABDJQTWXY");
    u.options[lo_iread] = letters("ABDEILMPRTUWYZ");
    u.options[lo_uread] = letters("ABDEILMPRTUWYZ");
    return u;
  }

  // Runs body as a task for the user call (typing, send mode 0); the user's
  // record comes from test_users() (default option sets when missing).
  static void as_user(const char* call, const std::function<void()>& body, int sysop = 0) {
    run_as_task(
        [&] {
          session_t* s = current_session;
          std::strcpy(s->call, call);
          std::strcpy(s->via, "TCP/IP");
          s->sendmode = 0;
          s->sysop = sysop;
          s->loginpw = 1;
          s->job = job_cmd;
          auto it = test_users().find(call);
          session_users()[s] = it == test_users().end() ? default_user() : it->second;
          body();
          session_users().erase(s);
        },
        tf_session);
  }

  // What a command prints: the command runs with fresh option letters.
  static std::string run(const std::function<int(char*)>& command, const std::string& arguments) {
    session_t* s = current_session;
    s->addopt = s->remopt = 0;
    s->stop = 0;
    char line[200];
    std::snprintf(line, sizeof line, "%s", arguments.c_str());
    return output_of([&] { command(line); });
  }
  static std::string read(const std::string& a) { return run([](char* l) { return mbread(l, 0); }, a); }
  static std::string kopf(const std::string& a) { return run([](char* l) { return mbread(l, 1); }, a); }
  static std::string dir(const std::string& a) { return run(mbdir, a); }
  static std::string list(const std::string& a) { return run(mblist, a); }
  static std::string change(int op, const std::string& a) {
    return run([op](char* l) { return mbchange(l, op, 1); }, a);
  }

  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  // The index record of mail number n of a directory.
  static std::string record(const std::string& dir, int n) {
    std::string index = read_file(dir + "/list.vrn");
    if (index.size() < static_cast<std::size_t>(n) * 128) return "";
    return index.substr(static_cast<std::size_t>(n - 1) * 128, 128);
  }
  // Line k (from 1) of mail number n's file.
  static std::string mail_line(const std::string& dir, int n, int k) {
    std::string r = record(dir, n);
    std::string name = r.substr(0, 7);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> lines = lines_of(read_file(dir + "/" + name));
    return k <= static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(k - 1)] : "";
  }
};
