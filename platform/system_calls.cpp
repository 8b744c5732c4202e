#include "platform/system_calls.h"

namespace quorvane::os {

namespace {

// Each entry's C library function, called with the entry's own parameter types (the library's
// variadic ones, open and fcntl, take them as their one extra argument).
#define QUORVANE_SYSTEM_ENTRY(ret, name, real, params, args, effect) \
  ret system_##name params { return ::real args; }
QUORVANE_SYSTEM_CALLS(QUORVANE_SYSTEM_ENTRY)
#undef QUORVANE_SYSTEM_ENTRY

constexpr Table kSystem = {
#define QUORVANE_SYSTEM_POINTER(ret, name, real, params, args, effect) &system_##name,
    QUORVANE_SYSTEM_CALLS(QUORVANE_SYSTEM_POINTER)
#undef QUORVANE_SYSTEM_POINTER
};

// Set before any code runs (constant initialisation), so a call made during start-up finds it.
constinit Table current = kSystem;

}  // namespace

Table& table() { return current; }

const Table& system_table() { return kSystem; }

}  // namespace quorvane::os
