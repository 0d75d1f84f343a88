#include "log/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fmt/format.h>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "log/targets.hpp"

namespace tvl::log {

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

Field::Field(std::string_view n, double v) : name(n), value(fmt::format("{}", v)) {}

std::optional<std::string> Event::field(std::string_view n) const {
  for (const auto& f : fields)
    if (f.name == n) return f.value;
  return std::nullopt;
}

namespace {

// A value is written bare unless it could be misread: then it is quoted with escapes, so one
// event always stays one line.
void append_value(std::string& out, std::string_view v) {
  bool bare = !v.empty() && std::none_of(v.begin(), v.end(), [](unsigned char c) {
    return c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f;
  });
  if (bare) {
    out += v;
    return;
  }
  out += '"';
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\x{:02x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_text(std::string& out, std::string_view v) {
  for (char c : v) out += (c == '\n' || c == '\r') ? ' ' : c;
}

void append_fields(std::string& out, const std::vector<Field>& fields) {
  for (const auto& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    append_value(out, f.value);
  }
}

// UTC to the microsecond: 2025-12-06T05:46:40.000042Z.
std::string time_text(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::atomic<int> sink_fd{-1};
std::atomic<Level> file_level{Level::Info};

// The file behind the sink, set once when it opens, and how much it holds.
std::filesystem::path sink_path;
std::uint64_t sink_cap = kLogFileCap;
std::atomic<std::uint64_t> sink_bytes{0};
std::atomic<bool> rotating{false};

// How many lines of each kind the current minute has written and held back, and the first and
// the last of those held back.
struct KindCount {
  Level level;
  std::string target;
  std::string message;
  std::chrono::steady_clock::time_point since;
  int written = 0;
  std::uint64_t held_back = 0;
  std::optional<Event> first_held{};
  std::optional<Event> last_held{};
};
// Past this many kinds in a minute, a new kind's lines are written without counting.
constexpr std::size_t kKindsCounted = 1024;
constexpr auto kRepeatWindow = std::chrono::minutes(1);
std::atomic<SteadyNow> repeat_now{&std::chrono::steady_clock::now};
std::mutex kinds_mutex;
using Kinds = std::map<std::string, KindCount, std::less<>>;
Kinds kinds;
std::chrono::steady_clock::time_point kinds_swept{};
// Told when a kind holds back the first line of its minute.
std::mutex hold_wake_mutex;
std::function<void()> hold_wake;

std::mutex captures_mutex;
std::vector<Capture*> captures;

// Events of the start, kept until the file sink opens (hold_early_events).
std::atomic<bool> holding{false};
std::mutex held_mutex;
std::vector<Event> held;
std::size_t held_limit = 0;
std::size_t held_dropped = 0;

// Starts a new file once the sink holds its cap: the file becomes the older one (replacing the
// one before) and a new file takes its place behind the same descriptor, so a line written
// meanwhile goes to one file or the other, whole. One thread rotates; the others go on writing.
void rotate_past_cap(int fd) {
  if (sink_bytes.load() <= sink_cap || rotating.exchange(true)) return;
  auto older = sink_path;
  older += ".1";
  if (::rename(sink_path.c_str(), older.c_str()) == 0) {
    int fresh = ::open(sink_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fresh >= 0) {
      ::dup3(fresh, fd, O_CLOEXEC);
      ::close(fresh);
    }
  } else {
    // Without a rename the file starts again, so it still stays within its cap.
    [[maybe_unused]] auto r = ::ftruncate(fd, 0);
  }
  sink_bytes = 0;
  rotating = false;
}

void write_line(int fd, const Event& e) {
  // One write per line on an append-only descriptor keeps concurrent lines whole.
  std::string line = format_line(e) + '\n';
  if (::write(fd, line.data(), line.size()) > 0) sink_bytes += line.size();
  rotate_past_cap(fd);
}

std::string kind_of(const Event& e) {
  return fmt::format("{}\x1f{}\x1f{}", level_name(e.level), e.target, e.message);
}

// A line held back as its count names it: its time and its fields.
std::string held_back_text(const Event& e) {
  std::string out = time_text(e.time);
  append_fields(out, e.fields);
  return out;
}

Event held_back_line(const KindCount& kind) {
  const auto& first = *kind.first_held;
  return Event{std::chrono::system_clock::now(),
               kind.level,
               kind.target,
               "repeated lines not written",
               {{"line", kind.message},
                {"count", kind.held_back},
                {"first", held_back_text(first)},
                {"last", held_back_text(kind.last_held.value_or(first))}}};
}

// Ends the minute of the kind at `it`: the count of what it held back, if any, goes to `counts`.
Kinds::iterator end_minute(Kinds::iterator it, std::vector<Event>& counts) {
  if (it->second.held_back > 0) counts.push_back(held_back_line(it->second));
  return kinds.erase(it);
}

bool minute_over(const KindCount& kind, std::chrono::steady_clock::time_point now) {
  return now - kind.since >= kRepeatWindow;
}

// Ends the minute of every kind that `over` names (under kinds_mutex); the counts go to `counts`.
template <class Over>
void end_minutes(Over over, std::vector<Event>& counts) {
  for (auto it = kinds.begin(); it != kinds.end();) it = over(it->second) ? end_minute(it, counts) : std::next(it);
}

// Holds `e` back in its kind's count; true when it is the first line the kind holds this minute.
bool hold_back(KindCount& kind, const Event& e) {
  ++kind.held_back;
  if (!kind.first_held) {
    kind.first_held = e;
    return true;
  }
  kind.last_held = e;
  return false;
}

enum class Counted { Written, HeldBack, FirstHeldBack };

// Whether `e` is written, after the counts of kinds whose minute is over (added to `counts`).
Counted count_kind(const Event& e, std::vector<Event>& counts) {
  const auto now = repeat_now.load()();
  const auto key = kind_of(e);
  std::lock_guard lock(kinds_mutex);
  if (now - kinds_swept >= std::chrono::seconds(1)) {
    kinds_swept = now;
    end_minutes([now](const KindCount& k) { return minute_over(k, now); }, counts);
  }
  auto it = kinds.find(key);
  if (it != kinds.end() && minute_over(it->second, now)) {
    end_minute(it, counts);
    it = kinds.end();
  }
  if (it == kinds.end()) {
    if (kinds.size() >= kKindsCounted) return Counted::Written;
    it = kinds.emplace(key, KindCount{e.level, e.target, e.message, now}).first;
  }
  if (it->second.written < kRepeatsPerMinute) {
    ++it->second.written;
    return Counted::Written;
  }
  return hold_back(it->second, e) ? Counted::FirstHeldBack : Counted::HeldBack;
}

void wake_for_hold() {
  std::function<void()> wake;
  {
    std::lock_guard lock(hold_wake_mutex);
    wake = hold_wake;
  }
  if (wake) wake();
}

// Writes `e` to the file unless its kind has written its share of the minute.
void write_counted(int fd, const Event& e) {
  std::vector<Event> counts;
  const auto counted = count_kind(e, counts);
  for (const auto& c : counts) write_line(fd, c);
  if (counted == Counted::Written) write_line(fd, e);
  if (counted == Counted::FirstHeldBack) wake_for_hold();
}

// Writes the counts of the kinds that `over` names, their minutes ended.
template <class Over>
void write_ended(Over over) {
  int fd = sink_fd.load();
  if (fd < 0) return;
  std::vector<Event> counts;
  {
    std::lock_guard lock(kinds_mutex);
    end_minutes(over, counts);
  }
  for (const auto& c : counts) write_line(fd, c);
}

}  // namespace

struct Capture::Impl {
  mutable std::mutex mutex;
  std::vector<Event> events;
};

std::string format_line(const Event& e) {
  std::string out = time_text(e.time);
  out += fmt::format(" {:>5} ", level_name(e.level));
  out += e.target;
  out += ": ";
  append_text(out, e.message);
  append_fields(out, e.fields);
  return out;
}

std::optional<std::chrono::steady_clock::duration> end_finished_minutes() {
  const auto now = repeat_now.load()();
  write_ended([now](const KindCount& k) { return minute_over(k, now); });
  std::optional<std::chrono::steady_clock::duration> next;
  std::lock_guard lock(kinds_mutex);
  for (const auto& [key, kind] : kinds) {
    if (kind.held_back == 0) continue;
    const auto left = kind.since + kRepeatWindow - now;
    if (!next || left < *next) next = left;
  }
  return next;
}

void write_held_back() {
  write_ended([](const KindCount& k) { return k.held_back > 0; });
}

void set_hold_wake(std::function<void()> wake) {
  std::lock_guard lock(hold_wake_mutex);
  hold_wake = std::move(wake);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  int fd = sink_fd.load();
  bool any_capture;
  {
    std::lock_guard lock(captures_mutex);
    any_capture = !captures.empty();
  }
  bool to_file = fd >= 0 && level <= file_level.load();
  bool to_hold = fd < 0 && level <= Level::Info && holding.load();
  if (!to_file && !to_hold && !any_capture) return;

  Event e{std::chrono::system_clock::now(), level, std::string(target), std::string(message),
          std::vector<Field>(fields)};
  if (to_hold) {
    std::unique_lock lock(held_mutex);
    // The sink may have opened meanwhile and taken what was kept: this one goes straight to it.
    if (int now_fd = sink_fd.load(); now_fd >= 0) {
      lock.unlock();
      if (level <= file_level.load()) write_counted(now_fd, e);
    } else if (held.size() < held_limit) {
      held.push_back(e);
    } else {
      ++held_dropped;
    }
  }
  if (to_file) write_counted(fd, e);
  if (any_capture) {
    std::lock_guard lock(captures_mutex);
    for (auto* c : captures) {
      std::lock_guard inner(c->impl_->mutex);
      c->impl_->events.push_back(e);
    }
  }
}

void set_file_level(Level level) { file_level = level; }

void set_repeat_clock(SteadyNow now) { repeat_now = now ? now : &std::chrono::steady_clock::now; }

bool install_file_sink(const std::filesystem::path& file, std::uint64_t cap) {
  if (sink_fd.load() >= 0) return false;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::vector<Event> kept;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(held_mutex);
    if (sink_fd.load() >= 0) {
      ::close(fd);
      return false;
    }
    sink_path = file;
    sink_cap = cap;
    sink_bytes = size;
    sink_fd = fd;
    kept.swap(held);
    dropped = std::exchange(held_dropped, 0);
    holding = false;
  }
  for (const auto& e : kept)
    if (e.level <= file_level.load()) write_line(fd, e);
  if (dropped > 0)
    write_line(fd, Event{std::chrono::system_clock::now(), Level::Warn, std::string(kLogTarget), "early log lines dropped",
                         {{"count", dropped}}});
  return true;
}

void hold_early_events(std::size_t limit) {
  std::lock_guard lock(held_mutex);
  if (sink_fd.load() >= 0) return;
  held_limit = limit;
  holding = true;
}

Capture::Capture() : impl_(new Impl) {
  std::lock_guard lock(captures_mutex);
  captures.push_back(this);
}

Capture::~Capture() {
  {
    std::lock_guard lock(captures_mutex);
    std::erase(captures, this);
  }
  delete impl_;
}

std::vector<Event> Capture::events() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->events;
}

std::vector<Event> Capture::named(std::string_view message) const {
  std::vector<Event> out;
  for (auto& e : events())
    if (e.message == message) out.push_back(e);
  return out;
}

std::string Capture::text() const {
  std::string out;
  for (auto& e : events()) out += format_line(e) + '\n';
  return out;
}

}  // namespace tvl::log
