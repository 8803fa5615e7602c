// The mailbox parameters: one global record of all settings, named by their
// init-file keys. The record is plain data at this low layer so that every
// subsystem can read it; config/ fills it (defaults, init.vrn) and writes it.
#pragma once
#include <cstdint>

struct mailbox_params {
  char boxaddress[40];
  char boxcall[7];
  char sysopcall[7];
  unsigned callformat;
  char mycall[4][10];
  int mycall_count;
  int pcisutc;
  int stimeoffset;
  int paclen;
  unsigned tracelevel;
  int disable;
};

extern mailbox_params m;
