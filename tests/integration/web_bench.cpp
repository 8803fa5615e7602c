// Benchmark of the web interface on the real binary: a board of 10,000 mails;
// 200 concurrent HTTP clients list its pages for 10 seconds while 10 TCP
// sessions run a listing command in a loop. Prints the HTTP requests per
// second and their median and 99th percentile, and the TCP sessions' median
// and 99th percentile from command to prompt, with the web load and without
// it in the same run.
#include <signal.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "integration/line_client.h"
#include "integration/process.h"
#include "store/mail_maker.h"

namespace {

// main fills the board on disk, starts the mailbox, creates the users and logs in once over HTTP;
// the web clients share that one session cookie. tcp_load then runs twice, first alone and then
// beside the web clients, so both TCP figures come from the same process and board. The shared
// stop flag ends each phase: a timer thread sets it while tcp_load blocks main, and it is reset
// between the two.
constexpr int mails = 10000, http_clients = 200, tcp_sessions = 10, seconds = 10;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns "" when before is missing. When after is missing the length becomes huge and substr
// clips it, giving the rest of the text. With "vn_session=" and ";", "vn_session=abc; Path=/"
// gives "abc".
std::string between(const std::string& text, const std::string& before, const std::string& after) {
  std::size_t at = text.find(before);
  if (at == std::string::npos) return "";
  at += before.size();
  return text.substr(at, text.find(after, at) - at);
}

// Opens a new connection for each request and takes whatever arrived until the server closed it,
// headers included; a failed connect gives "".
std::string http(int port, const std::string& method, const std::string& target, const std::string& cookie,
                 const std::string& form = "") {
  line_client c;
  if (!c.open_tcp(port)) return "";
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: x\r\nCookie: vn_session=" + cookie + "\r\n";
  if (method == "POST") r += "Content-Length: " + std::to_string(form.size()) + "\r\n";
  c.send_raw(r + "\r\n" + form);
  c.wait_closed(30000);
  return c.got;
}

// Takes a copy because it sorts. The index is rounded down: of 200 values, p = 0.99 gives 0.99 *
// 199 = 197.01, so element 197.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// TCP sessions listing the board until stop; their command-to-prompt times.
std::vector<double> tcp_load(int port, std::atomic<bool>& stop) {
  // Blocks until its threads end, so another thread must set stop. A session whose login or
  // command fails leaves early and adds no more times.
  std::vector<double> times;
  std::mutex lock;
  std::vector<std::thread> threads;
  for (int i = 0; i < tcp_sessions; i++)
    threads.emplace_back([&, i] {
      line_client c;
      std::string call = std::string("G") + static_cast<char>('1' + i) + "TCP";
      if (!c.open_tcp(port) || !c.expect("login: ") || !c.command(call, "password: ") || !c.command("bench1")) return;
      while (!stop) {
        double t = now_ms();
        if (!c.command("DIR ALL 1-20")) return;
        std::lock_guard<std::mutex> g(lock);
        times.push_back(now_ms() - t);
      }
      c.command("QUIT", "");
    });
  for (auto& t : threads) t.join();
  return times;
}

}  // namespace

int main() {
  mailbox_process box;
  int tcp = free_tcp_port(), web = free_ports(1).at(0);
  std::ofstream(box.home + "/link.vrn") << "[tcp]\nlisten = 127.0.0.1 " << tcp << " raw\n[web]\nlisten = 127.0.0.1 "
                                        << web << "\n";
  std::filesystem::create_directories(box.home + "/info/all");
  // Mails 4 s apart span 39996 s, about 11 hours, so starting three days back keeps every date in
  // the past.
  std::time_t t0 = std::time(nullptr) - 3 * 86400;
  for (int i = 0; i < mails; i++) {
    mail_spec s;
    s.to = "ALL";
    s.subject = "Bulletin number " + std::to_string(i);
    std::ofstream(box.home + "/info/all/" + lower_name(t0 + i * 4)) << mail_text(s);
  }
  box.start();
  line_client console;
  if (!console.open_sysop_console(box.home)) return 1;
  console.command("SETUSER G1WEB TTYPW bench1");
  for (int i = 0; i < tcp_sessions; i++)
    console.command(std::string("SETUSER G") + static_cast<char>('1' + i) + "TCP TTYPW bench1");

  std::string page = http(web, "GET", "/", "");
  // The login form needs both the cookie and the csrf value of this first page; the answer to the
  // login then brings the cookie used from here on.
  std::string pre = between(page, "vn_session=", ";"), csrf = between(page, "name=\"csrf\" value=\"", "\"");
  std::string done = http(web, "POST", "/login", pre, "csrf=" + csrf + "&call=G1WEB&password=bench1");
  std::string cookie = between(done, "vn_session=", ";");
  if (cookie.empty()) return 1;
  http(web, "GET", "/board?b=ALL", cookie);   // the index is built once

  std::atomic<bool> stop{false};
  std::thread quiet([&] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
  });
  std::vector<double> alone = tcp_load(tcp, stop);
  quiet.join();

  // Must come before the clients start, or their loops would end at once.
  stop = false;
  std::vector<double> web_times;
  std::mutex lock;
  std::vector<std::thread> clients;
  double start = now_ms();
  for (int i = 0; i < http_clients; i++)
    clients.emplace_back([&, i] {
      for (int n = 0; !stop; n++) {
        double t = now_ms();
        // Clients start on different pages and wrap after 500: client 199 asks for page 200 first,
        // page 500 at n = 300 and page 1 at n = 301.
        std::string answer = http(web, "GET", "/board?b=ALL&p=" + std::to_string(1 + (i + n) % 500), cookie);
        // compare gives 0 on a match, so failed requests are left out of both the count and the
        // times.
        if (answer.compare(0, 12, "HTTP/1.1 200")) continue;
        std::lock_guard<std::mutex> g(lock);
        web_times.push_back(now_ms() - t);
      }
    });
  std::thread loaded_timer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
  });
  std::vector<double> loaded = tcp_load(tcp, stop);
  loaded_timer.join();
  // After the joins web_times can be read without the lock, and elapsed also covers requests still
  // running when stop was set.
  for (auto& c : clients) c.join();
  double elapsed = (now_ms() - start) / 1000;

  std::printf("web: %d clients, board of %d mails: %zu pages in %.1f s = %.0f/s, median %.1f ms, p99 %.1f ms\n",
              http_clients, mails, web_times.size(), elapsed, static_cast<double>(web_times.size()) / elapsed,
              percentile(web_times, 0.5), percentile(web_times, 0.99));
  std::printf("tcp: %d sessions DIR ALL 1-20 without web load: %zu commands, median %.1f ms, p99 %.1f ms\n",
              tcp_sessions, alone.size(), percentile(alone, 0.5), percentile(alone, 0.99));
  std::printf("tcp: the same during the web load:           %zu commands, median %.1f ms, p99 %.1f ms\n",
              loaded.size(), percentile(loaded, 0.5), percentile(loaded, 0.99));
  box.stop(SIGTERM);
  return 0;
}
