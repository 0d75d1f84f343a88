#include "log/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fmt/format.h>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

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

std::atomic<int> sink_fd{-1};
std::atomic<Level> file_level{Level::Info};

// The file behind the sink, set once when it opens, and how much it holds.
std::filesystem::path sink_path;
std::uint64_t sink_cap = kLogFileCap;
std::atomic<std::uint64_t> sink_bytes{0};
std::atomic<bool> rotating{false};

// How many lines of each kind the current minute has written and held back.
struct KindCount {
  Level level;
  std::string target;
  std::string message;
  std::chrono::steady_clock::time_point since;
  int written = 0;
  std::uint64_t held_back = 0;
};
// Past this many kinds in a minute, a new kind's lines are written without counting.
constexpr std::size_t kKindsCounted = 1024;
constexpr auto kRepeatWindow = std::chrono::minutes(1);
std::atomic<SteadyNow> repeat_now{&std::chrono::steady_clock::now};
std::mutex kinds_mutex;
using Kinds = std::map<std::string, KindCount, std::less<>>;
Kinds kinds;
std::chrono::steady_clock::time_point kinds_swept{};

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

Event held_back_line(const KindCount& kind) {
  return Event{std::chrono::system_clock::now(), kind.level, kind.target, "repeated lines not written",
               {{"line", kind.message}, {"count", kind.held_back}}};
}

// Ends the minute of the kind at `it`: the count of what it held back, if any, goes to `counts`.
Kinds::iterator end_minute(Kinds::iterator it, std::vector<Event>& counts) {
  if (it->second.held_back > 0) counts.push_back(held_back_line(it->second));
  return kinds.erase(it);
}

// Whether `e` is written, after the counts of kinds whose minute is over (added to `counts`).
bool count_kind(const Event& e, std::vector<Event>& counts) {
  const auto now = repeat_now.load()();
  const auto key = kind_of(e);
  auto over = [now](const Kinds::iterator& it) { return now - it->second.since >= kRepeatWindow; };
  std::lock_guard lock(kinds_mutex);
  if (now - kinds_swept >= std::chrono::seconds(1)) {
    kinds_swept = now;
    for (auto it = kinds.begin(); it != kinds.end();) it = over(it) ? end_minute(it, counts) : std::next(it);
  }
  auto it = kinds.find(key);
  if (it != kinds.end() && over(it)) {
    end_minute(it, counts);
    it = kinds.end();
  }
  if (it == kinds.end()) {
    if (kinds.size() >= kKindsCounted) return true;
    it = kinds.emplace(key, KindCount{e.level, e.target, e.message, now}).first;
  }
  if (it->second.written < kRepeatsPerMinute) {
    ++it->second.written;
    return true;
  }
  ++it->second.held_back;
  return false;
}

// Writes `e` to the file unless its kind has written its share of the minute.
void write_counted(int fd, const Event& e) {
  std::vector<Event> counts;
  const bool write = count_kind(e, counts);
  for (const auto& c : counts) write_line(fd, c);
  if (write) write_line(fd, e);
}

}  // namespace

struct Capture::Impl {
  mutable std::mutex mutex;
  std::vector<Event> events;
};

std::string format_line(const Event& e) {
  auto since = e.time.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} ", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros,
                                level_name(e.level));
  out += e.target;
  out += ": ";
  append_text(out, e.message);
  for (const auto& f : e.fields) {
    out += ' ';
    out += f.name;
    out += '=';
    append_value(out, f.value);
  }
  return out;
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
    write_line(fd, Event{std::chrono::system_clock::now(), Level::Warn, "tvl_desktop::log", "early log lines dropped",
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
