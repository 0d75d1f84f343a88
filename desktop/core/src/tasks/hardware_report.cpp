/*
 * Builds the hardware report, compares its text with the mark on disk and posts it only when they
 * differ. Every early return leaves the mark file as it was, so a later call starts over from the
 * same state; the file is written only after the site accepted the post.
 */
#include "tasks/hardware_report.hpp"

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "capture/report.hpp"
#include "embed/version.hpp"
#include "league/lcu.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/registry.hpp"
#include "state/app.hpp"

namespace tvl::tasks {

using state::Status;
using state::windows_version;

std::filesystem::path hardware_mark_file(const std::filesystem::path& data_dir) {
  return data_dir / capture::kHardwareMarkFile;
}

runtime::Task<void> send_hardware_report(const HardwareReportPeers& peers) {
  auto client = peers.status->with([](const Status& s) { return s.client; });
  if (league::phase_busy(client)) co_return;
  const auto mark_file = hardware_mark_file(peers.data_dir);
  // Loaded before the report is built, because the machine id in `mark.pc` goes into it.
  auto mark = capture::load_hardware_mark(mark_file);
  auto survey = peers.hardware->get();
  if (survey.cpu_threads == 0) co_return;
  // Label and cost are copied under one lock, so they belong to the same moment.
  auto [profile, cost] = peers.status->with([](const Status& s) { return std::pair{s.encoder, s.cost}; });
  // A local copy: the string view passed below points into it, so it must outlive that call.
  auto encoder = peers.encoder_in_use->get();
  auto report = capture::build_hardware_report(survey, mark.pc, embed::kAppVersion, windows_version(peers.registry.get()),
                                               profile, encoder ? std::optional<std::string_view>(*encoder) : std::nullopt,
                                               cost);
  auto text = capture::hardware_report_text(report);
  if (text == mark.last) co_return;
  auto body = capture::hardware_report_json(report);
  if (!body.is_object() || body.empty()) co_return;
  auto sent = co_await peers.site->post_report(std::string(api::endpoints::kDiagnostics), std::move(body));
  if (!sent) {
    log::info(log::kAppTarget, "hardware report not sent", {{"error", api::api_error_display(sent.error())}});
    co_return;
  }
  // If saving then fails, the file keeps its earlier text and the next call can send the same
  // report again.
  mark.last = std::move(text);
  if (auto saved = capture::save_hardware_mark(mark, mark_file); !saved)
    log::warn(log::kAppTarget, "hardware report mark not saved", {{"error", files::store_error_display(saved.error())}});
  log::info(log::kAppTarget, "hardware report sent", {{"gpus", report.gpus.size()}});
}

}  // namespace tvl::tasks
