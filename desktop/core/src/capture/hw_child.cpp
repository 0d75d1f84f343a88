/*
 * Turns one Hardware's answers into a compact JSON text and rebuilds a Hardware from such a text,
 * so that the questions can be asked in another process. hardware_answers queries a live source
 * and writes; hardware_from_answers checks the text into an Answers record, which RecordedHardware
 * then serves. ChildHardware joins the two: its first question runs the child, decodes the output
 * and keeps either that record or the fallback's source. Writer and reader share kCodecs for the
 * encoder keys, but the other member names are spelled out on both sides and have to change
 * together.
 */
#include "capture/hw_child.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "json/json.hpp"
#include "platform/spawn.hpp"

namespace tvl::capture {

namespace {

using json::Json;

// Both directions loop over this table, so a codec without a row here is neither written nor read
// back.
constexpr std::pair<VideoCodec, const char*> kCodecs[] = {
    {VideoCodec::H264, "h264"}, {VideoCodec::Hevc, "hevc"}, {VideoCodec::Av1, "av1"}};

struct Answers {
  std::vector<std::optional<AdapterRecord>> adapters;
  // Indexed by the numeric value of VideoCodec, which therefore has to stay within 0..2; another
  // codec needs a larger array as well as a row in kCodecs.
  std::vector<std::string> encoders[3];
  std::optional<std::uint64_t> memory;
  std::uint32_t processors = 0;
  std::optional<Monitor> monitor;
};

class RecordedHardware final : public Hardware {
 public:
  explicit RecordedHardware(Answers a) : a_(std::move(a)) {}
  std::vector<std::optional<AdapterRecord>> adapters() override { return a_.adapters; }
  std::vector<std::string> encoder_vendor_texts(VideoCodec codec) override {
    return a_.encoders[static_cast<std::size_t>(codec)];
  }
  std::optional<std::uint64_t> total_memory_bytes() override { return a_.memory; }
  std::uint32_t processor_count() override { return a_.processors; }
  std::optional<Monitor> display_mode() override { return a_.monitor; }

 private:
  Answers a_;
};

// Asks the child once, at the first question; every later question is answered by the same
// source. The survey asks from one thread.
class ChildHardware final : public Hardware {
 public:
  ChildHardware(std::vector<std::string> child, std::function<std::unique_ptr<Hardware>()> fallback,
                std::function<void(const std::string&)> failed)
      : child_(std::move(child)), fallback_(std::move(fallback)), failed_(std::move(failed)) {}

  std::vector<std::optional<AdapterRecord>> adapters() override { return source().adapters(); }
  std::vector<std::string> encoder_vendor_texts(VideoCodec codec) override {
    return source().encoder_vendor_texts(codec);
  }
  std::optional<std::uint64_t> total_memory_bytes() override { return source().total_memory_bytes(); }
  std::uint32_t processor_count() override { return source().processor_count(); }
  std::optional<Monitor> display_mode() override { return source().display_mode(); }

 private:
  Hardware& source() {
    if (source_) return *source_;
    auto text = platform::run_for_output(child_, kSurveyAnswerMaxBytes, kSurveyChildLimit);
    // A failed run and a text that does not decode both end as one error string, so they share the
    // fallback branch below.
    auto answer = text ? hardware_from_answers(*text) : std::unexpected(text.error());
    if (answer) {
      source_ = std::move(*answer);
    } else {
      // `failed_` may be empty, but `fallback_` may not, and it has to return a non-null source
      // because the result is dereferenced below. Once stored, that source also serves the later
      // questions and the child is not tried again.
      if (failed_) failed_(answer.error());
      source_ = fallback_();
    }
    return *source_;
  }

  std::vector<std::string> child_;
  std::function<std::unique_ptr<Hardware>()> fallback_;
  std::function<void(const std::string&)> failed_;
  std::unique_ptr<Hardware> source_;
};

// A count or id of the record; anything but a whole number in range fails the record.
struct BadAnswer {
  // Points at the string literal given to whole(), so it is still valid after the stack has
  // unwound to the handler.
  const char* field;
};

// A missing key throws Json::exception from at(); a negative number, a fraction, another type or a
// value above T's maximum throws BadAnswer. For a 32-bit T, 4294967295 passes and 4294967296
// fails.
template <class T>
T whole(const Json& j, const char* field) {
  const Json& v = j.at(field);
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<T>::max()) throw BadAnswer{field};
  return static_cast<T>(v.get<std::uint64_t>());
}

Json monitor_json(const Monitor& m) { return Json{{"width", m.width}, {"height", m.height}, {"refreshHz", m.refresh_hz}}; }

Monitor monitor_of(const Json& j) {
  return {whole<std::uint32_t>(j, "width"), whole<std::uint32_t>(j, "height"), whole<std::uint32_t>(j, "refreshHz")};
}

}  // namespace

std::string hardware_answers(Hardware& hw) {
  Json adapters = Json::array();
  for (const auto& a : hw.adapters()) {
    if (!a) {
      // Null holds the adapter's place, so the list read back has the same length and order.
      adapters.push_back(nullptr);
      continue;
    }
    adapters.push_back({{"name", a->name},
                        {"vendorId", a->vendor_id},
                        {"deviceId", a->device_id},
                        {"dedicatedBytes", a->dedicated_bytes},
                        {"software", a->software}});
  }
  Json encoders = Json::object();
  for (auto [codec, name] : kCodecs) encoders[name] = hw.encoder_vendor_texts(codec);
  Json out{{"adapters", std::move(adapters)}, {"encoders", std::move(encoders)}, {"processors", hw.processor_count()}};
  auto memory = hw.total_memory_bytes();
  // An unknown value is written as null, not left out: the reader looks the key up with at() and
  // rejects a text without it.
  out["memoryBytes"] = memory ? Json(*memory) : Json(nullptr);
  auto mode = hw.display_mode();
  out["monitor"] = mode ? monitor_json(*mode) : Json(nullptr);
  return json::write_compact(out);
}

// All or nothing: the lookups and conversions throw on the first bad member and the handlers turn
// that into the error string, so a half-filled record is not returned. Members that are not looked
// up here are ignored.
std::expected<std::unique_ptr<Hardware>, std::string> hardware_from_answers(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected("survey answer: " + parsed.error().message);
  const Json& j = *parsed;
  try {
    Answers a;
    for (const auto& r : j.at("adapters")) {
      if (r.is_null()) {
        a.adapters.emplace_back();
        continue;
      }
      a.adapters.push_back(AdapterRecord{r.at("name").get<std::string>(), whole<std::uint32_t>(r, "vendorId"),
                                         whole<std::uint32_t>(r, "deviceId"),
                                         whole<std::uint64_t>(r, "dedicatedBytes"), r.at("software").get<bool>()});
    }
    for (auto [codec, name] : kCodecs)
      a.encoders[static_cast<std::size_t>(codec)] = j.at("encoders").at(name).get<std::vector<std::string>>();
    if (!j.at("memoryBytes").is_null()) a.memory = whole<std::uint64_t>(j, "memoryBytes");
    a.processors = whole<std::uint32_t>(j, "processors");
    if (!j.at("monitor").is_null()) a.monitor = monitor_of(j.at("monitor"));
    return std::make_unique<RecordedHardware>(std::move(a));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("survey answer: ") + e.what());
  } catch (const BadAnswer& e) {
    return std::unexpected(std::string("survey answer: ") + e.field + ": expected a whole number");
  }
}

std::unique_ptr<Hardware> hardware_in_child(std::vector<std::string> child,
                                            std::function<std::unique_ptr<Hardware>()> fallback,
                                            std::function<void(const std::string&)> failed) {
  return std::make_unique<ChildHardware>(std::move(child), std::move(fallback), std::move(failed));
}

}  // namespace tvl::capture
