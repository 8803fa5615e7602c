// Conversation between the users logged in at the same time: TALK, WRITE,
// MSG, CONVERS and CHAT, as one line to a user (or ALL) or as the
// conversation mode in which every typed line goes to the partner, with its
// slash commands and the "!" escape to the command interpreter.
#pragma once

constexpr int conv_line_max = 299;   // characters of a line read in conversation mode

// The commands TALK, WRITE, MSG, CONVERS and CHAT: argument "<call> [text]",
// word the command word as the user gave it (upper case).
void convers(char* argument, const char* word);
