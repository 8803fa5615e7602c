// The mailbox program: the command line, the wiring of the subsystems' hooks
// (wiring.cpp) and its check, the start-up order; then the main loop of the
// task kernel.
//
// Start-up: banner and switches; signal handlers; memory and file tables;
// home directory; the main loop starts "Desktop", which creates the working
// directories and starts "Monitor", "Console" and "Sysop".
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "console/console.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/service.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link.h"
#include "user/login.h"
#include "web/web.h"
#include "wiring.h"

namespace {

const char* usage_text =
    " /C  use only 25 display lines (no VGA screen)\n"
    " /M  use monochrome color set (for LCD display)\n"
    " /N  do not write into video memory\n"
    " /F  shows maximum of accessible file handles\n"
    "Note: for packet-radio links an AGW server (such as Dire Wolf) or the TCP\n"
    "      way in must be configured in link.vrn.\n";

// Switch F: how many files the process can create and hold open.
int count_file_handles() {
  int n = 0;
  FILE* files[100];
  char name[32];
  // All files stay open until the loop ends, so that the first fopen to fail marks the limit; n
  // then holds the number opened. At 100 the array is full, so the count never goes higher.
  while (n < 100) {
    std::snprintf(name, sizeof name, "$$%d.$$$", n);
    files[n] = std::fopen(name, "wb");
    if (!files[n]) break;
    n++;
  }
  std::printf("FILES=%d\n", n);
  // Removes just the names created above: with n = 3 these are $$0.$$$ to $$2.$$$.
  for (int i = 0; i < n; i++) {
    std::fclose(files[i]);
    std::snprintf(name, sizeof name, "$$%d.$$$", i);
    std::remove(name);
  }
  return n;
}

// Arguments from the last to the first; only the second character counts.
// Returns -1 to go on, or the exit code.
int evaluate_switches(int argc, char** argv) {
  for (int i = argc - 1; i >= 1; i--) {
    // The first character is not checked, so /c, -c and /C all give 'C'. An empty argument has no
    // second character; it gives 0 and ends in the usage text.
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[i][0] ? argv[i][1] : 0)));
    switch (c) {
      case 'C': display_25_lines = true; break;
      case 'M': display_mono = true; break;
      case 'N': display_off = true; break;
      // Ends the scan at once, so arguments to the left of this one are not looked at.
      case 'F': count_file_handles(); return 0;
      default:
        std::printf("\n%s [/C] [/M] [/F]\n%s", argv[0], usage_text);
        return 0;
    }
  }
  return -1;
}

// A non-empty VARNUMA_HOME wins; otherwise the directory of the running executable is taken. The
// result ends in a slash, so file names can be appended directly: /opt/box/prog gives /opt/box/.
std::string find_home(const char* argv0) {
  const char* env = std::getenv("VARNUMA_HOME");
  std::string path;
  if (env && *env) {
    path = env;
  } else {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink does not terminate its result, so the string is built from the returned length. On
    // failure argv[0] takes its place.
    path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string(argv0);
    std::size_t slash = path.rfind('/');
    // A bare program name without a slash means the current directory, returned as "./".
    path = slash == std::string::npos ? "." : path.substr(0, slash);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/";
}

// A home without init.vrn (a new service's empty state directory) is filled
// from the default installation named by VARNUMA_DIST; files already there
// stay.
void fill_home_from_dist() {
  const char* dist = std::getenv("VARNUMA_DIST");
  std::error_code ec;
  if (!dist || !*dist || std::filesystem::exists("init.vrn", ec)) return;
  std::filesystem::copy(dist, ".",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::skip_existing,
                        ec);
  std::printf("%s the home directory from %s%s%s\n", ec ? "cannot fill" : "filled", dist,
              ec ? ": " : "", ec ? ec.message().c_str() : "");
}

// Only sets a flag, because very little may be done safely inside a signal handler.
void on_signal(int) { signal_shutdown = 1; }

void desktop_task(char*) {
  // The paths are relative and rely on main having changed into the home directory. "fwd" must
  // come before "fwd/fbb", as mkdir creates no parents; a directory that already exists just makes
  // the call fail, which is ignored.
  for (const char* d : {"log", "trace", "temp", "fwd", "fwd/fbb"}) mkdir(d, 0755);
  t_start(tf_window, 0, monitor_task, "Monitor");
  t_start(tf_window, 0, console_task, "Console");
  t_start(tf_session | tf_window | tf_front, 0, sysoptask, "Sysop");
  measure_cpu_index();
  desktop_start();
  // Desktop stays alive as the periodic worker until stop_flag is set.
  while (!stop_flag) {
    t_delay(146);
    desktop_pass();
    health_check();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("Varnuma Packet-Radio Mailbox V1.03  \n");
  std::fflush(stdout);
  saved_argv = argv;
  service_init();
  int rc = evaluate_switches(argc, argv);
  if (rc >= 0) return rc;
  if (!isatty(1)) display_off = true;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  wire_all();
  std::vector<std::string> faults = wiring_faults();
  for (const std::string& f : faults) std::printf("wiring: %s\n", f.c_str());
  if (!faults.empty()) return 1;
  clear_block_table();
  console_init();
  home_directory = find_home(argv[0]);
  if (chdir(home_directory.c_str()) != 0) {
    std::printf("cannot change into the home directory %s\n", home_directory.c_str());
    return 1;
  }
  startup_note("Home directory: %s", home_directory.c_str());
  fill_home_from_dist();
  clear_file_tables();
  link_init();
  web_start();
  m.tracelevel = 0;   // everything is traced until init.vrn is read
  t_start(tf_window, 0, desktop_task, "Desktop");
  return main_loop();
}
