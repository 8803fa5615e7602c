// The cron task "crond": its pass every 2.5 seconds, the jobs of crontab.vrn,
// the hourly checks of disk space, box address and clock, batch and import
// files, and the table of jobs whose tasks belong to higher subsystems.
#pragma once
#include <ctime>

constexpr int crontab_line_max = 199;   // characters of one crontab.vrn line
constexpr int cron_word_max = 50;       // characters of one crontab word

// Jobs that cron starts but whose tasks are built by higher subsystems. The
// start-up wiring enters their start routines (cron_setjob); each starts the
// task (forward with task flags 8, the others with 9) and returns its id or -1.
// The argument is the reorganisation's steps or the import file's name.
enum cron_job { job_beacon, job_purge, job_forward, job_postfwd, job_reorg, job_import,
                cron_job_count };
using cron_start = int (*)(const char* argument);
void cron_setjob(cron_job job, cron_start start);
const char* cron_jobname(cron_job job);   // "beacon", "purge" ...
bool cron_hasjob(cron_job job);           // a start routine is entered
// Starts a job; one whose subsystem is not present is traced as not available.
int cron_startjob(cron_job job, const char* argument);

int crond();                              // starts the cron task; its id or -1
void mbcron(char* parameter);             // the task function of "crond"
void crontab(const std::tm& time);        // runs the entries matching a local time
int cronmatch(const char* field, int value);
void homecheck();
// Disables the mailbox for lack of disk space, logged (level 2) under name
// with text. Once the space is back, the check that cron runs every minute
// enables it again, unless it was disabled for another reason as well.
void disable_for_disk(const char* name, const char* text);
// That check: 1 when it enabled the mailbox.
int diskspace_recheck();
void runbatch(const char* name);
