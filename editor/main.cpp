// bracklen: the sysop's member editor for the board in the current directory.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "common/program_info.h"
#include "editor/commands.h"
#include "editor/values.h"
#include "platform/error.h"

namespace {

using namespace quorvane::editor;

// Help that starts with its usage line, as every program of the package does; the
// description follows it.
class UsageFirst : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
    return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
           make_groups(app, mode) + make_subcommands(app, mode) + "\n" + make_footer(app);
  }
};

int run(int argc, char** argv) {
  CLI::App app{
      "bracklen: list, show and change member records and the sysop's list files.\n"
      "Run it in the board's data directory; it is safe while nodes take calls.",
      "bracklen"};
  app.formatter(std::make_shared<UsageFirst>());
  app.require_subcommand(1);
  app.set_version_flag("--version",
                       quorvane::version_text().substr(0, quorvane::version_text().size() - 1));
  int status = 0;

  ListFilter filter;
  int level = 0;
  long days = 0;
  auto* list = app.add_subcommand("list", "One row per member record (any filter: members only)");
  auto* level_opt = list->add_option("--level", level, "Only members of this security level");
  list->add_flag("--unverified", filter.unverified, "Only members awaiting verification");
  auto* days_opt =
      list->add_option("--expiring", days, "Only members whose expire date is at most DAYS away")
          ->check(CLI::NonNegativeNumber);
  list->add_flag("--bank", filter.bank, "Only download-bank members");
  list->callback([&] {
    if (*level_opt) filter.level = level;
    if (*days_opt) filter.expiring_days = days;
    status = list_command(filter, isatty(STDOUT_FILENO) == 1, std::cout);
  });

  std::string who;
  auto* show = app.add_subcommand("show", "Every field of one record, decoded");
  show->add_option("who", who, "NAME or #N (record number)")->required();
  show->callback([&] { status = show_command(who, std::cout); });

  std::vector<std::string> assignments;
  auto* set = app.add_subcommand(
      "set",
      "Change fields of one record: level=N status=N ratio=N|none expire=YYYY-MM-DD|never\n"
      "expire-level=N expire-status=N bank=KB|none mode=N|Y|R (nothing is written if any is "
      "refused)");
  set->add_option("who", who, "NAME or #N (record number)")->required();
  set->add_option("assignments", assignments, "FIELD=VALUE ...")->required();
  set->callback([&] { status = set_command(who, assignments, std::cout); });

  std::string path, description;
  bool delete_after_send = false;
  auto* queue = app.add_subcommand("queue", "Queue a file for a member's next call (VORNAXIL.SND)");
  queue->add_option("who", who, "NAME or #N")->required();
  queue->add_option("path", path, "The file to send; it must exist")->required();
  queue->add_option("description", description, "What the caller is shown")->required();
  queue->add_flag("--delete-after-send", delete_after_send,
                  "Delete the file once it is sent or removed");
  queue->callback(
      [&] { status = queue_command(who, path, description, delete_after_send, std::cout); });

  std::string files, kilobytes, note;
  auto* remove = app.add_subcommand(
      "remove-credit", "Take upload credit away at the member's next call (VORNAXIL.RMV)");
  remove->add_option("who", who, "NAME or #N")->required();
  remove->add_option("files", files, "Files to remove")->required();
  remove->add_option("kb", kilobytes, "Kilobytes to remove")->required();
  remove->add_option("note", note, "Free text kept with the line");
  remove->callback([&] { status = remove_credit_command(who, files, kilobytes, note, std::cout); });

  auto* check =
      app.add_subcommand("check", "Report what would hurt a call or a rebuild (exit 1 when found)");
  check->callback([&] { status = check_command(std::cout); });

  std::string format = "csv";
  auto* exp = app.add_subcommand("export", "Every field of every record, to standard output");
  exp->add_option("--format", format, "csv or json")->check(CLI::IsMember({"csv", "json"}));
  exp->callback([&] {
    status = export_command(format == "json" ? ExportFormat::kJson : ExportFormat::kCsv, std::cout);
  });

  std::string file;
  auto* imp = app.add_subcommand("import", "Replace VORNAXIL.DAT with the records of an export");
  imp->add_option("file", file, "A CSV or JSON export")->required();
  imp->callback([&] { status = import_command(file, std::cout); });

  // A switch before any subcommand is named in the refusal, not met with "a subcommand is
  // required".
  if (argc > 1) {
    const std::string first = argv[1];
    if (first.starts_with("-") && first != "--help" && first != "-h" && first != "--version") {
      std::cerr << "bracklen: unknown option " << first << " (see bracklen --help)\n";
      return 1;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "bracklen: " << e.what() << " (see bracklen --help)\n";
    return 1;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "bracklen: cannot write standard output\n";
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Refusal& e) {
    std::cout.flush();
    std::cerr << "bracklen: " << e.what() << "\n";
  } catch (const quorvane::FatalError& e) {
    std::cout.flush();
    std::cerr << "bracklen: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "bracklen: " << e.what() << "\n";
  }
  return 1;
}
