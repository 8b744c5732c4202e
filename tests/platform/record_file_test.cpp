#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

TEST(RecordFile, ReadPastEndIsZeroFilled) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  testing::write_bytes(path, std::string(82, 'a') + std::string(18, 'b'));  // 1 record + 18 bytes
  RecordFile file(path, 82);
  EXPECT_EQ(file.length(), 100u);
  struct Case {
    std::uint64_t n;
    std::size_t real;
    std::string expected;
  } cases[] = {
      {1, 82, std::string(82, 'a')},
      {2, 18, std::string(18, 'b') + std::string(64, '\0')},
      {3, 0, std::string(82, '\0')},
      {1000000, 0, std::string(82, '\0')},
  };
  for (const auto& c : cases) {
    std::string buf(82, 'Z');
    EXPECT_EQ(file.read(c.n, buf.data()), c.real) << c.n;
    EXPECT_EQ(buf, c.expected) << c.n;
  }
  std::string block(3 * 82, 'Z');
  EXPECT_EQ(file.read_block(1, 3, block.data()), 100u);
  EXPECT_EQ(block, std::string(82, 'a') + std::string(18, 'b') + std::string(146, '\0'));

  std::string buf(82, 'Z');
  EXPECT_THROW(file.read(0, buf.data()), FatalError);
  EXPECT_THROW(file.read(~std::uint64_t{0}, buf.data()), FatalError);
}

TEST(RecordFile, WriteExtendsAndTruncates) {
  ScratchDir dir;
  const std::string path = dir.file("MEMBERS.DAT");
  {
    RecordFile file(path, 10);  // created
    EXPECT_EQ(file.length(), 0u);
    file.write(3, "0123456789");
    EXPECT_EQ(file.length(), 30u);
    file.write(1, "abcdefghij");
    file.sync();
  }
  EXPECT_EQ(testing::read_bytes(path), "abcdefghij" + std::string(10, '\0') + "0123456789");
  RecordFile file(dir.file("members.dat"), 10);  // the existing name, in any case
  file.truncate_records(1);
  EXPECT_EQ(testing::read_bytes(path), "abcdefghij");
  EXPECT_THROW(file.write(0, "0123456789"), FatalError);
  EXPECT_THROW(RecordFile(dir.file("NO/SUCH.DAT"), 10), FatalError);
}

}  // namespace
}  // namespace quorvane
