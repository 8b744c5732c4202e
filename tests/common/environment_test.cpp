#include "common/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

// Every page that lists the call's environment lists all of it, so none can leave a variable
// out (two once left out QUORVANE_IDLE_SECONDS).
TEST(Environment, EveryPageNamesEveryVariable) {
  const char* const pages[] = {"README.md", "docs/guide.md", "docs/man/vornaxil.1",
                               "docs/man/quorvane.5"};
  for (const char* page : pages) {
    const std::string text = testing::read_bytes(std::string(QUORVANE_SOURCE_DIR) + "/" + page);
    ASSERT_FALSE(text.empty()) << page;
    for (const environment::Variable& v : environment::kCallVariables)
      EXPECT_NE(text.find(v.stem), std::string::npos) << page << " does not name " << v.name;
  }
  const std::string help = environment::help_text();
  for (const environment::Variable& v : environment::kCallVariables)
    EXPECT_NE(help.find(v.name), std::string::npos) << v.name;
}

}  // namespace
}  // namespace quorvane
