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
and shows them as code page 437 bytes (\xHH escapes). Exports are UTF-8 text.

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

std::string typed(const Session& s, const std::string& text, const char* what) {
  // Uses the text form that begin stores in the session, so a callback must call begin before
  // this.
  return typed_text(text, s.text, what);
}

// --list and --cancel of the two list files' commands, which share their form.
struct EntryModes {
  // Holds the plain words of the command line whichever mode is used: the parts of a new entry, or
  // the NAME and PATH that select entries.
  std::vector<std::string> words;
  bool list = false, cancel = false, all = false;
};

void add_entry_modes(CLI::App* command, EntryModes& modes, const char* cancel_help) {
  // CLI11 keeps references to these fields and fills them while parsing, so modes must outlive the
  // parse.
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
    // CLI11 uses this mode for a subcommand expanded inside its parent's help, where the stock
    // layout is kept.
    if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
    return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
           make_groups(app, mode) + make_subcommands(app, mode) + "\n" + make_footer(app);
  }
};

// What the command line gives a subcommand: the session, the top-level options, and the
// words and options of every subcommand (only the one given is filled).
struct CommandLine {
  Session session;
  bool raw = false;
  double wait = -1;
  int status = 0;
  bool* checking = nullptr;  // set when the subcommand is check, whose refusals exit 2

  ListOptions list_options;
  std::vector<std::string> terms;
  std::string name, level, status_opt, mode, ratio, expiring;
  bool unverified = false, bank = false;
  std::string who;
  std::vector<std::string> set_words, where_terms;
  bool delete_after_send = false;
  EntryModes queue_modes, remove_modes;
  std::string format = "csv";
  std::string file;
  bool replace = false;

  // Before a subcommand runs: the board's account, the text form and the wait.
  void begin() {
    const std::string account = quorvane::work_as_board_account(quorvane::board_files::kMemberFile);
    if (!account.empty()) std::cerr << "bracklen: " << account << "\n";
    session.text = TextForm::from_locale(raw, quorvane::stdout_is_terminal());
    if (wait >= 0) session.wait_seconds = wait;
  }
  void writes(CLI::App* c) {
    c->add_flag("--dry-run", session.dry_run, "Show what would change; write nothing");
  }
};

void define_list(CLI::App* list, CommandLine& c) {
  list->add_option("--name", c.name, "Only names that hold TEXT (any case)")->type_name("TEXT");
  list->add_option("--level", c.level, "Only this level, or LOW..HIGH")->type_name("N|LOW..HIGH");
  list->add_option("--status", c.status_opt, "Only this verification status")->type_name("N");
  list->add_option("--mode", c.mode, "Only this account mode")->type_name("N|Y|R");
  list->add_option("--ratio", c.ratio, "Only this ratio")->type_name("N|none");
  list->add_option("--expiring", c.expiring, "Only members whose expire date is at most DAYS away")
      ->type_name("DAYS");
  list->add_flag("--unverified", c.unverified, "Only members awaiting verification");
  list->add_flag("--bank", c.bank, "Only download-bank members");
  list->add_option("--where", c.terms, "A filter TERM (see bracklen --help); may be repeated")
      ->type_name("TERM")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  list->add_flag("--all", c.list_options.filter.include_empty,
                 "Empty slots too (when no other filter is given)");
  list->add_option("--sort", c.list_options.sort,
                   "Order by number (default), name, level, status, ratio, expire or mode")
      ->type_name("KEY");
  list->add_flag("--reverse", c.list_options.reverse, "The other way round");
  list->callback([&c] {
    c.begin();
    ListFilter& f = c.list_options.filter;
    const std::pair<const char*, std::string*> valued[] = {{"level", &c.level},
                                                           {"status", &c.status_opt},
                                                           {"mode", &c.mode},
                                                           {"ratio", &c.ratio},
                                                           {"expiring", &c.expiring}};
    if (!c.name.empty()) add_filter_term(f, "name=" + typed(c.session, c.name, "--name"));
    for (const auto& [key, value] : valued) {
      if (!value->empty()) add_filter_term(f, std::string(key) + "=" + *value);
    }
    if (c.unverified) add_filter_term(f, "unverified");
    if (c.bank) add_filter_term(f, "bank");
    for (const std::string& t : c.terms) add_filter_term(f, typed(c.session, t, "--where"));
    c.status = list_command(c.list_options, c.session.text.characters_out, std::cout, c.session);
  });
}

void define_show(CLI::App* show, CommandLine& c) {
  show->add_option("who", c.who, "NAME or #N (record number)")->required();
  show->callback([&c] {
    c.begin();
    c.status = show_command(typed(c.session, c.who, "the name"), std::cout, c.session);
  });
}

void define_set(CLI::App* set, CommandLine& c) {
  set->footer(
      "Fields: level=N status=N ratio=N|none expire=YYYY-MM-DD|never expire-level=N\n"
      "expire-status=N bank=KB|none mode=N|Y|R. Nothing is written if any is refused.\n"
      "A member's next call sets the level from the host's again: for a lasting change\n"
      "give expire=TODAY expire-level=N, which the next call applies and gives the host.\n"
      "set --where TERM ... FIELD=VALUE ... changes every member the filter passes under\n"
      "one lock (filters: see bracklen --help).");
  set->add_option("words", c.set_words, "NAME or #N, then FIELD=VALUE ... (no NAME with --where)")
      ->required();
  set->add_option("--where", c.where_terms, "A filter TERM (see bracklen --help); may be repeated")
      ->type_name("TERM")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  set->add_flag("--force", c.session.force, "Write values the door cannot use");
  c.writes(set);
  set->callback([&c] {
    c.begin();
    std::optional<ListFilter> where;
    std::vector<std::string> assignments = c.set_words;
    std::string target;
    if (!c.where_terms.empty()) {
      where.emplace();
      for (const std::string& t : c.where_terms)
        add_filter_term(*where, typed(c.session, t, "--where"));
    } else {
      target = typed(c.session, assignments.front(), "the name");
      assignments.erase(assignments.begin());
    }
    c.status = set_command(target, assignments, std::cout, c.session, where);
  });
}

void define_queue(CLI::App* queue, CommandLine& c) {
  EntryModes& modes = c.queue_modes;
  queue->footer(
      "queue NAME PATH DESCRIPTION      add an entry (PATH must exist)\n"
      "queue --list [NAME]              the entries waiting, of NAME or of all\n"
      "queue --cancel NAME [PATH]       take NAME's entries out (of PATH only)\n"
      "queue --cancel --all             take every entry out");
  queue->add_option("words", modes.words, "NAME PATH DESCRIPTION");
  queue->add_flag("--delete-after-send", c.delete_after_send,
                  "Delete the file once it is sent or removed");
  add_entry_modes(queue, modes, "Take out NAME's entries (of PATH only, when given)");
  c.writes(queue);
  queue->callback([&c, &modes] {
    c.begin();
    if (run_entry_mode(ListFile::kQueue, modes, "queue", 2, c.session, c.status)) return;
    const std::vector<std::string>& w = modes.words;
    if (w.size() != 3) throw UsageError("queue takes NAME PATH DESCRIPTION");
    c.status = queue_command(typed(c.session, w[0], "the name"), w[1],
                             typed(c.session, w[2], "the description"), c.delete_after_send,
                             std::cout, c.session);
  });
}

void define_remove_credit(CLI::App* remove, CommandLine& c) {
  EntryModes& modes = c.remove_modes;
  remove->footer(
      "remove-credit NAME FILES KB [NOTE]   add an entry\n"
      "remove-credit --list [NAME]          the entries waiting, of NAME or of all\n"
      "remove-credit --cancel NAME          take NAME's entries out\n"
      "remove-credit --cancel --all         take every entry out");
  remove->add_option("words", modes.words, "NAME FILES KB [NOTE]");
  add_entry_modes(remove, modes, "Take out NAME's entries");
  c.writes(remove);
  remove->callback([&c, &modes] {
    c.begin();
    if (run_entry_mode(ListFile::kRemoval, modes, "remove-credit", 1, c.session, c.status)) return;
    const std::vector<std::string>& w = modes.words;
    if (w.size() < 3 || w.size() > 4) throw UsageError("remove-credit takes NAME FILES KB [NOTE]");
    c.status = remove_credit_command(typed(c.session, w[0], "the name"), w[1], w[2],
                                     w.size() == 4 ? typed(c.session, w[3], "the note") : "",
                                     std::cout, c.session);
  });
}

void define_check(CLI::App* check, CommandLine& c) {
  check->callback([&c] {
    c.begin();
    *c.checking = true;
    c.status = check_command(std::cout, c.session);
  });
}

void define_export(CLI::App* exp, CommandLine& c) {
  exp->footer(
      "Each row also carries the record as exported (base, its 82 bytes in hex), and the\n"
      "export ends with its record count and the member file's fingerprint, so that import\n"
      "can refuse a cut export and apply only what was edited. Read a block at a time:\n"
      "memory stays small at any size.");
  exp->add_option("--format", c.format, "csv or json")->check(CLI::IsMember({"csv", "json"}));
  exp->callback([&c] {
    c.begin();
    c.status = export_command(c.format == "json" ? ExportFormat::kJson : ExportFormat::kCsv,
                              std::cout, c.session);
  });
}

void define_import(CLI::App* imp, CommandLine& c) {
  imp->footer(
      "By default only the fields edited in the export are written, record by record under\n"
      "the lock, over what calls changed since; a field changed both at a call and in the\n"
      "export is refused with its record and field (--force takes the export's). An export\n"
      "without its end line, or with rows missing, is refused.");
  imp->add_option("file", c.file, "A CSV or JSON export")->required();
  imp->add_flag("--replace", c.replace,
                "Replace the whole file by the export's records (the old one kept as\n"
                "VORNAXIL.DAT.YYYYMMDD-HHMMSS.BAK)");
  imp->add_flag("--force", c.session.force,
                "Take the import's value of a field changed on both sides; with --replace,\n"
                "replace a file changed since the export or of another record count");
  c.writes(imp);
  imp->callback([&c] {
    c.begin();
    c.status = import_command(c.file, std::cout, c.session, c.replace);
  });
}

void define_undo(CLI::App* undo, CommandLine& c) {
  undo->add_flag("--force", c.session.force, "Undo even what changed again since");
  c.writes(undo);
  undo->callback([&c] {
    c.begin();
    c.status = undo_command(std::cout, c.session);
  });
}

// Every subcommand, as ninja keeps its tools in one table: its name, its line of help, and
// what gives it its words and runs it.
struct Subcommand {
  const char* name;
  const char* help;
  void (*define)(CLI::App* command, CommandLine& line);
};

const Subcommand kSubcommands[] = {
    {"list", "One row per member record (members only by default)", define_list},
    {"show", "Every field of one record, decoded", define_show},
    {"set", "Change fields of one record, or of every member --where passes", define_set},
    {"queue", "Queue a file for a member's next call (VORNAXIL.SND)", define_queue},
    {"remove-credit", "Take upload credit away at the member's next call (VORNAXIL.RMV)",
     define_remove_credit},
    {"check", "Report what would hurt a call or a rebuild (exit 1 when found, 2 when it cannot)",
     define_check},
    {"export", "Every field of every record, to standard output", define_export},
    {"import", "Apply to VORNAXIL.DAT what was edited in an export", define_import},
    {"undo", "Put back the old values of the last change (VORNAXIL.LOG)", define_undo},
};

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
    std::string names;
    for (const Subcommand& c : kSubcommands) {
      if (w == c.name) return std::nullopt;
      names += std::string(names.empty() ? "" : ", ") + c.name;
    }
    return "unknown command \"" + shown + "\" (" + names + ")";
  }
  return std::nullopt;
}

// Reports a command line the parser refused; the exit status 2, or 0 for help and version.
int parse_failure(CLI::App& app, const CLI::ParseError& e) {
  if (dynamic_cast<const CLI::CallForHelp*>(&e) || dynamic_cast<const CLI::CallForAllHelp*>(&e) ||
      dynamic_cast<const CLI::CallForVersion*>(&e))
    return app.exit(e);
  std::string line = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    // The words a command lacks, as its help names them (not the parser's own names).
    line = "a command is needed";
    for (const CLI::App* sub : app.get_subcommands()) {
      line = sub->get_name() + " needs more words";
      for (const CLI::Option* o : sub->get_options()) {
        if (o->get_positional()) line = sub->get_name() + " takes " + o->get_description();
      }
    }
  }
  std::cerr << "bracklen: " << line << " (see bracklen --help)\n";
  return 2;
}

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

  CommandLine line;
  line.checking = &checking;
  line.session.notes = &std::cerr;
  for (int i = 1; i < argc; ++i) line.session.command += (i > 1 ? " " : "") + std::string(argv[i]);
  app.add_flag("--raw", line.raw,
               "Names and texts as code page 437 bytes, in and out (\\xHH escapes)");
  app.add_option("--wait", line.wait, "Give up after SECONDS waiting for a file in use")
      ->check(CLI::NonNegativeNumber)
      ->type_name("SECONDS");
  for (const Subcommand& c : kSubcommands) c.define(app.add_subcommand(c.name, c.help), line);

  if (std::optional<std::string> bad = unknown_word(argc, argv)) {
    std::cerr << "bracklen: " << *bad << " (see bracklen --help)\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return parse_failure(app, e);
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "bracklen: cannot write standard output\n";
    return 2;
  }
  return line.status;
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
