#pragma once
// What a folder held when it was last looked at: each entry by name, in the order the folder
// listed them, with the mark of its file (links followed). A look at some names only takes up the
// entries made, removed, renamed or written under those names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/file_mark.hpp"

namespace tvl::files {

namespace fs = std::filesystem;

struct EntryFacts {
  std::uint64_t entry_inode = 0;  // the entry's own, as listed (a link's, not its target's)
  std::optional<FileMark> mark;   // none when it cannot be looked at (a dangling link)
  bool folder = false;
  bool regular = false;
  bool operator==(const EntryFacts&) const = default;
};

struct Listing {
  std::vector<std::string> names;  // in listing order; a name added later comes last
  std::unordered_map<std::string, EntryFacts> entries;
  bool operator==(const Listing&) const = default;
};

// The folder's entries now, each looked at; none when it cannot be listed.
std::optional<Listing> list_folder(const fs::path& dir);
// `listing` with the named entries looked at again: one gone leaves it, one new joins at the end.
void look_again(const fs::path& dir, Listing& listing, const std::set<std::string>& names);

}  // namespace tvl::files
