/*
 * Lays out the files of a local call in a scratch directory, runs the program there and reads the
 * results back. A test makes a Board, writes a door file and any members, then runs call().
 * Nothing is cached, so each read sees the file as it is on disk. Member access goes through
 * whole-file byte strings cut into records of fixed length.
 */
#include "tests/support/scratch_board.h"

#include <cstdlib>
#include <filesystem>

#include "common/member_file.h"

namespace quorvane::e2e {

std::vector<std::string> local_door_lines(const std::string& host_dir, long long user,
                                          const std::string& name, const std::string& level) {
  // Position gives each line its meaning, so adding or dropping an entry shifts those after it.
  // The fourth is the name up to its first blank: "Ann Lee" gives "Ann", and a name without a
  // blank stays whole. host_dir must end in a slash, as "GEN/" is joined straight on.
  return {std::to_string(user),
          name,
          "********",
          name.substr(0, name.find(' ')),
          "0",
          "1",
          "60",
          host_dir + "GEN/",
          host_dir,
          "FALSE",
          level,
          "7",
          "12",
          "0",
          "60",
          "12-21-2026",
          "N",
          "Y",
          "0",
          "0",
          "23:59",
          "1",
          "0",
          "1",
          "0",
          "0",
          "0",
          "0",
          "1500",
          "3000",
          "207-555-0100",
          "Harbour Town, ME"};
}

Board::Board() {
  // The directories must exist before files are written into them. No door file or member file is
  // made here.
  std::filesystem::create_directory(path("HOST"));
  std::filesystem::create_directory(path("MSGS"));
  write("VORNAXIL.CFG", "; a small board\r\nRATIO=3\r\nSFIRST=Marta\r\nTYPE01=Member\r\n");
  write("HOST/SFNODE.DAT", testing::node_file_bytes("MSGS/"));
  write("HOST/DAILYLMT.DAT",
        "10,60,30,3,,,1000000,0,0,0,Y\r\n20,60,30,5,,,2000000,0,0,0,Y\r\n"
        "30,90,45,10,,,5000000,0,0,0,Y\r\n");
}

void Board::write(const std::string& name, const std::string& bytes) const {
  testing::write_bytes(path(name), bytes);
}

std::string Board::read(const std::string& name) const { return testing::read_bytes(path(name)); }

bool Board::exists(const std::string& name) const { return testing::exists(path(name)); }

void Board::write_lines(const std::string& name, const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  write(name, text);
}

void Board::write_members(const std::vector<MemberRecord>& records) const {
  std::string bytes;
  for (const MemberRecord& r : records) bytes += record_bytes(r);
  write("VORNAXIL.DAT", bytes);
}

MemberRecord Board::member(std::uint64_t n) const { return member_of(read("VORNAXIL.DAT"), n); }

// The division drops an incomplete record at the end: 200 bytes at 82 a record count as 2. A
// missing file reads as empty and gives 0.
std::uint64_t Board::member_count() const {
  return read("VORNAXIL.DAT").size() / kMemberRecordLength;
}

CallResult Board::call(const CallOptions& options) const {
  std::vector<std::string> argv = {vornaxil()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = testing::faked_clock(options.when, options.freeze);
  env.insert(env.end(), options.env.begin(), options.env.end());
  CallResult result;
  result.status = testing::run(dir(), argv, env, options.keys, result.screen);
  return result;
}

std::string Board::vornaxil() { return testing::program_path("vornaxil"); }

MemberRecord member_of(const std::string& member_file, std::uint64_t n) {
  std::string record(kMemberRecordLength, '\0');
  // Record 2 begins at byte 82. Testing n >= 1 first keeps n - 1 from wrapping round for 0, which
  // decodes as zero bytes.
  if (n >= 1 && n * kMemberRecordLength <= member_file.size())
    record = member_file.substr((n - 1) * kMemberRecordLength, kMemberRecordLength);
  return decode_record(reinterpret_cast<const unsigned char*>(record.data()));
}

std::string record_bytes(const MemberRecord& r) {
  const RecordBytes b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace quorvane::e2e
