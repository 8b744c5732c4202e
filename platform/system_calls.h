// The one seam between the programs and the operating system: every system call goes through
// os::, which calls through a table (platform/system_call_list.h) that a test may replace in
// this process to fail or watch any call, the way SQLite's os_unix.c keeps its aSyscall[].
// Only platform/ calls these; the rest of the programs use platform/'s functions.
#pragma once

#include "platform/system_call_list.h"

namespace quorvane::os {

// One pointer per call, each starting as the C library's function.
struct Table {
#define QUORVANE_TABLE_ENTRY(ret, name, real, params, args, effect) ret(*name) params;
  QUORVANE_SYSTEM_CALLS(QUORVANE_TABLE_ENTRY)
#undef QUORVANE_TABLE_ENTRY
};

// The table every call goes through.
Table& table();

// The C library's own functions, for a replacement that passes a call on.
const Table& system_table();

// The calls themselves: os::write(fd, buf, n) and so on.
#define QUORVANE_CALL(ret, name, real, params, args, effect) \
  inline ret name params { return table().name args; }
QUORVANE_SYSTEM_CALLS(QUORVANE_CALL)
#undef QUORVANE_CALL

// open(2) without O_CREAT needs no mode.
inline int open(const char* path, int flags) { return table().open(path, flags, 0); }

// For tests: the table as it is now, put back when this ends; change entries of table()
// meanwhile.
class ScopedTable {
 public:
  ScopedTable() : saved_(table()) {}
  ~ScopedTable() { table() = saved_; }
  ScopedTable(const ScopedTable&) = delete;
  ScopedTable& operator=(const ScopedTable&) = delete;

 private:
  Table saved_;
};

}  // namespace quorvane::os
