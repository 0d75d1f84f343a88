#pragma once
// The hardware survey's questions answered in a short-lived child: the encoder libraries it
// opens (and the pages they touch) stay out of the program that sits in the tray all day. The
// child writes every answer of this machine's `Hardware` as one JSON text; the program reads it
// back as a `Hardware` that answers from that record.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/hw.hpp"

namespace tvl::capture {

// The argument that makes the program answer the survey's questions and end.
inline constexpr std::string_view kSurveyArgument = "--survey-hardware";
// The child's answer is read within this time and up to this size.
inline constexpr auto kSurveyChildLimit = std::chrono::seconds(20);
inline constexpr std::size_t kSurveyAnswerMaxBytes = 256 * 1024;

// Every answer of `hw`, as the child writes it.
std::string hardware_answers(Hardware& hw);

// A `Hardware` answering from a text written by `hardware_answers`; the error names what is wrong.
std::expected<std::unique_ptr<Hardware>, std::string> hardware_from_answers(std::string_view text);

// A `Hardware` that, at its first question, runs `child` (the program with `kSurveyArgument`)
// and answers from what it writes; when the child fails, `fallback()` answers in this process
// and `failed` is told why.
std::unique_ptr<Hardware> hardware_in_child(std::vector<std::string> child,
                                            std::function<std::unique_ptr<Hardware>()> fallback,
                                            std::function<void(const std::string&)> failed);

}  // namespace tvl::capture
