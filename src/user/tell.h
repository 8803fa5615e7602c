// Remote TELL and PING: the requests a user sends to another mailbox as
// personal mails to "T" and "PING" there, and the answering tasks started
// when such a request has been stored here (tellresp runs the command with a
// normal user's restricted rights and mails its output back; pingresp mails
// back the route the request took).
#pragma once

constexpr int tell_command_max = 46;      // characters of a remote command
constexpr int tell_answer_lines = 530;    // lines of command output in an answer

void send_tell(char* argument);           // TELL <bbs> <command>
void send_ping(char* argument);           // PING <bbs>
// What the storing of a mail to "T" (tellmode 2) or "PING" starts; the task
// inherits the storing session and reads the mail at session.mailpath.
void tellresp();
void pingresp();
