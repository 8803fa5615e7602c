// The daily logbook "log/log<date>.vrn": one line per ended session that
// transferred data (logbuch, written by the logout) and the extract shown by
// the command LOG (putlogauszug).
#pragma once

constexpr int logbook_keep = 20;           // lines LOG shows without option A
constexpr int logbook_line_max = 200;      // characters read of a logbook line
constexpr const char* logbook_header =
    "Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\n";

void logbuch();
void putlogauszug(char* argument);
// The kind letter of the current session's entry.
char logbook_kind();
