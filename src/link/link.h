// The link layer: the channel table of 73 entries, the link daemon logind,
// outgoing connections (makeconn with incssid), attach, disconnect, discard
// input, own call, UI frames, the status line, flush all, the byte-wise
// channel input and output under the terminal layer, the Monitor task and
// TNC TRACE. The backends below implement link_driver (link/driver.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "kernel/task.h"
#include "link/driver.h"

constexpr int channel_table_size = 73;
constexpr int link_channel_count = 71;   // init_tnc's result: channels 1 to 70
constexpr int last_channel = 70;
constexpr int first_outgoing_channel = 2;   // channel 1 only carries incoming links

// channel states
constexpr int cs_free = 0, cs_connecting = 2, cs_outgoing = 3, cs_user = 4, cs_disconnecting = 5;

struct channel_t {
  link_driver* driver = nullptr;   // backend of the connection, null when free
  int conn = 0;                    // the backend's connection handle
  int state = cs_free;             // cs_*
  int credit = 0;                  // bytes that may be handed over before asking again
  int pending = 0;                 // bytes were sent since the last frame was closed
  std::vector<uint8_t> block;      // current received block
  std::size_t read_index = 0;      // position in it
  int lookahead = -1;              // byte taken by the input test, -1 none
  bool after_cr = false;           // the last byte read was CR
  bool line_cr = false;            // a line read ended at the last CR
  bool peer_crlf = false;          // the peer's last line end was CR LF: an LF right
                                   // after a line's CR belongs to it, also for byte reads
  int waiter = -1;                 // task waiting on this channel (or connecting it), -1 none
};
extern channel_t channels[channel_table_size];

// Finds the backends: 0 without any (no links), else 71. Clears the table,
// logs each backend's name and version and registers the mycall callsigns.
int init_tnc();
// True when at least one backend is configured and reachable.
bool link_present();

// The link daemon (task "logind", flags 0): accepts connections and starts a
// user task for each; at the shutdown request it stops the mailbox.
void logind(char* parameter);
// The host's available memory in bytes (link_hooks.free_memory).
long host_free_memory();

// Chooses a free SSID for source towards destination (source is changed in
// place, size bytes); 0 after 16 tries.
int incssid(char* source, std::size_t size, const char* destination);
// Outgoing connection for the current task: 1 connected (the task's port is
// the channel, state 3), 0 failed.
int makeconn(const char* source, const char* destination_path);
// The login steps of the task's outgoing connection (TCP partners): each
// prompt awaited (case ignored), then its answer and CR: "$call" is our
// callsign without the SSID of the connect. The password of an
// answer "$password" comes from the password file fwdpass.vrn ("<callsign>
// <password>" lines), used only when no one but the mailbox's user may read
// it; it never reaches a trace or the monitor. 1 done (or nothing to do), 0
// a password was missing or the link went.
int link_partner_login(const char* partner, const char* mycall);
constexpr const char* partner_password_file = "fwdpass.vrn";
// The task's kinds become 3; a channel in state 3 goes to state 4.
void link_attach();
// Disconnects the task's channel; with wait until the backend reports it gone.
void link_disconnect(int wait);
// Reads and drops everything the task's channel has received.
void link_discard();
// The mailbox's call of the task's connection ("" without a channel).
void link_owncall(char* out, std::size_t size);
// UI frame (PID 0xF0) to the first word of destination_path via the rest.
void link_sendui(const char* destination_path, const char* text);
// "<backend> V<version>\n" per backend, "-\n" without any.
void link_status();
// Sends the pending output of every channel (before an external command).
void link_flushall();

// Byte-wise channel input and output (the link device of the terminal layer).
int link_getc(int ch);                 // waits; CR after 341 ms without a connection
int link_getc_nowait(int ch);          // -1 when nothing is waiting
int link_inputready(int ch);           // 13 CR waiting, 1 another byte, 0 none
void link_putc(int ch, int c);         // waits for send room
int link_outputready(int ch);          // 1 when the channel accepts data now
void link_flush(int ch);               // closes the frame: the pending data leaves now
bool link_lf_ends_lines(int ch);
bool link_crlf_line_ends(int ch);      // a line end goes out as CR LF (telnet)
void link_hide_input(int ch, bool hidden);   // while a password is read (telnet echo)

// The Monitor task ("Monitor", flags 2): layer-2 frames of the ports chosen by
// TNC TRACE; without a backend it waits for the shutdown and stops the mailbox.
void monitor_task(char* parameter);
// The operation of the sysop command TNC TRACE: "TRACE [port|-]".
void tnc_trace(const char* argument);
// One monitored frame as the Monitor shows it (through putf/putch).
void show_frame(const address_record& frame);

// Start-up: reads link.vrn and starts the TCP and AGW backends. Call once
// before the main loop (after the change into the home directory).
void link_init();
// What the wiring hands to the kernel (kernel_hooks): a task serving channel
// port ends (the channel is disconnected and freed); the shutdown ends the
// link tasks, releases every channel and stops the monitor.
void link_release(int port);
void link_stop();
