// The new-mail beacon: the head text (beachead.vrn) and the callsigns of the
// users with unread mail as UI frames to the destinations of beacon.vrn.
#pragma once

constexpr int beachead_max = 150;         // characters of beachead.vrn read
constexpr int beacon_text_max = 2900;
constexpr int beacon_frame_start = 220;   // a frame text passing this ends with its line
constexpr int beacon_line_max = 244;
constexpr int beacon_calls_per_line = 10;
constexpr int beacon_destination_max = 69;

// The task function (run by cron as "Beacon") and its start routine for
// cron's job table (job_beacon).
void mailbeacon(char* parameter);
int beacon_start(const char* argument);
