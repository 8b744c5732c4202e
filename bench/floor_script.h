// The script a floor program replays (see floor.cpp), made from a system-call trace of the
// real program, so that the floor follows the program as its reads, writes and flushes change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::bench {

// The strace options that record what floor_script_from_trace reads.
inline constexpr std::string_view kTracedCalls =
    "trace=open,openat,creat,read,pread64,write,pwrite64,fsync,fdatasync,ftruncate,rename,"
    "renameat,renameat2,unlink,unlinkat,close";

// The script of the file operations in `trace` (the output of `strace -f -s 0 -e
// kTracedCalls`): every read, write, flush, truncation, rename and unlink, in order, with the
// opens and closes of the files they use and every open that creates a file. Left out: the
// dynamic loader's opens, standard input, output and error, and opens used for nothing (a
// directory listed, a stat). `operations` is set to the number of operations kept.
std::string floor_script_from_trace(std::string_view trace, std::size_t* operations = nullptr);

// The script of a durable copy: `from` read in 128 KB blocks into a new file beside `to`,
// that file flushed and renamed over `to`, then the directory flushed.
std::string durable_copy_script(const std::string& from, const std::string& to, std::uint64_t size);

}  // namespace quorvane::bench
