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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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
