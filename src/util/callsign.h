// Callsign and address rules: callvalid with its rules under callformat,
// address kinds, the own-call tests and the callsign part of a text.
#pragma once

int callvalid(const char* text);
