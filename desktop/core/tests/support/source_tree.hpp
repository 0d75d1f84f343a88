#pragma once
// The checkout the tests were built from, as the consistency checkers read it at test time: its
// files, the names a pattern finds in them, and the broken copies that show a checker can fail.
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::test {

using Names = std::set<std::string>;

// The root of the checkout.
std::filesystem::path source_root();
// A file of the checkout, by its path from the root; empty when it cannot be read.
std::string source_text(const std::filesystem::path& relative);
// The files directly in a folder of the checkout whose names end with `ending`, joined in name
// order.
std::string source_texts(const std::filesystem::path& folder, std::string_view ending);

// Every file below a folder of the checkout whose name ends with one of `endings`, by its path
// from that folder.
std::map<std::string, std::string> source_files_below(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& endings);

// The lines of `text` that hold `part`, for a pattern that is slow over a whole tree of scripts.
std::string lines_with(const std::string& text, std::string_view part);
// The first capture of every match of `pattern` in `text`.
Names captures_in(const std::string& text, const std::regex& pattern);
// The names of `a` that `b` lacks.
Names names_without(const Names& a, const Names& b);
// The names joined by ", "; "(none)" when there is none.
std::string listed(const Names& names);
// Adds to `faults` the line "<what>: <names>" for the names of `a` that `b` lacks, if any.
void one_way(std::vector<std::string>& faults, const Names& a, const Names& b, std::string_view what);
// Both ways: the names of `a` that `b` lacks and those of `b` that `a` lacks, each under the
// names of the two places ("in <a>, not in <b>").
void both_ways(std::vector<std::string>& faults, const Names& a, std::string_view a_name, const Names& b,
               std::string_view b_name);

// `text` with its first `from` made `to`: a broken input for a checker to catch. Fails the
// running test when `from` is not there, so a moved text cannot leave the copy unbroken.
std::string broken_copy(std::string text, std::string_view from, std::string_view to);

}  // namespace tvl::test
