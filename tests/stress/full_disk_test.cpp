// A nearly full disk: a call on a small tmpfs with 0 to 16 pages free. Carol's record lies in
// another slot (one that crosses a sector, so its emptying is journaled) and is moved into
// hers. Whatever the free space, the member file is as before the move or as after it (Carol
// in her slot, the old one emptied), never in between with Carol in two slots; a call that
// cannot go on ends with status 1 and names the full disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/member_record.h"
#include "common/text.h"
#include "tests/stress/stress_board.h"

namespace quorvane::stress {
namespace {

constexpr std::uint64_t kCarolsOldSlot = 7;  // offset 492: crosses the first sector's end

std::vector<MemberRecord> members() {
  std::vector<MemberRecord> records{emptied_record()};
  for (int i = 2; i < static_cast<int>(kCarolsOldSlot); ++i)
    records.push_back(new_member_record("MEMBER " + std::to_string(i), 20, 3));
  records.push_back(new_member_record("CAROL", 30, 4));
  return records;
}

void lay_out(const std::string& dir) {
  copy_stress_board_into(dir);
  std::filesystem::remove_all(dir + "/OUT");
  std::string bytes;
  for (const MemberRecord& r : members()) {
    const RecordBytes b = encode_record(r);
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  testing::write_bytes(dir + "/VORNAXIL.DAT", bytes);
  std::string door;
  for (const std::string& line : door_lines("HOST/", 0, "CAROL", 30)) door += line + "\r\n";
  testing::write_bytes(dir + "/DOOR1.SYS", door);
}

std::uint64_t free_pages(const std::string& dir) {
  struct statvfs st {};
  EXPECT_EQ(statvfs(dir.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_bsize / 4096;
}

// "" when the member file holds the records as before the move or as after it.
std::string move_problem(const std::string& bytes) {
  const std::vector<MemberRecord> before = members();
  if (bytes.size() != before.size() * kMemberRecordLength) return "the member file's length";
  std::vector<MemberRecord> now;
  for (std::size_t i = 0; i < before.size(); ++i)
    now.push_back(decode_record(
        reinterpret_cast<const unsigned char*>(bytes.data() + i * kMemberRecordLength)));
  for (std::size_t i = 1; i + 1 < before.size(); ++i)
    if (now[i] != before[i]) return "record " + std::to_string(i + 1) + " changed";
  const bool in_old = now[0] == before[0] && now.back() == before.back();
  const bool moved =
      trim(now[0].name) == "CAROL" && now[0].holds_member() && now.back() == emptied_record();
  if (in_old || moved) return "";
  return member_file_names(bytes)["CAROL"] > 1 ? "Carol is in two slots" : "the move is half done";
}

TEST(FullDisk, ACallLeavesTheMemberFileBeforeOrAfterAMoveAtAnyFreeSpace) {
  testing::ScratchDir scratch;
  const std::string disk = scratch.file("disk");
  std::filesystem::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  int stopped = 0, done = 0;
  for (std::uint64_t pages = 0; pages <= 16; ++pages) {
    SCOPED_TRACE(std::to_string(pages) + " pages free");
    for (const auto& e : std::filesystem::directory_iterator(disk))
      std::filesystem::remove_all(e.path());
    lay_out(disk);
    const std::uint64_t spare = free_pages(disk);
    ASSERT_GE(spare, pages);
    testing::write_bytes(disk + "/FILLER", std::string((spare - pages) * 4096, 'f'));
    ASSERT_EQ(free_pages(disk), pages);

    Node call(disk, {bin("vornaxil"), "DOOR1.SYS"}, child_env({"QUORVANE_LOCAL=none"}), "\r",
              scratch.file("call.txt"));
    const int status = call.wait();
    const std::string output = call.output();
    EXPECT_EQ(move_problem(testing::read_bytes(disk + "/VORNAXIL.DAT")), "") << output;
    if (status == 0) {
      ++done;
    } else {
      ++stopped;
      EXPECT_EQ(status, 1) << output;
      EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
      EXPECT_EQ(lines_of(output).size(), 1u) << output;
    }
  }
  std::cout << "calls stopped by the full disk " << stopped << ", calls done " << done << std::endl;
  EXPECT_GT(stopped, 0);
  EXPECT_GT(done, 0);
}

}  // namespace
}  // namespace quorvane::stress
