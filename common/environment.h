// The environment variables a call reads, each with what it sets: the one list that
// vornaxil --help prints, and that README.md, the guide, vornaxil(1) and quorvane(5) name in
// full (a test holds them to it).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvane::environment {

struct Variable {
  std::string_view name;     // as the sysop sets it; "<letter>" and "1..4" stand for a family
  std::string_view meaning;  // a short phrase for --help
  std::string_view stem;     // what every page naming it must hold
};

inline constexpr std::array<Variable, 6> kCallVariables = {{
    {"QUORVANE_LOCAL", "none, tty:PATH", "QUORVANE_LOCAL"},
    {"QUORVANE_LINE", "com, tty:PATH, fd:N, telnet:N, stdio", "QUORVANE_LINE"},
    {"QUORVANE_COM1..4", "", "QUORVANE_COM1"},
    {"QUORVANE_DRIVE_<letter>", "", "QUORVANE_DRIVE_"},
    {"QUORVANE_TRANSFER", "lrzsz, dsz", "QUORVANE_TRANSFER"},
    {"QUORVANE_IDLE_SECONDS", "end a call after N seconds without a key", "QUORVANE_IDLE_SECONDS"},
}};

// "Environment: QUORVANE_LOCAL (none, tty:PATH), QUORVANE_LINE (...), ...", wrapped at
// `width` columns.
inline std::string help_text(std::size_t width = 90) {
  std::string text, line = "Environment:";
  for (std::size_t i = 0; i < kCallVariables.size(); ++i) {
    const Variable& v = kCallVariables[i];
    std::string item(v.name);
    if (!v.meaning.empty()) item += " (" + std::string(v.meaning) + ")";
    item += i + 1 < kCallVariables.size() ? "," : ".";
    // A wrap never falls inside an item's parentheses.
    if (line.size() + 1 + item.size() > width) {
      text += line + "\n";
      line.clear();
    } else {
      line += " ";
    }
    line += item;
  }
  return text + line + "\n";
}

}  // namespace quorvane::environment
