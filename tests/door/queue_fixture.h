// What the queue tests share: a scratch board directory to work in, the queue's text, and the
// recovery files beside it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/test_support.h"

namespace quorvane::queue_testing {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;

inline std::vector<std::string> files_with_prefix(const std::string& dir,
                                                  const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    if (starts_with(e->d_name, prefix)) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

inline std::map<std::string, int> line_counts(const std::string& text) {
  std::map<std::string, int> counts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    ++counts[text.substr(start, end - start)];
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return counts;
}

class QueueTest : public ::testing::Test {
 protected:
  std::string queue() const { return read_bytes(dir_.file("VORNAXIL.SND")); }
  // The recovery files and their temporaries (not the register of their owners).
  std::vector<std::string> recovery_files() const {
    std::vector<std::string> names = files_with_prefix(dir_.path(), "VORNAXIL.SND.RCV.");
    for (std::string& t : files_with_prefix(dir_.path(), "VORNAXIL.SND.RCT.")) names.push_back(t);
    return names;
  }

  ScratchDir dir_;
  InDirectory in_{dir_.path()};
};

}  // namespace quorvane::queue_testing
