// REBUILD's figures beside the nested search it replaced, the daily limits write-back, and
// the member editor's peak memory.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_kit.h"

namespace quorvane::bench {

// REBUILD at several sizes beside the literal nested search; its peak memory at 100,000.
void rebuild_rows(const std::string& root, const std::string& bin, bool quick, int reps,
                  std::vector<Row>& rows);

// The daily limits write-back with 1,000 level lines, in process, beside one read.
Row daily_limits_row(const std::string& root, int reps);

// The member editor's peak memory at 1,000,000 records, each command as a sysop runs it.
std::vector<Row> editor_memory_rows(const std::string& bin, const std::string& root);

// The rows as a table of the results page.
std::string rows_table(const std::vector<Row>& rows);

}  // namespace quorvane::bench
