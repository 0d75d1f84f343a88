#pragma once
// The two champion-select windows as the assistant's core asks for them: the side panel beside
// the League client and the enemy-pick overlay over it. The window module implements this; until
// it is wired, `NoWindows` stands in and the assistant runs without showing either window.
namespace tvl::champ_select {

class Windows {
 public:
  virtual ~Windows() = default;
  // Builds, places and shows the panel window; `push_client` lets it move the client aside.
  virtual void show_panel(bool push_client) = 0;
  virtual void close_panel_window() = 0;
  // Returns the League client window to where it was when the panel moved it.
  virtual void put_client_back() = 0;
  // Builds, fits and shows the overlay when `wanted` (there are enemy slots), else closes it.
  // Called with the panel lock held: it must not read the panel view.
  virtual void show_overlay(bool wanted) = 0;
  virtual void close_overlay() = 0;
};

class NoWindows final : public Windows {
 public:
  void show_panel(bool) override {}
  void close_panel_window() override {}
  void put_client_back() override {}
  void show_overlay(bool) override {}
  void close_overlay() override {}
};

}  // namespace tvl::champ_select
