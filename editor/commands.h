// The editor's commands, each on the board in the current directory. Output goes to `out`;
// a refused operation throws Refusal (nothing written), a failed one FatalError.
// Each returns the exit status: 0, or 1 when `check` found something.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "editor/exchange.h"
#include "editor/listing.h"

namespace quorvane::editor {

int list_command(const ListFilter& filter, bool aligned, std::ostream& out);
int show_command(const std::string& who, std::ostream& out);
int set_command(const std::string& who, const std::vector<std::string>& assignments,
                std::ostream& out);
int queue_command(const std::string& who, const std::string& path, const std::string& description,
                  bool delete_after_send, std::ostream& out);
int remove_credit_command(const std::string& who, const std::string& files,
                          const std::string& kilobytes, const std::string& note, std::ostream& out);
int check_command(std::ostream& out);
int export_command(ExportFormat format, std::ostream& out);
int import_command(const std::string& file, std::ostream& out);

}  // namespace quorvane::editor
