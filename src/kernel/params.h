// The mailbox parameters: one global record of all settings, named by their
// init-file keys. The record is plain data at this low layer so that every
// subsystem can read it; config/parameters fills it (defaults, init.vrn) and
// writes it back. The kernel reads its parameters (tracelevel, timeslot,
// timeoutwarning, watchdog, usvsense) from it as well: their defaults are the
// record's initial values, so that they hold before init.vrn is read.
// Numbers are 16 bits wide on reading (n: signed, u: unsigned), maxbids 32.
#pragma once
#include <cstdint>

// widths of the string parameters, terminator included
constexpr int boxaddress_size = 40, boxheader_size = 60, path_param_size = 29,
              fspath_size = 101, m_filter_size = 51, defprompt_size = 21, defcmd_size = 21,
              boxcall_size = 7, mycall_slots = 4, mycall_size = 10;

// the eight list-option sets, in the order of their keys (defidir ... defps);
// bit n stands for the letter 'A' + n
enum listopt_index { lo_idir, lo_udir, lo_ilist, lo_ulist, lo_iread, lo_uread, lo_check, lo_ps,
                     listopt_count };

struct mailbox_params {
  // --- mailbox
  char boxaddress[boxaddress_size];   // hierarchical address, upper case
  char boxcall[boxcall_size];         // own callsign, derived from boxaddress
  char boxheader[boxheader_size];
  char sysopcall[boxcall_size];
  unsigned callformat;                // 0 general, 1 strict, 2 either rule
  int savebroken;
  char infopath[path_param_size];     // lower case, '/' separators, no trailing '/'
  char userpath[path_param_size];
  char fspath[fspath_size];           // "off": no file server
  unsigned remerase;
  uint32_t maxbids;
  unsigned bidoffset;
  // --- packet interface
  char mycall[mycall_slots][mycall_size];
  int mycall_count;                   // used slots, 0 to 4
  unsigned fwdssid;
  // --- timers
  unsigned infolife, userlife, oldestfwd, oldestbeacon;
  unsigned fwdtimeout, usrtimeout, holdtime;
  // --- logging
  unsigned tracelevel = 1;
  unsigned fwdtrace, eraselog;
  unsigned hadrstore;                 // written only; built-in 2
  // --- system
  int disable;                        // 1: mailbox disabled
  int sfonly;
  int usvsense = 0;                   // 1: the file usvfail is the power failure input
  int watchdog = 6;                   // bit 1: restart on expiry, bit 2: with a state dump
  int timeslot = 2;                   // time slice in ticks; written only
  int dosinput;
  unsigned sysopbell, crtsave;
  int pcisutc, stimeoffset;
  int scrolldelay;                    // written only; built-in 1
  // --- user constraints
  int paclen, minpaclen, maxpaclen;
  int mailbeacon, altboardinfo;
  int timeoutwarning = 1;
  int nounknownroute, asklogin, smoothheader;
  int userquota, maxlogins, userpw, readlock, createboard;
  unsigned nopurge, ltquery;
  char m_filter[m_filter_size];
  // --- server
  unsigned tellmode, oldumail;
  // --- user defaults
  unsigned defstatus;
  char defprompt[defprompt_size];
  char defcmd[defcmd_size];
  unsigned defhelp, deflines, deflf;
  uint32_t listopt[listopt_count];    // defidir ... defps
  int defrea;                         // cleared at the end of start-up
  unsigned defhold;
  // Fields appended by other subsystems follow here, each with a comment.
};

extern mailbox_params m;
