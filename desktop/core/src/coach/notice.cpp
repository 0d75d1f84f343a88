/*
 * Turns a grades value into the two lines of a desktop notification and shows them. The title
 * comes from the overall grade, the body from the lowest graded tile, and both write numbers
 * through the same rounding. Members of the wrong type are treated as absent.
 */
#include "coach/notice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "text/utf8.hpp"

namespace tvl::coach {

namespace {
// The notice logs under its own target, apart from the coach calls.
}  // namespace

std::string grade_text(double grade) {
  // Tenths rounded with halves up, as the pages round them (Math.round of ten times the grade):
  // 7.25 gives 7,3 in the notice and in the panel alike.
  double tenths = std::floor(grade * 10);
  // For 7.25 the product is 72.5 and its floor 72, so the remainder of 0.5 lifts it to 73.
  if (grade * 10 - tenths >= 0.5) tenths += 1;
  // Adding 0.0 turns a negative zero into plain zero, so the text never reads "-0,0".
  auto s = fmt::format("{:.1f}", tenths / 10 + 0.0);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::optional<GradeNotice> grade_notice_text(const json::Json& grades) {
  if (!grades.is_object() || !grades.contains("view") || !grades["view"].is_object()) return std::nullopt;
  const auto& view = grades["view"];
  if (!view.contains("overall") || !view["overall"].is_number()) return std::nullopt;
  std::string vs = view.contains("vs") && view["vs"].is_string() ? view["vs"].get<std::string>() : "";
  GradeNotice n;
  // Without a "vs" text the title would end in a space; trimming leaves "Sua nota: 7,3".
  n.title = std::string(text::trim("Sua nota: " + grade_text(view["overall"].get<double>()) + " " + vs));
  const json::Json* chosen = nullptr;
  if (view.contains("tiles") && view["tiles"].is_array()) {
    for (const auto& tile : view["tiles"]) {
      if (!tile.is_object() || !tile.contains("grade") || !tile["grade"].is_number()) continue;
      // The strict comparison keeps the first tile when two share the lowest grade.
      if (!chosen || tile["grade"].get<double>() < (*chosen)["grade"].get<double>()) chosen = &tile;
    }
  }
  if (!chosen) {
    n.body = "Abre o app pra ver suas áreas";
    return n;
  }
  auto text_of = [&](const char* key) {
    return chosen->contains(key) && (*chosen)[key].is_string() ? (*chosen)[key].get<std::string>() : std::string();
  };
  auto fact = text_of("fact");
  n.body = text_of("label") + " " + grade_text((*chosen)["grade"].get<double>());
  if (!fact.empty()) n.body += " · " + fact;
  return n;
}

void show_grade_notice(shell::Shell& shell, const GradeNotice& notice) {
  if (auto shown = shell.notify(shell::Notification{notice.title, notice.body}); !shown)
    log::warn(log::kNoticeTarget, "grade notice not shown", {{"error", shell::error_text(shown.error())}});
}

}  // namespace tvl::coach
