// Routing and queue figures: one mail routed against 23 partners and 249
// destinations; 10 R: lines learned into an address database of 50,000
// records; compaction of a queue of 10,000 entries; DIR OUTSTANDING over 23
// partners with 1,000 entries each.
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "forward/queues.h"
#include "forward/routing.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/mail_maker.h"
#include "support/run_tasks.h"

namespace {

// A steady clock does not jump when the system time is set, so the differences stay valid.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Callsigns are distinct for i below 260, as long as i / 10 still gives a letter: 0 becomes DB0PAA
// and 22 becomes DB2PCW.
std::string call_of(int i) {
  char c[8];
  std::snprintf(c, sizeof c, "DB%dP%c%c", i % 10, 'A' + i / 10, 'A' + i % 26);
  return c;
}

// The hierarchical address of mailbox i of the benchmark database.
void box_line(char* line, std::size_t size, const char* time, int i) {
  // One digit and three letters give 175,760 different callsigns, enough for 50,000 records
  // without a repeat. Box 4999 becomes DB9FTA.#R52: 4999 % 10 = 9, 499 % 26 = 5 is F, 19 is T, 0
  // is A, and 4999 % 97 = 52.
  std::snprintf(line, size, "R:%sz @:DB%d%c%c%c.#R%d.DEU.EU [Box %d] FBB7.00", time, i % 10,
                'A' + (i / 10) % 26, 'A' + (i / 260) % 26, 'A' + (i / 6760) % 26, i % 97, i);
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next step reads it.
void write_text(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

}  // namespace

int main() {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/varnuma-routebench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The names used from here on are relative, so the run must not go on in another directory.
  if (chdir(dir.c_str()) != 0) return 1;
  for (const char* d : {"trace", "temp", "fwd", "info", "user"}) mkdir(d, 0755);
  std::strcpy(m.infopath, "info");
  std::strcpy(m.userpath, "user");
  std::strcpy(m.boxcall, "DB0TST");
  std::strcpy(m.boxaddress, "DB0TST.#BAY.DEU.EU");
  m.hadrstore = 2;
  // 23 partners, 249 destinations (each partner's own call and ten more)
  std::string fwd;
  int dests = 0;
  for (int p = 0; p < 23; p++) {
    fwd += call_of(p) + " - " + call_of(p) + "-8\n    ";
    dests++;
    // The cap bites at the last partner: 22 partners with 11 destinations make 242, the own call
    // makes 243, and six more reach 249. The last destination is therefore .#R22X5.EU, the one the
    // second routing loop asks for.
    for (int d = 0; d < 10 && dests < 249; d++, dests++) fwd += " .#R" + std::to_string(p) + "X" + std::to_string(d) + ".EU";
    fwd += "\n";
  }
  write_text("fwd.vrn", fwd);
  write_text("bulletin.vrn", "sat 30 5\n");
  run_as_task(
      [] {
        session_t* s = current_session;
        std::strcpy(s->call, "DL1ABC");
        initfwdlist();
        readtree("info");
        std::printf("forward table: %d partners, %d destinations\n", fwdpartner_count, fwddest.count);
        // routing: an address that matches nothing takes both passes
        constexpr int routes = 2000;
        auto t = std::chrono::steady_clock::now();
        int routed = 0;
        for (int i = 0; i < routes; i++) {
          // weiterleiten changes the mail header, so each round starts from an empty one.
          s->mail = mailheader_t{};
          std::strcpy(s->mail.at, "OE1XYZ.#W.AUT.EU");
          routed += weiterleiten(0, "DL1XYZ") == 1;
        }
        std::printf("weiterleiten, no match (both passes): %.1f us per mail\n", seconds_since(t) / routes * 1e6);
        t = std::chrono::steady_clock::now();
        for (int i = 0; i < routes; i++) {
          s->mail = mailheader_t{};
          std::strcpy(s->mail.at, "DL0XYZ.#R22X5.EU");
          // routed is not reset after the first loop, so the printed figure covers both.
          routed += weiterleiten(0, "DL1XYZ") == 1;
        }
        std::printf("weiterleiten, matched at the last destination: %.1f us per mail (%d routed)\n",
                    seconds_since(t) / routes * 1e6, routed);

        // the address database: 50,000 records, then 10 R: lines learned
        hadr_load();
        constexpr int records = 50000;
        char line[128];
        t = std::chrono::steady_clock::now();
        std::strcpy(s->mail.fwdfrom, call_of(0).c_str());
        for (int i = 0; i < records; i++) {
          box_line(line, sizeof line, "240514/1000", i);
          update_hadr(line, 1, 0);
        }
        std::printf("address database filled: %lu records in %.2f s\n", hadrcount(), seconds_since(t));
        constexpr int rounds = 100;
        t = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; r++)
          for (int i = 0; i < 10; i++) {
            // The highest index is 9 * 4999 + 99 = 45,090, below 50,000, so each line meets a box
            // already stored, with a time one hour later. This measures updates, not new records.
            box_line(line, sizeof line, "240514/1100", i * 4999 + r);
            update_hadr(line, i, i == 9);
          }
        std::printf("update_hadr, 10 R: lines of one mail: %.1f us\n", seconds_since(t) / rounds * 1e6);

        // a queue of 10,000 entries (one deleted) compacted
        lookupboard("SAT", 1);
        std::string names[1000];
        for (int i = 0; i < 1000; i++) {
          mail_spec spec;
          spec.bid = "B" + std::to_string(i);
          names[i] = put_mail(s->boarddir, t0 + i * slot, spec);
          for (char& c : names[i]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // The leading blank marks this entry as deleted, which gives the compaction a line to
        // drop.
        std::string queue = " SAT/" + names[0] + " 100\n";
        // The 1000 mails are named ten times over, so 10,000 lines need only 1000 files.
        for (int i = 0; i < 10000; i++) queue += "SAT/" + names[i % 1000] + " 100\n";
        write_text("fwd/i_big.vrn", queue);
        t = std::chrono::steady_clock::now();
        killforwarded("fwd/i_big.vrn");
        std::printf("killforwarded of 10,000 entries: %.2f ms\n", seconds_since(t) * 1e3);

        // DIR OUTSTANDING: 23 partners with 1,000 entries each
        std::string each;
        for (int i = 0; i < 1000; i++) each += "SAT/" + names[i] + " 100\n";
        for (int p = 0; p < 23; p++) {
          std::string name = "fwd/i_" + call_of(p) + ".vrn";
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          write_text(name, each);
        }
        s->range.first = 1;
        s->range.last = 65535;
        s->sendmode = 0;
        // The listing goes to a file, which keeps the terminal out of the measurement and lets the
        // lines be counted afterwards.
        redirect_output("temp/outstanding.txt", "sw");
        t = std::chrono::steady_clock::now();
        outstanding("");
        double took = seconds_since(t);
        // The time is taken before this point. The file is closed before it is read back, and the
        // session gets its former output again.
        s_fclose(s->outfile);
        s->outfile = nullptr;
        current_tcb->output_kind = s->savedout;
        std::ifstream in("temp/outstanding.txt");
        long lines = 0;
        for (std::string l; std::getline(in, l);) lines++;
        std::printf("DIR OUTSTANDING, 23 x 1,000 entries: %.2f s (%ld lines)\n", took, lines);
      },
      tf_session);
  // Leaves the directory before it is removed; a failed removal shows in the exit code.
  if (chdir("/") != 0) return 1;
  return std::system(("rm -rf " + dir).c_str()) == 0 ? 0 : 1;
}
