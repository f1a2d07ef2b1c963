#pragma once

#include <string>
#include <vector>

// Command lines the tool must refuse with the usage line and status 2, the
// arguments after the program's name; "OUT" stands for an output path.
inline const std::vector<std::vector<std::string>> kRejectedCommandLines = {
    {}, {"OUT"}, {"OUT", "64"}, {"OUT", "64", "48"}, {"OUT", "64", "48", "30", "x"},
    {"--help"}, {"-h"}, {"OUT", "0", "48", "30"}, {"OUT", "64", "-48", "30"},
    {"OUT", "64", "48", "0"}, {"OUT", "64", "48", "-0"}, {"OUT", "64", "48", "2147483648"},
    {"OUT", "64", "48", "4294967326"}, {"OUT", " 64", "48", "30"}, {"OUT", "64 ", "48", "30"},
    {"OUT", "6 4", "48", "30"}, {"OUT", "64", "48", "29.97"}, {"OUT", "64", "48", "3e1"},
    {"OUT", "0x40", "48", "30"}, {"OUT", "++64", "48", "30"}, {"OUT", "+-64", "48", "30"},
    {"OUT", "+", "48", "30"}, {"OUT", "", "48", "30"}, {"OUT", "64", "48", ""},
    {"OUT", "-w", "48", "30"}, {"OUT", "\xd9\xa6\xd9\xa4", "48", "30"},
    {"OUT", "\xef\xbc\x96\xef\xbc\x94", "48", "30"}, {"OUT", "64\n", "48", "30"},
    {"OUT", "9223372036854775808", "48", "30"}, {"OUT", "64", "99999999999999999999", "30"},
    {"OUT", "64", "48", "30fps"},
};

// A line with "OUT" made `path`, after the program's name.
inline std::vector<std::string> withPath(std::vector<std::string> line, const std::string& path,
                                         const std::string& program = "") {
  for (auto& argument : line) {
    if (argument == "OUT") argument = path;
  }
  if (!program.empty()) line.insert(line.begin(), program);
  return line;
}
