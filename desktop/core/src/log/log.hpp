#pragma once
// Structured log events: level, target (a module path such as tvl_desktop::app), a short English
// message and named fields. One process-wide file sink writes info and above.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::log {

enum class Level { Error, Warn, Info, Debug, Trace };
std::string_view level_name(Level l);

// One named value of an event, already formatted as text.
struct Field {
  std::string name;
  std::string value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Field(std::string_view n, I v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, double v);
  template <class T>
  Field(std::string_view n, const std::optional<T>& v) : Field(v ? Field(n, *v) : Field(n, "none")) {}
};

struct Event {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // The value of field `name`, when the event has it.
  std::optional<std::string> field(std::string_view name) const;
};

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  emit(Level::Error, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  emit(Level::Warn, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  emit(Level::Info, t, m, f);
}
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  emit(Level::Debug, t, m, f);
}

// The file line of an event, without the line break: time stamp (UTC, microseconds), level,
// target, message, then the fields as name=value.
std::string format_line(const Event& e);

// The size past which the log file becomes the one older file (its name with ".1") and a new
// file starts.
inline constexpr std::uint64_t kLogFileCap = 10u << 20;
// Opens `file` for appending and makes it the process-wide sink, capped at `cap` bytes. False
// when the file does not open or a sink is already installed.
bool install_file_sink(const std::filesystem::path& file, std::uint64_t cap = kLogFileCap);
// Lines of one kind (level, target and message) past this many a minute are counted instead of
// written; the count is written once the minute is over, as "repeated lines not written" with
// the first and the last of the lines held back (their times and fields).
inline constexpr int kRepeatsPerMinute = 20;
// Writes the counts of the kinds whose minute is over, as the kind's next line would, and answers
// how long until the next minute that holds lines back ends; none while no kind holds one back.
std::optional<std::chrono::steady_clock::duration> end_finished_minutes();
// Writes what every kind has held back so far, its minute over or not: for the program's end.
void write_held_back();
// Runs `wake` whenever a kind holds back the first line of its minute (outside the log's locks),
// so that a timer can wait for that minute's end; empty: none.
void set_hold_wake(std::function<void()> wake);
// The clock the repeat count reads: the steady clock unless a test sets another.
using SteadyNow = std::chrono::steady_clock::time_point (*)();
void set_repeat_clock(SteadyNow now);
// The most detailed level the file sink writes; info unless changed (TVL_LOG=debug at start).
void set_file_level(Level level);
// Keeps the info and above events emitted before the file sink is installed, up to `limit` of
// them, and writes them first when install_file_sink opens its file, so a warning of the start is
// not lost. Events past the limit are counted and the count written after the kept ones.
inline constexpr std::size_t kEarlyEventLimit = 64;
void hold_early_events(std::size_t limit = kEarlyEventLimit);

// Records every event (all levels) while it lives; for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // Events with this message, in order.
  std::vector<Event> named(std::string_view message) const;
  // Every captured line, formatted, joined by line breaks.
  std::string text() const;

 private:
  friend void emit(Level, std::string_view, std::string_view, std::initializer_list<Field>);
  struct Impl;
  Impl* impl_;
};

}  // namespace tvl::log
