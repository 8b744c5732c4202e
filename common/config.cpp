/*
 * Fills a Config from KEY=value lines, whether they come from a file or from text already in
 * memory. The three readers differ only in how they get their lines; store_lines passes each one
 * through parse_config_line and hands the pairs to store. A setting with no line keeps what the
 * Config already held, and a repeated key takes its last value.
 */
#include "common/config.h"

#include <cstring>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/files.h"

namespace quorvane {
namespace {

// An empty value gives an empty string.
std::string letter(const std::string& value) { return value.substr(0, 1); }
float number(const std::string& value) { return static_cast<float>(numeric_value(value)); }

// Keys arrive upper-cased, so exact comparison is enough; an unknown key is ignored.
void store(Config& c, const std::string& key, const std::string& value) {
  if (key == "RATIO")
    c.ratio = number(value);
  else if (key == "FRATIO")
    c.fratio = letter(value);
  else if (key == "BRATIO")
    c.bratio = letter(value);
  else if (key == "FMAX")
    c.fmax = number(value);
  else if (key == "BMAX")
    c.bmax = number(value);
  else if (key == "FAREA")
    c.farea = letter(value);
  else if (key == "EFILE")
    c.efile = number(value);
  else if (key == "EBYTE")
    c.ebyte = number(value);
  else if (key == "FCEED")
    c.fceed = letter(value);
  else if (key == "BCEED")
    c.bceed = letter(value);
  else if (key == "BKMAX")
    c.bkmax = numeric_value(value);
  else if (key == "VLIST")
    c.vlist = letter(value);
  else if (key == "VERIFIED")
    c.verified = number(value);
  else if (key == "DAYWARN")
    c.daywarn = number(value);
  else if (key == "SFIRST")
    c.sfirst = value;
  else if (key.size() == 7 && starts_with(key, "COM") && key.substr(4) == "IRQ" && key[3] >= '1' &&
           key[3] <= '4') {
    // COM1IRQ goes to [1] and COM4IRQ to [4]; [0] is never set here.
    c.com_irq[static_cast<std::size_t>(key[3] - '0')] = number(value);
  }
  // A TYPE key's last two characters give the status text's index.
  if (key.size() >= 4 && key.compare(0, 4, "TYPE") == 0) {
    double nn = numeric_value(std::string_view(key).substr(key.size() - 2));
    // TYPE05 sets text 5 and TYPE20 the last one. Zero is refused, which protects the built-in
    // text at 0, and so are fractions and anything past the array's end.
    if (nn > 0 && nn < 21 && nn == static_cast<int>(nn)) {
      c.status_texts[static_cast<std::size_t>(nn)] = value;
    }
  }
}

}  // namespace

// The line " fmax = 500 ; per day" gives FMAX and 500. On false, `value` is untouched but `key`
// may have been emptied.
bool parse_config_line(std::string_view raw, std::string& key, std::string& value) {
  std::string line = trim(raw);
  if (!line.empty() && line[0] == ';') return false;
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = upper(trim(std::string_view(line).substr(0, eq)));
  if (key.empty()) return false;
  std::string v = upper(trim_left(std::string_view(line).substr(eq + 1)));
  std::size_t semi = v.find(';');
  if (semi != std::string::npos) v.resize(semi);
  // Trimmed on the right only now, because cutting off the remark can expose blanks before it.
  value = trim_right(v);
  return true;
}

namespace {

void store_lines(const std::vector<std::string>& lines, Config& config) {
  std::string key, value;
  for (const std::string& line : lines) {
    if (parse_config_line(line, key, value)) store(config, key, value);
  }
}

}  // namespace

void read_config(const std::string& path, Config& config) {
  store_lines(read_lines_creating(path), config);
}

void read_existing_config(const std::string& path, Config& config) {
  store_lines(read_lines(path), config);
}

void read_config_text(std::string_view text, Config& config) {
  store_lines(split_lines(text), config);
}

}  // namespace quorvane
