/*
 * Turns each window call into a short text and appends it to one list, so a test can compare the
 * whole sequence at once. A lock guards the list, so calls may come from another thread than the
 * one that checks them.
 */
#pragma once
// Test double of the champion-select windows: every call recorded in order.
#include <mutex>
#include <string>
#include <vector>

#include "champ_select/windows.hpp"

namespace tvl::test {

class RecordingWindows final : public champ_select::Windows {
 public:
  // The argument becomes part of the text, so a test can tell the two forms apart.
  void show_panel(bool push_client) override { add(push_client ? "show_panel push" : "show_panel"); }
  void close_panel_window() override { add("close_panel_window"); }
  void put_client_back() override { add("put_client_back"); }
  void show_overlay(bool wanted) override { add(wanted ? "show_overlay" : "show_overlay none"); }
  void close_overlay() override { add("close_overlay"); }

  // Hands out a copy, which later calls do not change.
  std::vector<std::string> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(m_);
    calls_.clear();
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(m_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex m_;
  std::vector<std::string> calls_;
};

}  // namespace tvl::test
