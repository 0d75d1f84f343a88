#include <algorithm>

#include "platform/processes.hpp"

namespace tvl::platform {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::vector<std::uint32_t> processes_named(const Processes& processes, std::string_view name,
                                           const std::vector<std::uint32_t>& excluded) {
  std::vector<std::uint32_t> out;
  auto snapshot = processes.snapshot();
  if (!snapshot || name.empty()) return out;
  for (const auto& p : *snapshot) {
    if (std::find(excluded.begin(), excluded.end(), p.pid) != excluded.end()) continue;
    if (std::any_of(p.names.begin(), p.names.end(), [&](const std::string& n) { return same_name(n, name); }))
      out.push_back(p.pid);
  }
  return out;
}

}  // namespace tvl::platform
