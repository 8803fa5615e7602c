// The console socket: a connection gets a session task whose window's line
// input and output travel over the socket (the terminal's echo stays on the
// sysop's side); the socket of the real program has mode 0600 and refuses
// another system user.
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <regex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <functional>
#include "console/console_fixture.h"
#include "console/hooks.h"
#include "integration/process.h"
#include "kernel/task.h"
#include "link/hooks.h"
#include "link/window_device.h"
#include "support/run_tasks.h"

namespace {

int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Reads until the text has arrived or the peer closes (at most 5 s).
std::string read_until(int fd, const std::string& want) {
  std::string got;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[256];
  while (got.find(want) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool session_started, session_done;

// Stands in for the user layer's login: echoes lines as the terminal layer
// does (the edited line, then a line end), then answers.
void echo_login(const char* call) {
  session_started = true;
  window_t* w = current_tcb->window;
  const window_device* d = link_hooks.window;
  for (const char* p = "login:"; *p; p++) d->put(w, *p);
  for (const char* p = call; *p; p++) d->put(w, *p);
  char line[81];
  for (;;) {
    int n = d->edit_line(w, line, 80);
    for (int i = 0; i < n; i++) d->put(w, line[i]);
    d->put(w, '\n');
    if (std::strcmp(line, "bye") == 0) break;
    std::string answer = "got <" + std::string(line) + ">\n";
    for (char c : answer) d->put(w, c);
  }
  session_done = true;
}

TEST_F(ConsoleTest, SocketCarriesLineInputAndOutputOfASessionWindow) {
  char dir[] = "/tmp/varnuma-sock-XXXXXX";
  std::string path = std::string(mkdtemp(dir)) + "/console.sock";
  ASSERT_TRUE(console_socket_open(path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  console_hooks.login = echo_login;
  session_done = false;
  std::string first, second, after_bye;
  std::thread client([&] {
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    first = read_until(fd, "login:");
    const char* lines = "hello world\r\nsecond  \n";   // CR LF and LF both end a line
    ASSERT_GT(send(fd, lines, std::strlen(lines), 0), 0);
    second = read_until(fd, "got <second>\n");
    ASSERT_GT(send(fd, "bye\n", 4, 0), 0);
    after_bye = read_until(fd, "never");                // the session ends: the socket closes
    close(fd);
  });
  run_as_task([&] {
    for (int i = 0; i < 200 && !session_done; i++) {
      console_socket_accept();
      t_delay(20);
    }
    t_delay(100);
  });
  client.join();
  console_hooks.login = nullptr;
  EXPECT_EQ(first, "login:");
  EXPECT_EQ(second, "got <hello world>\ngot <second>\n");   // no echo of the typed lines
  EXPECT_EQ(after_bye, "");
  EXPECT_TRUE(session_done);
  console_socket_close();
  EXPECT_NE(access(path.c_str(), F_OK), 0);                 // removed at the end
  rmdir(dir);
}

TEST_F(ConsoleTest, SocketSessionEndsWhenTheClientGoesAway) {
  char dir[] = "/tmp/varnuma-sock-XXXXXX";
  std::string path = std::string(mkdtemp(dir)) + "/console.sock";
  ASSERT_TRUE(console_socket_open(path.c_str()));
  console_hooks.login = echo_login;
  session_started = session_done = false;
  int tasks_at_end = -1;
  std::string got;
  std::thread client([&] {
    int fd = connect_to(path);
    got = read_until(fd, "login:");
    close(fd);
  });
  run_as_task([&] {
    for (int i = 0; i < 200; i++) {
      console_socket_accept();
      t_delay(20);
      tasks_at_end = 0;
      for (int id = 0; id < task_slots; id++)
        if (task_table[id] && id != current_id) tasks_at_end++;
      if (session_started && !tasks_at_end) break;
    }
  });
  client.join();
  EXPECT_EQ(got, "login:");
  EXPECT_TRUE(session_started);
  console_hooks.login = nullptr;
  EXPECT_EQ(tasks_at_end, 0);          // the session task was ended
  EXPECT_FALSE(session_done);
  console_socket_close();
  rmdir(dir);
}

// Stands in for a sysop's session that switches the Monitor on: each line
// is the port mask to watch ("0": off), answered with "watching <line>".
void watching_login(const char*) {
  window_t* w = current_tcb->window;
  const window_device* d = link_hooks.window;
  char line[81];
  for (;;) {
    int n = d->edit_line(w, line, 80);
    for (int i = 0; i < n; i++) d->put(w, line[i]);   // the echo, as the terminal layer gives it
    d->put(w, '\n');
    if (!n) continue;
    EXPECT_TRUE(d->watch(w, static_cast<uint32_t>(std::strtoul(line, nullptr, 0))));
    for (char c : "watching " + std::string(line) + "\n") d->put(w, c);
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Two sessions watch the Monitor at once, each its own ports; one reads
// nothing for a while and loses entries, which it is told about, while the
// other gets every one; an entry never waits for a reader; off ends it.
TEST_F(ConsoleTest, SocketSessionsWatchTheMonitorAndASlowOneLosesEntries) {
  char dir[] = "/tmp/varnuma-sock-XXXXXX";
  std::string path = std::string(mkdtemp(dir)) + "/console.sock";
  ASSERT_TRUE(console_socket_open(path.c_str()));
  console_hooks.login = watching_login;
  const window_device* d = link_hooks.window;
  window_t* plain = open_at({0, 0, 20, 5});
  EXPECT_FALSE(d->watch(plain, 1));   // a window without a socket
  window_destroy(plain);
  constexpr int entries = 1000;
  std::atomic<int> watching{0}, clients_done{0};
  std::atomic<bool> slow_may_read{false}, fast_off{false};
  std::string fast, slow;
  auto client = [&](const char* mask, std::string& got, bool is_slow) {
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    std::string line = std::string(mask) + "\n";
    ASSERT_GT(send(fd, line.data(), line.size(), 0), 0);
    got = read_until(fd, "watching " + std::string(mask) + "\n");
    watching++;
    for (int i = 0; is_slow && !slow_may_read && i < 3000; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got += read_until(fd, "final\n");
    if (!is_slow) {
      ASSERT_GT(send(fd, "0\n", 2, 0), 0);
      got += read_until(fd, "watching 0\n");
      fast_off = true;
      got += read_until(fd, "after off");   // nothing more comes: 5 s
    }
    close(fd);
    clients_done++;
  };
  std::thread fast_client(client, "3", std::ref(fast), false);
  std::thread slow_client(client, "1", std::ref(slow), true);
  run_as_task([&] {
    for (int i = 0; i < 250 && watching < 2; i++) {
      console_socket_accept();
      t_delay(20);
    }
    ASSERT_EQ(d->watched_ports(), 3u);
    std::string pad(250, 'x');
    for (int i = 0; i < entries; i++) {
      std::string e = "\nR0 N0AAA>N0BBB>I00,C,F0\nentry " + std::to_string(i) + " " + pad;
      d->watch_entry(0, e.data(), e.size());
      if (i % 20 == 0) t_delay(1);
    }
    std::string one = "\nR1 N0AAA>N0BBB>UI,C,F0\nport one";
    d->watch_entry(1, one.data(), one.size());
    slow_may_read = true;
    t_delay(500);
    std::string last = "\nR0 N0AAA>N0BBB>UI,C,F0\nfinal\n";
    for (int port : {0, 1}) d->watch_entry(port, last.data(), last.size());
    for (int i = 0; i < 250 && !fast_off; i++) t_delay(20);
    d->watch_entry(0, "after off", 9);
    // until the sessions have ended with their connections
    for (int i = 0; i < 500 && clients_done < 2; i++) t_delay(20);
    t_delay(100);
  });
  fast_client.join();
  slow_client.join();
  console_hooks.login = nullptr;
  console_socket_close();
  rmdir(dir);

  EXPECT_EQ(count_of(fast, "\nentry "), static_cast<std::size_t>(entries)) << "the fast reader lost some";
  EXPECT_EQ(count_of(fast, "lost>"), 0u);
  EXPECT_EQ(count_of(fast, "port one"), 1u);
  EXPECT_EQ(count_of(fast, "final\n"), 2u);   // ports 0 and 1
  EXPECT_EQ(count_of(fast, "after off"), 0u);
  EXPECT_EQ(count_of(slow, "port one"), 0u);   // port 0 only
  EXPECT_EQ(count_of(slow, "final\n"), 1u);
  // every entry arrived whole or was counted as lost
  std::size_t got = count_of(slow, "\nentry "), lost = 0;
  std::smatch m;
  for (auto it = slow.cbegin(); std::regex_search(it, slow.cend(), m, std::regex("\n<([0-9]+) frames lost>"));
       it = m.suffix().first)
    lost += std::stoul(m[1]);
  EXPECT_GT(lost, 0u) << "the slow reader lost nothing: no test";
  EXPECT_EQ(got + lost, static_cast<std::size_t>(entries));
  EXPECT_NE(slow.find("frames lost>\nR0 N0AAA>N0BBB>UI,C,F0\nfinal\n"), std::string::npos)
      << "the count comes before the next entry that fits";
}

// The real program, headless: the socket in its home directory takes the
// mailbox's own user and refuses a second system user (created for the test
// when it runs as root).
TEST(ConsoleSocket, RefusesAnotherSystemUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to create a second user";
  const char* user = "vnsocktest";
  struct user_guard {
    bool created = false;
    ~user_guard() {
      if (created && std::system("userdel vnsocktest 2>/dev/null") != 0) std::perror("userdel");
    }
  } guard;
  if (!getpwnam(user)) {
    ASSERT_EQ(std::system("useradd -M -s /usr/sbin/nologin vnsocktest 2>/dev/null"), 0);
    guard.created = true;
  }
  passwd* pw = getpwnam(user);
  ASSERT_NE(pw, nullptr);
  uid_t other = pw->pw_uid;
  gid_t other_gid = pw->pw_gid;

  mailbox_process box(false);
  chmod(box.home.c_str(), 0755);        // only the socket's own mode may refuse
  box.start({});                        // standard output is no terminal: headless
  std::string path = box.home + "/console.sock";
  struct stat st{};
  for (int i = 0; i < 100 && stat(path.c_str(), &st) != 0; i++) usleep(50000);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // the mailbox's own user is taken
  int fd = connect_to(path);
  ASSERT_GE(fd, 0);
  EXPECT_NE(read_until(fd, "\n"), "");
  close(fd);

  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(other_gid) != 0 || setuid(other) != 0) _exit(2);
    int c = connect_to(path);
    _exit(c < 0 && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second user was not refused";
  EXPECT_EQ(box.stop(SIGTERM), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(box.output().find('\x1b'), std::string::npos) << "drew on a file";
}

}  // namespace
