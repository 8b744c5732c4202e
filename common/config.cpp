#include "common/config.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/files.h"

namespace quorvane {
namespace {

// An empty value gives an empty string.
std::string letter(const std::string& value) { return value.substr(0, 1); }
float number(const std::string& value) { return static_cast<float>(numeric_value(value)); }

// Stores the value of a key a call uses; false for a key it ignores.
bool store(Config& c, const std::string& key, const std::string& value) {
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
    c.com_irq[static_cast<std::size_t>(key[3] - '0')] = number(value);
  } else if (!starts_with(key, "TYPE"))
    return false;
  // A TYPE key's last two characters give the status text's index.
  if (key.size() >= 4 && key.compare(0, 4, "TYPE") == 0) {
    double nn = numeric_value(std::string_view(key).substr(key.size() - 2));
    if (nn > 0 && nn < 21 && nn == static_cast<int>(nn)) {
      c.status_texts[static_cast<std::size_t>(nn)] = value;
      return true;
    }
    return false;
  }
  return true;
}

// The keys as the guide names them, for a suggestion.
std::vector<std::string> key_names() {
  std::vector<std::string> names = {"RATIO", "FRATIO", "BRATIO", "FMAX",     "BMAX",
                                    "FAREA", "EFILE",  "EBYTE",  "FCEED",    "BCEED",
                                    "BKMAX", "VLIST",  "SFIRST", "VERIFIED", "DAYWARN"};
  for (char n = '1'; n <= '4'; ++n) names.push_back(std::string("COM") + n + "IRQ");
  for (int n = 1; n <= 20; ++n) names.push_back((n < 10 ? "TYPE0" : "TYPE") + std::to_string(n));
  return names;
}

// Edits (insert, delete, replace, swap of neighbours) from one text to the other.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

bool numeric_key(const std::string& key) {
  for (const char* k : {"RATIO", "FMAX", "BMAX", "EFILE", "EBYTE", "BKMAX", "VERIFIED", "DAYWARN"})
    if (key == k) return true;
  return key.size() == 7 && starts_with(key, "COM") && key.substr(4) == "IRQ";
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

std::vector<std::string> config_findings(std::string_view text) {
  std::vector<std::string> findings;
  const std::vector<std::string> lines = split_lines(text);
  std::string key, value;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!parse_config_line(lines[i], key, value)) continue;
    const std::string at = "line " + std::to_string(i + 1) + ": ";
    Config scratch;
    if (!store(scratch, key, value)) {
      std::string nearest;
      std::size_t best = 3;  // further than two edits is no likely typing slip
      for (const std::string& name : key_names()) {
        const std::size_t d = edit_distance(key, name);
        if (d < best) {
          best = d;
          nearest = name;
        }
      }
      findings.push_back(
          at + "unknown key " + key +
          (nearest.empty() ? "; a call ignores it" : "; did you mean " + nearest + "?"));
    } else if (numeric_key(key) && !value.empty() && !has_number(value)) {
      findings.push_back(at + key + "=" + value + " is not a number; a call reads it as 0");
    }
  }
  return findings;
}

}  // namespace quorvane
