// Running as a service under systemd: the notify protocol that the mailbox
// speaks itself (datagrams to $NOTIFY_SOCKET: READY, WATCHDOG, STATUS,
// STOPPING) and the log lines with a priority prefix on standard error when
// it goes to the journal. Without $NOTIFY_SOCKET (and $JOURNAL_STREAM)
// nothing here does anything.
#pragma once

// Reads the environment the service manager gave the process; at start-up.
void service_init();
// READY=1: the ways in are open (after the start of the mailbox services).
void service_ready();
// From the Console task's loop: WATCHDOG=1 a few times per watchdog interval
// ($WATCHDOG_USEC), and STATUS= with the users and forward sessions when it
// changed. A Console task that stops running stops the keep-alive, and the
// service manager restarts the mailbox.
void service_alive();
// STOPPING=1, once: the shutdown has begun.
void service_stopping();
// While an external command may hold the main loop (up to ms): a longer
// watchdog interval; service_watchdog_normal() gives the configured one back.
void service_watchdog_extend(long long ms);
void service_watchdog_normal();
// A trace line of level 1 and above for the journal: "<p>text" on standard
// error (level 1 info, 2 notice, 3 warning, 4 error); only when standard
// error goes to the journal.
void service_log(int level, const char* text);
