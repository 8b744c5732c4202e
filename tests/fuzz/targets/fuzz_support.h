// Helpers for the parser fuzz targets: the input as text, split into lines, and a scratch
// file for parsers that read a file by name.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One file per process under TMPDIR, rewritten for every input.
inline const std::string& scratch_file(const char* name) {
  static const std::string path = [name] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/quorvane-fuzz-" + std::to_string(getpid()) + "-" +
           name;
  }();
  return path;
}

inline const std::string& write_scratch(const char* name, std::string_view bytes) {
  const std::string& path = scratch_file(name);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// The first line (up to LF) and the rest.
inline std::pair<std::string, std::string_view> head_and_rest(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, lf)), text.substr(lf + 1)};
}

}  // namespace quorvane::fuzz
