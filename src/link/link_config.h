// The configuration of the link backends: the file link.vrn in the home
// directory, created with commented defaults when missing. It is made of
// sections ("[tcp]", "[agw]"); each backend reads the lines of its own.
#pragma once
#include <string>
#include <vector>

constexpr int link_config_line_max = 255;   // characters of one line
constexpr const char* link_config_file = "link.vrn";

// Reads the file (creating it with the defaults when it is missing). Called
// by link_init at start-up; tests call it with a file of their own.
void link_config_load(const char* path = link_config_file);

// The lines of a section (name without brackets, any case): comments (from
// ';' on), surrounding blanks and empty lines removed; empty when the
// section is missing.
const std::vector<std::string>& link_config_section(const char* name);

// The whole default file: a header, the [tcp] section and the [agw] section
// (agw_default_section of link/agw.h).
std::string link_config_defaults();
