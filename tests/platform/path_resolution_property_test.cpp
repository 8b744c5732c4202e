// Path resolution against a model: seeded random trees of names that differ only in case,
// directories others may write, entries of another account and links, each looked up under
// random spellings. The model states the rules; resolve_path must agree on every lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

struct Entry {
  bool directory = false;
  bool foreign = false;      // owned by the other account
  bool open_to_all = false;  // a directory others may write (world-writable or sticky)
};

// Relative paths ("a/B") of the tree under the scratch directory.
using Tree = std::map<std::string, Entry>;

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// The rules: an exact path stands; else each missing component takes the one entry that
// matches it ignoring case (in a directory others may write, only this account's entries
// count); several matches are an error (nullopt); no match keeps the rest as spelled.
std::optional<std::string> model_resolve(const Tree& tree, const std::vector<std::string>& parts) {
  std::string exact;
  for (const auto& p : parts) exact = join(exact, p);
  if (tree.count(exact)) return exact;
  std::string resolved;
  bool searching = true;
  for (const std::string& part : parts) {
    std::string candidate = join(resolved, part);
    if (searching && !tree.count(candidate)) {
      const bool open = !resolved.empty() && tree.at(resolved).open_to_all;
      std::vector<std::string> matches;
      for (const auto& [path, entry] : tree) {
        const std::size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (dir == resolved && same_ignoring_case(name, part) && !(open && entry.foreign))
          matches.push_back(path);
      }
      if (matches.size() > 1) return std::nullopt;
      if (matches.size() == 1)
        candidate = matches[0];
      else
        searching = false;
    }
    resolved = candidate;
  }
  return resolved;
}

std::string spell(std::mt19937& rng, const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (rng() % 2) c = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

TEST(ResolvePathProperty, AgreesWithTheRulesOnRandomTrees) {
  testing::OtherAccount other;  // without root the trees hold this account's entries only
  std::mt19937 rng(20261226);
  const std::vector<std::string> names = {"a", "A", "ab", "Ab", "aB", "AB", "b"};
  for (int round = 0; round < 60; ++round) {
    testing::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    Tree tree;
    // Two levels of directories, then files and links in them.
    std::vector<std::string> dirs = {""};
    std::vector<std::string> parents = {""};
    for (int level = 0; level < 2; ++level) {
      std::vector<std::string> next;
      for (const std::string& dir : parents) {
        for (const std::string& name : names) {
          if (rng() % 3 != 0) continue;
          const std::string path = join(dir, name);
          Entry e;
          e.directory = true;
          e.open_to_all = rng() % 2;
          e.foreign = other.available() && rng() % 3 == 0;
          ASSERT_EQ(mkdir(scratch.file(path).c_str(), 0755), 0);
          if (e.open_to_all) {
            ASSERT_EQ(chmod(scratch.file(path).c_str(), rng() % 2 ? 01777 : 0777), 0);
          }
          tree[path] = e;
          next.push_back(path);
        }
      }
      dirs.insert(dirs.end(), next.begin(), next.end());
      parents = next;
    }
    for (const std::string& dir : dirs) {
      for (const std::string& name : names) {
        const std::string path = join(dir, name + ".x");
        if (tree.count(join(dir, name)) || rng() % 2) continue;
        Entry e;
        e.foreign = other.available() && rng() % 2;
        if (rng() % 4 == 0) {
          ASSERT_EQ(symlink("/etc/passwd", scratch.file(path).c_str()), 0);
        } else {
          testing::write_bytes(scratch.file(path), "x");
        }
        tree[path] = e;
      }
    }
    for (const auto& [path, entry] : tree) {
      if (entry.foreign) {
        ASSERT_EQ(lchown(scratch.file(path).c_str(), other.uid(), other.gid()), 0) << path;
      }
    }

    for (int q = 0; q < 40; ++q) {
      std::vector<std::string> parts;
      const int depth = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < depth; ++k) {
        std::string name = spell(rng, names[rng() % names.size()]);
        if (k + 1 == depth && rng() % 2) name += rng() % 2 ? ".x" : ".X";
        parts.push_back(name);
      }
      std::string query = scratch.path();
      for (const auto& p : parts) query += "/" + p;
      const std::optional<std::string> expected = model_resolve(tree, parts);
      try {
        const std::string got = resolve_path(query);
        ASSERT_TRUE(expected.has_value()) << query << " resolved to " << got;
        EXPECT_EQ(got, scratch.file(*expected)) << query;
      } catch (const FatalError& e) {
        EXPECT_FALSE(expected.has_value()) << query << ": " << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
