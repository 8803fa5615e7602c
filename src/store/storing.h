// Storing a mail once intake has accepted it: savemail creates the mail file,
// takes the text (textentry.h), completes the header, runs the mail filter,
// makes file and index record durable, queues the mail and notifies the
// people concerned; the notice test and the delivery acknowledgement.
#pragma once

// Steps of savemail, reported to storing_probe when it is set (null in the
// mailbox; tests stop a process at a chosen step, benchmarks take times).
enum class storing_step { begin, named, created, text, counts, synced, indexed, durable, told };
extern void (*storing_probe)(storing_step step);

// Stores the session's current mail (header record as intake prepared it),
// reading its text from the session's input.
void savemail();
// Indexes the complete current mail (file, directory entry, record and
// index made durable in this order): the mail number, 0 when it could not
// be indexed. The session's mail stays as it was.
unsigned index_mail();
// A personal mail delivered here: the addressee's sessions get the new-mail
// notice with its number, a user store-and-forward starts.
void notify_addressee(unsigned number);
// 1 when a notice mail may be generated for the session's mail.
int notice_allowed();
// The delivery acknowledgement to the sender of an acknowledged mail.
void generate_ack(const char* from, const char* to, const char* subject);
