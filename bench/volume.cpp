// What a board on a shared volume costs beside local disk: one call, a lock and unlock, a
// durable rewrite, each timed in turn on the volume and on local disk in the same rounds, and
// the run time of the two-machine test. Run by tests/multi/run.sh (`make bench` as root), which
// mounts the volume; writes bench/volume.md.
// Usage: quorvane_volume_bench BIN_DIR VOLUME_DIR LOCAL_DIR [RUN_TIME_FILE]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_kit.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace {

using quorvane::FileLock;

using quorvane::bench::fmt;
using quorvane::bench::now_seconds;
using quorvane::bench::run;
using quorvane::bench::stats;
using quorvane::bench::Stats;

// One figure on both file systems: `setup` (not timed) and `body` for each directory, in turn,
// `rounds` times; a body's time per operation is its time over `per_round`.
struct Figure {
  std::string name;
  int rounds = 0;
  int per_round = 1;
  std::function<void(const std::string&dir)> setup, body;
  Stats volume, local;
};

void measure(Figure& f, const std::string& volume_dir, const std::string& local_dir) {
  std::vector<double> on_volume, on_local;
  for (int i = 0; i < f.rounds; ++i) {
    for (const std::string* dir : {&volume_dir, &local_dir}) {
      if (f.setup) f.setup(*dir);
      const double start = now_seconds();
      f.body(*dir);
      const double per = (now_seconds() - start) / f.per_round;
      (dir == &volume_dir ? on_volume : on_local).push_back(per);
    }
  }
  f.volume = stats(on_volume);
  f.local = stats(on_local);
}

// The run time the two-machine test recorded ("<form> <seconds>"), or "not run".
std::string multi_run_time(const char* file) {
  std::ifstream in(file);
  std::string form;
  long seconds = 0;
  if (!(in >> form >> seconds)) return "not recorded (run `make multi` first)";
  return std::to_string(seconds) + " s (" + (form == "long" ? "`make multi`" : "the short form") +
         ")";
}

// The figures, each timed on the volume and on local disk: a call, the byte-range lock, a
// program's file lock, a durable rewrite.
std::vector<Figure> volume_figures(const std::string& bin) {
  constexpr const char* kLockTarget = "/LOCKED.DAT";
  std::vector<Figure> figures;

  // A call on a board of 2,001 members whose caller is in the last record, laid out afresh
  // before each call by the benchmark driver.
  figures.push_back(
      {"one local call, caller in the last of 2,001 records",
       15,
       1,
       [bin](const std::string& dir) {
         run(".", {bin + "/quorvane_bench", "--board", dir + "/board", "2001"});
       },
       [bin](const std::string& dir) {
         run(dir + "/board", {bin + "/vornaxil", "DOOR.SYS"}, {"QUORVANE_LOCAL=none"});
       },
       {},
       {}});
  // The byte-range lock itself, on a descriptor kept open.
  figures.push_back({"lock + unlock of a lock file kept open (F_OFD_SETLK)",
                     11,
                     200,
                     [](const std::string& dir) { std::ofstream(dir + kLockTarget).flush(); },
                     [](const std::string& dir) {
                       const int fd = open((dir + kLockTarget).c_str(), O_RDWR | O_CLOEXEC);
                       struct flock fl {};
                       fl.l_whence = SEEK_SET;
                       fl.l_len = 1;
                       for (int i = 0; i < 200; ++i) {
                         fl.l_type = F_WRLCK;
                         if (fcntl(fd, F_OFD_SETLK, &fl) != 0) std::cerr << "lock failed\n";
                         fl.l_type = F_UNLCK;
                         fcntl(fd, F_OFD_SETLK, &fl);
                       }
                       close(fd);
                     },
                     {},
                     {}});
  // What a program pays for each lock: the lock file opened, locked, closed.
  figures.push_back({"a program's file lock: lock file opened, locked, closed",
                     11,
                     100,
                     nullptr,
                     [](const std::string& dir) {
                       for (int i = 0; i < 100; ++i) FileLock lock(dir + kLockTarget, {});
                     },
                     {},
                     {}});
  // A durable rewrite: a 4 KiB temporary written and flushed, renamed over, directory flushed.
  figures.push_back({"durable rewrite of a 4 KiB file",
                     11,
                     10,
                     nullptr,
                     [](const std::string& dir) {
                       const std::string four_k(4096, 'x');
                       for (int i = 0; i < 10; ++i)
                         quorvane::rewrite_file(dir + "/REWRITE.DAT", four_k);
                     },
                     {},
                     {}});

  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: quorvane_volume_bench BIN_DIR VOLUME_DIR LOCAL_DIR [RUN_TIME_FILE]\n";
    return 2;
  }
  const std::string bin = argv[1], volume = argv[2], local = argv[3];
  std::vector<Figure> figures = volume_figures(bin);

  std::ostringstream out;
  std::time_t t = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&t));
  out << "# A board on a shared volume\n\n"
      << "Measured " << date
      << " by `make bench` (tests/multi/run.sh bench): a GlusterFS volume served from a network "
         "namespace of this machine and mounted through FUSE with the caches off, as the guide "
         "says, beside local disk, in turn in the same rounds. Median [first .. third "
         "quartile].\n\n"
      << "| figure | on the volume | on local disk | ratio |\n|---|---|---|---|\n";
  for (Figure& f : figures) {
    measure(f, volume, local);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1fx",
                  f.local.median > 0 ? f.volume.median / f.local.median : 0.0);
    out << "| " << f.name << " | " << fmt(f.volume) << " | " << fmt(f.local) << " | " << ratio
        << " |\n";
  }
  out << "| run time of the two-machine test | "
      << multi_run_time(argc > 4 ? argv[4] : "build/multi-run-time") << " | - | - |\n";
  std::cout << out.str();
  std::ofstream(std::string(QUORVANE_SOURCE_DIR) + "/bench/volume.md") << out.str();
  return 0;
}
