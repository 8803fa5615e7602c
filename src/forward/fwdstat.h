// STATUS FORWARD: the partners' session states and queues.
#pragma once

// The overview for the partners whose callsign contains text (all when empty).
void fwdstat(const char* text);
