// Running the real varnuma binary for integration tests.
#include "integration/process.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output is truncated on each start, so a second run under the same path replaces the first run's
// text.
pid_t spawn(const std::vector<std::string>& args, const std::string& home,
            const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VARNUMA_HOME", home.c_str(), 1);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both descriptors share one file offset, so output and errors follow each other instead of
    // overwriting.
    dup2(fd, 1);
    dup2(fd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::vector<char*> argv{const_cast<char*>(VARNUMA_BINARY)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VARNUMA_BINARY, argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  return pid;
}

// Blocks until the child ends; a child killed by a signal gives -1, not an exit code.
int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

mailbox_process::mailbox_process(bool from_dist) {
  char dir[] = "/tmp/varnuma-test-XXXXXX";
  home = mkdtemp(dir);
  output_path = home + "/.output";
  if (from_dist) {
    std::string cmd = "cp -r " VARNUMA_SOURCE_DIR "/dist/. " + home + "/";
    if (std::system(cmd.c_str()) != 0) home += "";
  }
}

mailbox_process::~mailbox_process() {
  if (pid > 0) stop(9);
  if (std::getenv("VARNUMA_KEEP")) return;   // the home stays for a look after the test
  std::string cmd = "rm -rf " + home;
  if (std::system(cmd.c_str()) != 0) home += "";
}

void mailbox_process::start(const std::vector<std::string>& args) {
  pid = spawn(args, home, output_path);
}

// Clearing pid after the reap keeps the destructor from signalling a process id that may since
// belong to another process.
int mailbox_process::stop(int signal_number) {
  if (pid <= 0) return -1;
  kill(pid, signal_number);
  int rc = wait_exit(pid);
  pid = -1;
  return rc;
}

// Polls every 50 ms; on a timeout pid stays set, so stop or the destructor can still end the
// program.
int mailbox_process::wait_end(int ms) {
  for (int waited = 0; pid > 0 && waited < ms; waited += 50) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(50000);
  }
  return -1;
}

std::string mailbox_process::output() const { return read_all(output_path); }
std::string mailbox_process::file(const std::string& relative) const {
  return read_all(home + "/" + relative);
}

void mailbox_process::set_init(const std::string& lines) const {
  // The added newline lets a key on the first line match as "\nkey " too; substr(1) drops it again
  // on writing.
  std::string init = "\n" + file("init.vrn");
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    std::string key = "\n" + lines.substr(at, lines.find(' ', at) - at) + " ";
    // With init "\na 1\nb 2\n" and key "\na ", old is 0 and erase(1, 4) leaves "\nb 2\n"; the kept
    // newline lets the search from old find a duplicate on the next line.
    for (std::size_t old = init.find(key); old != std::string::npos; old = init.find(key, old))
      init.erase(old + 1, init.find('\n', old + 1) - old);
    at = end + 1;
  }
  std::ofstream(home + "/init.vrn") << init.substr(1) << lines;
}

int run_binary(const std::vector<std::string>& args, std::string& output,
               const std::string& home) {
  char path[] = "/tmp/varnuma-out-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  // The program must have ended before the file is read, or the output could be incomplete.
  int rc = wait_exit(spawn(args, home, path));
  output = read_all(path);
  unlink(path);
  return rc;
}

bool user_record(const mailbox_process& box, const char* call, user_t& out) {
  std::string data = box.file("users.vrn");
  // A partial record at the end is ignored; without a match, out holds the last record read.
  for (std::size_t at = 0; at + sizeof(user_t) <= data.size(); at += sizeof(user_t)) {
    std::memcpy(&out, data.data() + at, sizeof out);
    if (!std::strncmp(out.call, call, sizeof out.call)) return true;
  }
  return false;
}
