// Link figures: the cost of a byte-wise putch/getch pair on a link channel
// (goal: the link layer adds less than 5 us), bytes per second through a
// loopback pair and through a TCP connection on 127.0.0.1, and the time from
// a line sent by a TCP peer to readline (goal: within 1 ms).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/hooks.h"
#include "link/link.h"
#include "link/loopback.h"
#include "link/tcp.h"
#include "link/terminal.h"
#include "support/run_tasks.h"
#include "wiring.h"

namespace {

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Shared by the two loopback measurements; main registers it and tcp_figures takes it out again,
// so tcp_figures has to run last.
loopback_driver lb;
constexpr long pair_bytes = 20000000;
constexpr long stream_bytes = 50000000;

void putch_getch_pair() {
  // makeconn succeeds only for a call the loopback backend can reach, so the entry has to be there
  // before the task starts.
  lb.reachable.insert("DB0XYZ");
  lb.window = 1u << 30;
  double put_ns = 0, get_ns = 0;
  run_as_task(
      [&] {
        init_tnc();
        makeconn("DB0TST", "DB0XYZ");
        link_attach();
        int conn = lb.outgoing("DB0XYZ");
        auto start = clock_type::now();
        for (long i = 0; i < pair_bytes; i++) {
          putch('a' + static_cast<int>(i & 15));
          // True at i = 0, 1048576, 2097152 and so on, 20 times in 20,000,000 bytes. The far end
          // is emptied there so that sent data does not pile up; this work lies inside the timed
          // span of putch.
          if ((i & 0xFFFFF) == 0) {
            lb.remote_take(conn);
            lb.remote_frames(conn);
          }
        }
        // Seconds to nanoseconds per byte: 2 s for the loop would give 2e9 / 20,000,000 = 100 ns.
        put_ns = since(start) * 1e9 / pair_bytes;
        std::string chunk(1 << 20, 'b');
        double total = 0;
        for (long done = 0; done < pair_bytes; done += static_cast<long>(chunk.size())) {
          lb.remote_send(conn, chunk);
          // The clock starts after remote_send, so only the getch calls are timed. They take
          // exactly the bytes of one chunk, which leaves the channel empty for the next round.
          auto t = clock_type::now();
          for (std::size_t i = 0; i < chunk.size(); i++) getch();
          total += since(t);
        }
        get_ns = total * 1e9 / pair_bytes;
        link_disconnect(0);
      },
      tf_session);
  std::printf("link channel (loopback): putch %.1f ns, getch %.1f ns, pair %.1f ns per byte\n",
              put_ns, get_ns, put_ns + get_ns);
}

// Two channels of this mailbox joined by the loopback backend: the sender
// writes with putch, the user task that logind starts reads with getch.
long received_bytes;
double stream_seconds;
// Runs as the user task on the receiving channel. The clock starts with the task, so the wait for
// the first byte is part of the figure.
void reader(char*) {
  auto start = clock_type::now();
  while (received_bytes < stream_bytes) {
    getch();
    received_bytes++;
  }
  stream_seconds = since(start);
  for (;;) t_delay(1000);   // the sender ends the link
}

// The hook has to be set before logind runs, as logind starts that task for the incoming call.
// DB0TST-8 is the mailbox's own call set in main, so makeconn comes back to this same mailbox on a
// second channel.
void loopback_stream() {
  link_hooks.user_task = reader;
  lb.window = 65536;
  lb.frame_max = 256;
  run_as_task(
      [] {
        t_start(0, 0, logind, "logind");
        t_delay(100);
        makeconn("DB0TST", "DB0TST-8");
        link_attach();
        for (long i = 0; i < stream_bytes; i++) putch('x');
        // Sends what is left in the output buffer: 50,000,000 bytes in frames of 256 leave 128
        // over. The loop below waits until reader has counted these too.
        putflush();
        while (received_bytes < stream_bytes) t_delay(10);
        link_disconnect(0);
        request_shutdown("bench");
      },
      tf_session);
  std::printf("loopback pair: %.1f MB/s (%ld bytes putch -> getch)\n",
              static_cast<double>(stream_bytes) / stream_seconds / 1e6, received_bytes);
}

// ---- TCP ------------------------------------------------------------------

int quick_login(char* call) {
  // The call buffer must hold call_size bytes; the result 1 lets the caller in without any
  // dialogue, so login adds no round trips.
  std::snprintf(call, call_size, "DL1BEN");
  return 1;
}

constexpr long tcp_bytes = 100000000;
constexpr int pings = 2000;
std::vector<double> latencies_us;
std::atomic<long long> ping_sent_ns;   // written by the client thread

// One steady clock for the client thread and tcp_user, so that the difference of two readings is a
// time span.
long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch())
      .count();
}

// Serves one connection, and its first line picks the measurement: "stream" moves tcp_bytes in and
// then the same number out, anything else answers timed lines. The counts must match those in the
// client thread, or one side waits for bytes that do not come.
void tcp_user(char*) {
  char line[81];
  readline(line, 80, 1);
  if (!std::strcmp(line, "stream")) {
    for (long i = 0; i < tcp_bytes; i++) getch();
    for (long i = 0; i < tcp_bytes; i++) putbyte('y');
    putflush();
  } else {
    putf("ready\n");   // the connection is set up: the timed lines follow
    for (int i = 0; i < pings; i++) {
      readline(line, 80, 1);
      // Taken before the answer is written, so only the way in is measured. The client sends its
      // next line after the pong, so ping_sent_ns still belongs to this line.
      latencies_us.push_back(static_cast<double>(now_ns() - ping_sent_ns) / 1000.0);
      putf("pong\n");
    }
  }
  // Waits for the client's "bye"; returning earlier would end the task, and with it the link,
  // while the client may still be reading.
  readline(line, 80, 1);
}

int client_socket(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int one = 1;
  // Without this, Nagle's algorithm could hold back a short line until earlier data is
  // acknowledged, and the latency would show that wait.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Collects all text of this call, because recv may split the marker over two reads. Returns false
// when the peer closes or recv fails.
bool read_until(int fd, const char* what) {
  std::string got;
  char buffer[256];
  while (got.find(what) == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void tcp_figures() {
  driver_unregister(&lb);
  tcp_config cfg;
  // Port 0 lets the system choose a free port; bound_port(0) below reads the chosen one for the
  // client.
  cfg.listens.push_back(tcp_listen_config{"127.0.0.1", 0, false});
  auto backend = tcp_create(cfg);
  tcp_driver& tcp = *backend;
  driver_register(&tcp);
  link_hooks.tcp_login = quick_login;
  link_hooks.user_task = tcp_user;
  int port = tcp.bound_port(0);
  double up = 0, down = 0;
  // A thread of its own, since its blocking socket calls would otherwise hold up the mailbox's
  // tasks.
  std::thread client([&] {
    int fd = client_socket(port);
    if (fd < 0) return;
    const char* start_line = "stream\r";
    send(fd, start_line, std::strlen(start_line), 0);
    std::vector<char> block(1 << 16, 'x');
    auto t = clock_type::now();
    for (long sent = 0; sent < tcp_bytes;) {
      ssize_t n = send(fd, block.data(), std::min<long>(tcp_bytes - sent, 1 << 16), 0);
      if (n <= 0) break;
      sent += n;
    }
    long got = 0;
    auto t2 = clock_type::now();
    while (got < tcp_bytes) {
      ssize_t n = recv(fd, block.data(), block.size(), 0);
      if (n <= 0) break;
      // The first answer byte marks the turn: tcp_user writes only after its last getch, so "up"
      // covers the whole reading by the mailbox, and "down" starts here.
      if (got == 0) t2 = clock_type::now();
      got += n;
    }
    down = since(t2);
    up = std::chrono::duration<double>(t2 - t).count();
    send(fd, "bye\r", 4, 0);
    close(fd);

    // A second connection, as tcp_user handles one kind of measurement for each link.
    fd = client_socket(port);
    send(fd, "ping\r", 5, 0);
    read_until(fd, "ready\r");
    for (int i = 0; i < pings; i++) {
      ping_sent_ns = now_ns();
      send(fd, "ping\r", 5, 0);
      if (!read_until(fd, "pong\r")) break;
    }
    send(fd, "bye\r", 4, 0);
    close(fd);
    request_shutdown("bench");
  });
  run_as_task([] {
    t_start(0, 0, logind, "logind");
    while (!shutdown_request) t_delay(100);
  });
  // up and down are written by the client thread, so they may be read only after the join.
  client.join();
  std::printf("TCP on 127.0.0.1: peer -> getch %.1f MB/s, putbyte -> peer %.1f MB/s (%ld bytes each)\n",
              static_cast<double>(tcp_bytes) / up / 1e6, static_cast<double>(tcp_bytes) / down / 1e6,
              tcp_bytes);
  // The sorted list is indexed directly: with 2000 values the median is entry 1000 and the 99%
  // figure entry 1980.
  if (!latencies_us.empty()) {
    std::sort(latencies_us.begin(), latencies_us.end());
    double sum = 0;
    for (double v : latencies_us) sum += v;
    std::printf("TCP line to readline: mean %.1f us, median %.1f us, 99%% %.1f us, max %.1f us (%zu lines)\n",
                sum / static_cast<double>(latencies_us.size()), latencies_us[latencies_us.size() / 2],
                latencies_us[latencies_us.size() * 99 / 100], latencies_us.back(),
                latencies_us.size());
  }
  // The registration holds a pointer to the backend, which is destroyed when this function
  // returns.
  driver_unregister(&tcp);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char dir[] = "/tmp/vn_link_bench_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  mkdir("trace", 0755);
  m.tracelevel = 2;
  wire_kernel_link();
  std::snprintf(m.mycall[0], sizeof m.mycall[0], "DB0TST-8");
  m.mycall_count = 1;
  driver_register(&lb);
  putch_getch_pair();
  loopback_stream();
  tcp_figures();
  if (chdir("/tmp") == 0) std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}
