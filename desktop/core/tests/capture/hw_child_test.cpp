/*
 * Checks that a hardware survey can be made in a child process and carried back as text. A fixture
 * machine is written to a record, read back and compared question by question, then through the
 * survey built from it. The later tests run real child processes through /bin/sh and the program's
 * own binary, with a fallback that supplies the hardware and a note that collects the reason
 * whenever the child gives no usable record.
 */
#include "capture/hw_child.hpp"

#include <gtest/gtest.h>

#include "support/fixture_hardware.hpp"

namespace tvl::capture {
namespace {

// A machine with the awkward values the record must carry: an unreadable adapter in the middle of
// the list, quotes inside a name, a software adapter, a repeated encoder vendor and a codec with
// no entry.
test::FixtureHardware machine() {
  test::FixtureHardware hw;
  hw.adapter_list = {test::adapter("NVIDIA GeForce RTX 3060", 0x10DE, 12288), std::nullopt,
                     test::adapter("llvmpipe", 0x1AF4, 0, true), test::adapter("Intel(R) UHD \"770\"", 0x8086, 128)};
  hw.encoders = {{VideoCodec::H264, {"VEN_10DE", "VEN_8086", "VEN_10DE"}}, {VideoCodec::Av1, {"VEN_8086"}}};
  hw.memory_bytes = 34359738368ull;
  hw.processors = 16;
  hw.display = Monitor{2560, 1440, 144};
  return hw;
}

// The record the child writes answers every question as the machine did.
TEST(SurveyChild, AnswersComeBackAsTheMachineGaveThem) {
  // The default fixture runs beside the full one, so unset answers must also survive the trip.
  for (auto hw : {machine(), test::FixtureHardware{}}) {
    auto recorded = hardware_from_answers(hardware_answers(hw));
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
    EXPECT_EQ((*recorded)->adapters(), hw.adapters());
    for (auto codec : {VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Av1})
      EXPECT_EQ((*recorded)->encoder_vendor_texts(codec), hw.encoder_vendor_texts(codec));
    EXPECT_EQ((*recorded)->total_memory_bytes(), hw.total_memory_bytes());
    EXPECT_EQ((*recorded)->processor_count(), hw.processor_count());
    EXPECT_EQ((*recorded)->display_mode(), hw.display_mode());
    EXPECT_EQ(survey_hardware(**recorded), survey_hardware(hw));
  }
}

TEST(SurveyChild, AMalformedAnswerIsAnError) {
  // The texts run from empty input and a wrong top-level type to a missing section, a number where
  // a name belongs and a negative processor count. Each must come back as an error rather than as
  // partial hardware.
  for (const char* text : {"", "[]", "{\"adapters\": []}", "{\"adapters\": [{\"name\": 3}], \"encoders\": {}}",
                           "{\"adapters\": [], \"encoders\": {\"h264\": [], \"hevc\": [], \"av1\": []}, "
                           "\"processors\": -1, \"memoryBytes\": null, \"monitor\": null}"})
    EXPECT_FALSE(hardware_from_answers(text).has_value()) << text;
}

// The questions go to the child once; a child that fails leaves them to the fallback, and says why.
TEST(SurveyChild, TheChildAnswersOrTheFallbackDoes) {
  auto hw = machine();
  const auto answers = hardware_answers(hw);
  std::vector<std::string> failures;
  int fallbacks = 0;
  // Counts its calls, so the test can tell a real answer from the fallback, which describes the
  // same machine.
  auto fallback = [&] {
    ++fallbacks;
    return std::make_unique<test::FixtureHardware>(machine());
  };
  auto note = [&](const std::string& why) { failures.push_back(why); };

  // With sh -c, the argument after the script becomes $0, so the child prints the record exactly;
  // the %s format keeps percent signs and backslashes in it from being interpreted.
  auto answered = hardware_in_child({"/bin/sh", "-c", "printf '%s' \"$0\"", answers}, fallback, note);
  EXPECT_EQ(survey_hardware(*answered), survey_hardware(hw));
  EXPECT_EQ(fallbacks, 0);
  EXPECT_TRUE(failures.empty());

  // The two ways to fail: a child that exits normally but prints an incomplete record, and one
  // that exits with an error and prints nothing.
  for (std::vector<std::string> broken : {std::vector<std::string>{"/bin/sh", "-c", "printf '{}'"},
                                          std::vector<std::string>{"/bin/sh", "-c", "exit 1"}}) {
    // Both counters restart for each broken child, so the checks for exactly one fallback and one
    // reason hold per run.
    failures.clear();
    fallbacks = 0;
    auto fell_back = hardware_in_child(broken, fallback, note);
    EXPECT_EQ(survey_hardware(*fell_back), survey_hardware(hw));
    EXPECT_EQ(fallbacks, 1);
    EXPECT_EQ(failures.size(), 1u);
  }
}

// The program itself answers the hidden argument with a record of this machine.
TEST(SurveyChild, TheProgramAnswersTheSurveyArgument) {
  std::vector<std::string> failures;
  // The fallback here is an empty fixture, so the thread check alone could pass without the child;
  // the empty failure list proves that the program answered.
  auto hw = hardware_in_child({TVL_APP_BINARY, std::string(kSurveyArgument)}, [] { return std::make_unique<test::FixtureHardware>(); },
                              [&](const std::string& why) { failures.push_back(why); });
  EXPECT_GE(survey_hardware(*hw).cpu_threads, 1u);
  EXPECT_GE(hw->processor_count(), 1u);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace tvl::capture
