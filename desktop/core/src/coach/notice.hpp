#pragma once
// The grade notice: a desktop notification with the match's overall grade and its weakest area.
#include <optional>
#include <string>
#include <utility>

#include "json/json.hpp"
#include "shell/shell.hpp"

namespace tvl::coach {

// One digit after the decimal comma, halves rounded up: 7.06 -> "7,1", 7.25 -> "7,3", 10 -> "10,0".
std::string grade_text(double grade);

struct GradeNotice {
  std::string title;
  std::string body;
  bool operator==(const GradeNotice&) const = default;
};

// The notice of a grades value; none without a numeric `view.overall`.
std::optional<GradeNotice> grade_notice_text(const json::Json& grades);

// Shows the notice; one the shell could not show is logged as "grade notice not shown".
void show_grade_notice(shell::Shell& shell, const GradeNotice& notice);

}  // namespace tvl::coach
