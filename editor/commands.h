// The editor's commands, each on the board in the current directory. Output goes to `out`,
// warnings and waiting notices to the session's notes; a refused operation throws Refusal
// (nothing written), a failed one FatalError. Each returns the exit status: 0, or 1 when
// `check` found something. Text arguments are code page 437 already.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "editor/exchange.h"
#include "editor/listing.h"
#include "editor/session.h"

namespace quorvane::editor {

struct ListOptions {
  ListFilter filter;
  std::string sort = "number";
  bool reverse = false;
};

int list_command(const ListOptions& options, bool aligned, std::ostream& out,
                 const Session& session = Session());
int show_command(const std::string& who, std::ostream& out, const Session& session = Session());
// `who` names one record; with `where`, every member the filter passes (who is then unused).
int set_command(const std::string& who, const std::vector<std::string>& assignments,
                std::ostream& out, const Session& session = Session(),
                const std::optional<ListFilter>& where = std::nullopt);
int queue_command(const std::string& who, const std::string& path, const std::string& description,
                  bool delete_after_send, std::ostream& out, const Session& session = Session());
int remove_credit_command(const std::string& who, const std::string& files,
                          const std::string& kilobytes, const std::string& note, std::ostream& out,
                          const Session& session = Session());

// The list files' entries: of one member (`who`) or of all (nullopt).
enum class ListFile { kQueue, kRemoval };
int list_entries_command(ListFile list, const std::optional<std::string>& who, std::ostream& out,
                         const Session& session = Session());
// Takes a member's entries out (or everyone's when `who` is nullopt); `path`, for the queue,
// only the entries of that file.
int cancel_entries_command(ListFile list, const std::optional<std::string>& who,
                           const std::optional<std::string>& path, std::ostream& out,
                           const Session& session = Session());

int check_command(std::ostream& out, const Session& session = Session());
int export_command(ExportFormat format, std::ostream& out, const Session& session = Session());
// Applies what was edited in an export since it was taken; `replace`: the whole file instead.
int import_command(const std::string& file, std::ostream& out, const Session& session = Session(),
                   bool replace = false);
// Puts back the old values of the last change in the change log that is not undone yet.
int undo_command(std::ostream& out, const Session& session = Session());

}  // namespace quorvane::editor
