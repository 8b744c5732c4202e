// VORNAXIL.CFG: KEY=value lines, keys and values upper-cased, ";" starts a remark.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

constexpr const char* kAwaitingVerification = "Awaiting Verification";

struct Config {
  float ratio = 0;                 // RATIO
  std::string fratio;              // FRATIO (letter)
  std::string bratio;              // BRATIO
  float fmax = 0;                  // FMAX
  float bmax = 0;                  // BMAX
  std::string farea;               // FAREA
  float efile = 0;                 // EFILE
  float ebyte = 0;                 // EBYTE
  std::string fceed;               // FCEED
  std::string bceed;               // BCEED
  double bkmax = 0;                // BKMAX (double)
  std::string vlist;               // VLIST
  float verified = 0;              // VERIFIED
  float daywarn = 0;               // DAYWARN
  std::string sfirst;              // SFIRST (text)
  std::array<float, 5> com_irq{};  // COM1IRQ..COM4IRQ at [1]..[4]
  // Status texts 0..20; 0 is "Awaiting Verification".
  std::array<std::string, 21> status_texts{};

  Config() { status_texts[0] = kAwaitingVerification; }
};

// One line's key and value by the line syntax; false for comments and lines without "=".
bool parse_config_line(std::string_view line, std::string& key, std::string& value);

// Creates the file empty when missing, then reads every line into `config`.
void read_config(const std::string& path, Config& config);
// Reads an existing file into `config` without creating or opening it for writing (an account
// that may only read the board).
void read_existing_config(const std::string& path, Config& config);
// The same for the file's bytes already read.
void read_config_text(std::string_view text, Config& config);

// What `vornaxil --check` reports of the file's bytes, one text per finding, each starting
// "line N: ": keys a call ignores (with the nearest known key), and numeric keys whose value
// holds no number (a call reads 0). A call itself ignores unknown keys.
std::vector<std::string> config_findings(std::string_view text);

}  // namespace quorvane
