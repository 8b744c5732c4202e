// bracklen: the sysop's member editor for the board in the current directory.

#include <CLI/CLI.hpp>
#include <clocale>
#include <iostream>

#include "common/board_files.h"
#include "common/program_info.h"
#include "editor/commands.h"
#include "editor/values.h"
#include "platform/account.h"
#include "platform/error.h"
#include "platform/process.h"

namespace {

using namespace quorvane::editor;

constexpr const char* kFooter =
    R"(Names: NAME matches the 30 characters a record keeps, exact case first, then any
case; #N is record N ("#" and text that is no number is a name). Names and texts
are typed and shown in the locale's encoding and kept in code page 437; --raw takes
and shows them as code page 437 bytes (\xHH escapes), as the exports do.

Filters (list options, and set --where TERM, which may be repeated):
  name=TEXT            the name holds TEXT (any case)
  level=N, level=LOW..HIGH, level=LOW.., level=..HIGH
  status=N             verification status
  mode=N|Y|R           account mode (ratio, download bank, bank used up)
  ratio=N|none
  expiring=DAYS        an expire date at most DAYS away
  unverified           status 0
  bank                 a download bank (mode Y or R)

Every command that writes (set, queue, remove-credit, import, undo) takes --dry-run:
it shows each change, before and after, and writes nothing. Every change is kept
with its old values in VORNAXIL.LOG (time, account, command, file, record, field,
old, new); `bracklen undo` puts back the last change not yet undone.

A command waits for a file a node or REBUILD is using; after a second it says so,
and --wait SECONDS gives up after that long.

Exit status: 0 done, 1 refused (nothing written) or check found problems, 2 could
not run or a usage error.)";

const char* const kCommands[] = {"list",  "show",   "set",    "queue", "remove-credit",
                                 "check", "export", "import", "undo"};

// A word the top level cannot take, named in one short line (CLI11's own messages do not say
// which word was unknown).
std::optional<std::string> unknown_word(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--wait") {
      ++i;
      continue;
    }
    if (w == "--raw" || w == "--help" || w == "-h" || w == "--version" ||
        w.rfind("--wait=", 0) == 0)
      continue;
    if (w == "--") return std::nullopt;
    std::string shown = w.size() > 24 ? w.substr(0, 24) + "..." : w;
    if (!w.empty() && w.front() == '-') return "unknown option \"" + shown + "\"";
    for (const char* c : kCommands) {
      if (w == c) return std::nullopt;
    }
    return "unknown command \"" + shown +
           "\" (list, show, set, queue, remove-credit, check, export, import, undo)";
  }
  return std::nullopt;
}

std::string typed(const Session& s, const std::string& text, const char* what) {
  return typed_text(text, s.text, what);
}

// --list and --cancel of the two list files' commands, which share their form.
struct EntryModes {
  std::vector<std::string> words;
  bool list = false, cancel = false, all = false;
};

void add_entry_modes(CLI::App* command, EntryModes& modes, const char* cancel_help) {
  command->add_flag("--list", modes.list, "Show the entries (of NAME, or all)");
  command->add_flag("--cancel", modes.cancel, cancel_help);
  command->add_flag("--all", modes.all, "With --cancel: every member's entries");
}

// Runs --list or --cancel when given (true); `cancel_words`: NAME and what may follow it.
bool run_entry_mode(ListFile list, const EntryModes& m, const std::string& name,
                    std::size_t cancel_words, const Session& session, int& status) {
  const std::size_t n = m.words.size();
  if (!m.list && !m.cancel) {
    if (m.all) throw UsageError(name + " --all goes with --cancel");
    return false;
  }
  std::optional<std::string> member;
  if (n > 0) member = typed(session, m.words[0], "the name");
  if (m.list) {
    if (n > 1 || m.all) throw UsageError(name + " --list takes at most a NAME");
    status = list_entries_command(list, member, std::cout, session);
    return true;
  }
  if ((n == 0) != m.all || n > cancel_words) {
    throw UsageError(name + " --cancel takes NAME" + (cancel_words > 1 ? " [PATH]" : "") +
                     ", or --all alone");
  }
  std::optional<std::string> path;
  if (n == 2) path = m.words[1];
  status = cancel_entries_command(list, member, path, std::cout, session);
  return true;
}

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

int run(int argc, char** argv, bool& checking) {
  CLI::App app{
      "bracklen: list, show and change member records and the sysop's list files.\n"
      "Run it in the board's data directory; it is safe while nodes take calls.",
      "bracklen"};
  app.formatter(std::make_shared<UsageFirst>());
  app.require_subcommand(1);
  app.set_version_flag("--version",
                       quorvane::version_text().substr(0, quorvane::version_text().size() - 1));
  app.footer(kFooter);
  app.name("bracklen");
  app.fallthrough();

  Session session;
  session.notes = &std::cerr;
  for (int i = 1; i < argc; ++i) session.command += (i > 1 ? " " : "") + std::string(argv[i]);
  bool raw = false;
  double wait = -1;
  app.add_flag("--raw", raw, "Names and texts as code page 437 bytes, in and out (\\xHH escapes)");
  app.add_option("--wait", wait, "Give up after SECONDS waiting for a file in use")
      ->check(CLI::NonNegativeNumber)
      ->type_name("SECONDS");
  int status = 0;
  auto begin = [&] {
    const std::string account = quorvane::work_as_board_account(quorvane::board_files::kMemberFile);
    if (!account.empty()) std::cerr << "bracklen: " << account << "\n";
    session.text = TextForm::from_locale(raw, quorvane::stdout_is_terminal());
    if (wait >= 0) session.wait_seconds = wait;
  };
  auto writes = [&session](CLI::App* c) {
    c->add_flag("--dry-run", session.dry_run, "Show what would change; write nothing");
  };

  ListOptions list_options;
  std::vector<std::string> terms;
  std::string name, level, status_opt, mode, ratio, expiring;
  bool unverified = false, bank = false;
  auto* list = app.add_subcommand("list", "One row per member record (members only by default)");
  list->add_option("--name", name, "Only names that hold TEXT (any case)")->type_name("TEXT");
  list->add_option("--level", level, "Only this level, or LOW..HIGH")->type_name("N|LOW..HIGH");
  list->add_option("--status", status_opt, "Only this verification status")->type_name("N");
  list->add_option("--mode", mode, "Only this account mode")->type_name("N|Y|R");
  list->add_option("--ratio", ratio, "Only this ratio")->type_name("N|none");
  list->add_option("--expiring", expiring, "Only members whose expire date is at most DAYS away")
      ->type_name("DAYS");
  list->add_flag("--unverified", unverified, "Only members awaiting verification");
  list->add_flag("--bank", bank, "Only download-bank members");
  list->add_option("--where", terms, "A filter TERM (see bracklen --help); may be repeated")
      ->type_name("TERM")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  list->add_flag("--all", list_options.filter.include_empty,
                 "Empty slots too (when no other filter is given)");
  list->add_option("--sort", list_options.sort,
                   "Order by number (default), name, level, status, ratio, expire or mode")
      ->type_name("KEY");
  list->add_flag("--reverse", list_options.reverse, "The other way round");
  list->callback([&] {
    begin();
    ListFilter& f = list_options.filter;
    const std::pair<const char*, std::string*> valued[] = {{"level", &level},
                                                           {"status", &status_opt},
                                                           {"mode", &mode},
                                                           {"ratio", &ratio},
                                                           {"expiring", &expiring}};
    if (!name.empty()) add_filter_term(f, "name=" + typed(session, name, "--name"));
    for (const auto& [key, value] : valued) {
      if (!value->empty()) add_filter_term(f, std::string(key) + "=" + *value);
    }
    if (unverified) add_filter_term(f, "unverified");
    if (bank) add_filter_term(f, "bank");
    for (const std::string& t : terms) add_filter_term(f, typed(session, t, "--where"));
    status = list_command(list_options, session.text.characters_out, std::cout, session);
  });

  std::string who;
  auto* show = app.add_subcommand("show", "Every field of one record, decoded");
  show->add_option("who", who, "NAME or #N (record number)")->required();
  show->callback([&] {
    begin();
    status = show_command(typed(session, who, "the name"), std::cout, session);
  });

  std::vector<std::string> set_words, where_terms;
  auto* set =
      app.add_subcommand("set", "Change fields of one record, or of every member --where passes");
  set->footer(
      "Fields: level=N status=N ratio=N|none expire=YYYY-MM-DD|never expire-level=N\n"
      "expire-status=N bank=KB|none mode=N|Y|R. Nothing is written if any is refused.\n"
      "A member's next call sets the level from the host's again: for a lasting change\n"
      "give expire=TODAY expire-level=N, which the next call applies and gives the host.\n"
      "set --where TERM ... FIELD=VALUE ... changes every member the filter passes under\n"
      "one lock (filters: see bracklen --help).");
  set->add_option("words", set_words, "NAME or #N, then FIELD=VALUE ... (no NAME with --where)")
      ->required();
  set->add_option("--where", where_terms, "A filter TERM (see bracklen --help); may be repeated")
      ->type_name("TERM")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  set->add_flag("--force", session.force, "Write values the door cannot use");
  writes(set);
  set->callback([&] {
    begin();
    std::optional<ListFilter> where;
    std::vector<std::string> assignments = set_words;
    std::string target;
    if (!where_terms.empty()) {
      where.emplace();
      for (const std::string& t : where_terms)
        add_filter_term(*where, typed(session, t, "--where"));
    } else {
      target = typed(session, assignments.front(), "the name");
      assignments.erase(assignments.begin());
    }
    status = set_command(target, assignments, std::cout, session, where);
  });

  std::string path, description;
  bool delete_after_send = false;
  EntryModes queue_modes;
  auto* queue = app.add_subcommand("queue", "Queue a file for a member's next call (VORNAXIL.SND)");
  queue->footer(
      "queue NAME PATH DESCRIPTION      add an entry (PATH must exist)\n"
      "queue --list [NAME]              the entries waiting, of NAME or of all\n"
      "queue --cancel NAME [PATH]       take NAME's entries out (of PATH only)\n"
      "queue --cancel --all             take every entry out");
  queue->add_option("words", queue_modes.words, "NAME PATH DESCRIPTION");
  queue->add_flag("--delete-after-send", delete_after_send,
                  "Delete the file once it is sent or removed");
  add_entry_modes(queue, queue_modes, "Take out NAME's entries (of PATH only, when given)");
  writes(queue);
  queue->callback([&] {
    begin();
    if (run_entry_mode(ListFile::kQueue, queue_modes, "queue", 2, session, status)) return;
    const std::vector<std::string>& w = queue_modes.words;
    if (w.size() != 3) throw UsageError("queue takes NAME PATH DESCRIPTION");
    status = queue_command(typed(session, w[0], "the name"), w[1],
                           typed(session, w[2], "the description"), delete_after_send, std::cout,
                           session);
  });

  EntryModes remove_modes;
  auto* remove = app.add_subcommand(
      "remove-credit", "Take upload credit away at the member's next call (VORNAXIL.RMV)");
  remove->footer(
      "remove-credit NAME FILES KB [NOTE]   add an entry\n"
      "remove-credit --list [NAME]          the entries waiting, of NAME or of all\n"
      "remove-credit --cancel NAME          take NAME's entries out\n"
      "remove-credit --cancel --all         take every entry out");
  remove->add_option("words", remove_modes.words, "NAME FILES KB [NOTE]");
  add_entry_modes(remove, remove_modes, "Take out NAME's entries");
  writes(remove);
  remove->callback([&] {
    begin();
    if (run_entry_mode(ListFile::kRemoval, remove_modes, "remove-credit", 1, session, status))
      return;
    const std::vector<std::string>& w = remove_modes.words;
    if (w.size() < 3 || w.size() > 4) throw UsageError("remove-credit takes NAME FILES KB [NOTE]");
    status = remove_credit_command(typed(session, w[0], "the name"), w[1], w[2],
                                   w.size() == 4 ? typed(session, w[3], "the note") : "", std::cout,
                                   session);
  });

  auto* check = app.add_subcommand(
      "check", "Report what would hurt a call or a rebuild (exit 1 when found, 2 when it cannot)");
  check->callback([&] {
    begin();
    checking = true;
    status = check_command(std::cout, session);
  });

  std::string format = "csv";
  auto* exp = app.add_subcommand("export", "Every field of every record, to standard output");
  exp->footer(
      "Each row also carries the record as exported (base, its 82 bytes in hex), and the\n"
      "export ends with its record count and the member file's fingerprint, so that import\n"
      "can refuse a cut export and apply only what was edited. Read a block at a time:\n"
      "memory stays small at any size.");
  exp->add_option("--format", format, "csv or json")->check(CLI::IsMember({"csv", "json"}));
  exp->callback([&] {
    begin();
    status = export_command(format == "json" ? ExportFormat::kJson : ExportFormat::kCsv, std::cout,
                            session);
  });

  std::string file;
  bool replace = false;
  auto* imp = app.add_subcommand("import", "Apply to VORNAXIL.DAT what was edited in an export");
  imp->footer(
      "By default only the fields edited in the export are written, record by record under\n"
      "the lock, over what calls changed since; a field changed both at a call and in the\n"
      "export is refused with its record and field (--force takes the export's). An export\n"
      "without its end line, or with rows missing, is refused.");
  imp->add_option("file", file, "A CSV or JSON export")->required();
  imp->add_flag("--replace", replace,
                "Replace the whole file by the export's records (the old one kept as\n"
                "VORNAXIL.DAT.YYYYMMDD-HHMMSS.BAK)");
  imp->add_flag("--force", session.force,
                "Take the import's value of a field changed on both sides; with --replace,\n"
                "replace a file changed since the export or of another record count");
  writes(imp);
  imp->callback([&] {
    begin();
    status = import_command(file, std::cout, session, replace);
  });

  auto* undo =
      app.add_subcommand("undo", "Put back the old values of the last change (VORNAXIL.LOG)");
  undo->add_flag("--force", session.force, "Undo even what changed again since");
  writes(undo);
  undo->callback([&] {
    begin();
    status = undo_command(std::cout, session);
  });

  if (std::optional<std::string> bad = unknown_word(argc, argv)) {
    std::cerr << "bracklen: " << *bad << " (see bracklen --help)\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::RequiredError& e) {
    // The words a command lacks, as its help names them (not the parser's own names).
    std::string line = "a command is needed";
    for (const CLI::App* sub : app.get_subcommands()) {
      line = sub->get_name() + " needs more words";
      for (const CLI::Option* o : sub->get_options()) {
        if (o->get_positional()) line = sub->get_name() + " takes " + o->get_description();
      }
    }
    std::cerr << "bracklen: " << line << " (see bracklen --help)\n";
    return 2;
  } catch (const CLI::ParseError& e) {
    std::cerr << "bracklen: " << e.what() << " (see bracklen --help)\n";
    return 2;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "bracklen: cannot write standard output\n";
    return 2;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  bool checking = false;
  try {
    return run(argc, argv, checking);
  } catch (const UsageError& e) {
    std::cout.flush();
    std::cerr << "bracklen: " << e.what() << " (see bracklen --help)\n";
    return 2;
  } catch (const Refusal& e) {
    std::cout.flush();
    std::cerr << "bracklen: " << e.what() << "\n";
    return checking ? 2 : 1;
  } catch (const quorvane::FatalError& e) {
    std::cout.flush();
    std::cerr << "bracklen: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "bracklen: " << e.what() << "\n";
  }
  return 2;
}
