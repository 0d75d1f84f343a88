/*
 * Keeps processes and registry values in plain public members that a test fills in and the lookups
 * read at call time. Nothing here locks, so a test must not change them while another thread
 * looks.
 */
#pragma once
// Test doubles of the process table and the registry.
#include <map>
#include <stdexcept>
#include <tuple>
#include <variant>

#include "platform/processes.hpp"
#include "platform/registry.hpp"

namespace tvl::test {

class FakeProcesses final : public platform::Processes {
 public:
  struct Process {
    std::uint32_t pid = 0;
    std::string name;
    // What a look at the process gives.
    std::variant<platform::ProcessInfo, platform::InspectFailure> look = platform::ProcessInfo{};
  };
  std::vector<Process> table;
  bool snapshot_fails = false;
  bool snapshot_throws = false;  // a fault no caller expects, escaping from deep inside a task
  bool elevated_now = false;

  // Duplicate pids are not rejected: snapshot lists both, inspect finds the first.
  FakeProcesses& add(std::uint32_t pid, std::string name,
                     std::variant<platform::ProcessInfo, platform::InspectFailure> look = platform::ProcessInfo{}) {
    table.push_back({pid, std::move(name), std::move(look)});
    return *this;
  }

  // A null result means the snapshot failed; an empty table gives a non-null, empty list. Throwing
  // takes precedence when both flags are set.
  platform::ProcessSnapshot snapshot() const override {
    if (snapshot_throws) throw std::runtime_error("process table in pieces");
    if (snapshot_fails) return nullptr;
    auto out = std::make_shared<std::vector<platform::ProcessEntry>>();
    for (const auto& p : table) out->push_back({p.pid, {p.name}});
    return out;
  }
  // Independent of the snapshot flags. A listed process can still fail here through its look, and
  // a pid not in the table is Gone.
  std::expected<platform::ProcessInfo, platform::InspectFailure> inspect(std::uint32_t pid) const override {
    for (const auto& p : table) {
      if (p.pid != pid) continue;
      if (auto* info = std::get_if<platform::ProcessInfo>(&p.look)) return *info;
      return std::unexpected(std::get<platform::InspectFailure>(p.look));
    }
    return std::unexpected(platform::InspectFailure::Gone);
  }
  bool elevated() const override { return elevated_now; }
};

class FakeRegistry final : public platform::Registry {
 public:
  std::map<std::tuple<platform::Hive, std::string, std::string>, std::string> values;

  // Key and name must match the stored spelling exactly, case included.
  std::optional<std::string> text(platform::Hive hive, std::string_view key, std::string_view name) const override {
    auto it = values.find({hive, std::string(key), std::string(name)});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace tvl::test
