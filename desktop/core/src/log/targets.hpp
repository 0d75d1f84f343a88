/*
 * Holds the target names as compile-time views of string literals, so they stay valid for the
 * whole run and can be passed to the log functions at no cost. The log writes a target as it
 * stands in front of the message. It also makes it part of a line's kind, so the same message
 * under two targets is counted separately against the repeat limit.
 */
#pragma once
// Every log target the program writes under, each named once so a line's target is one search
// away and no two files spell it differently.
#include <string_view>

namespace tvl::log {

// The panic hook also writes under this one.
inline constexpr std::string_view kAppTarget = "tvl_desktop::app";
// The log's own notices, such as the count of early lines dropped before the file opened.
inline constexpr std::string_view kLogTarget = "tvl_desktop::log";
inline constexpr std::string_view kSyncTarget = "tvl_desktop::sync";
inline constexpr std::string_view kUpdaterGlueTarget = "tvl_desktop::updater::glue";
inline constexpr std::string_view kShellTarget = "tvl_desktop::shell";
inline constexpr std::string_view kFilesTarget = "tvl_desktop::files";

inline constexpr std::string_view kApiTarget = "tvl_desktop::api";
inline constexpr std::string_view kAuthTarget = "tvl_desktop::auth";
inline constexpr std::string_view kCoachTarget = "tvl_desktop::coach";
inline constexpr std::string_view kNoticeTarget = "tvl_desktop::notice";
inline constexpr std::string_view kPresenceTarget = "tvl_desktop::presence";

// The game publisher's local peers: the client's and the game's own APIs.
inline constexpr std::string_view kLeagueTarget = "tvl_desktop::league";
inline constexpr std::string_view kLocateTarget = "tvl_desktop::locate";
inline constexpr std::string_view kLiveTarget = "tvl_desktop::live";

inline constexpr std::string_view kCaptureTarget = "tvl_desktop::capture";
// Nested names extend their parent's, so a search for tvl_desktop::capture finds these lines too.
inline constexpr std::string_view kMomentsTarget = "tvl_desktop::capture::moments";
inline constexpr std::string_view kRecorderTarget = "tvl_desktop::capture::recorder";
inline constexpr std::string_view kGpuTarget = "tvl_desktop::capture::gpu";
// Also carries the error written when an FFmpeg library cannot be loaded.
inline constexpr std::string_view kMediaTarget = "tvl_desktop::media";
inline constexpr std::string_view kRecordingUploadTarget = "tvl_desktop::recording_upload";

inline constexpr std::string_view kPanelTarget = "tvl_desktop::champ_select::panel";
inline constexpr std::string_view kPanelWindowTarget = "tvl_desktop::champ_select::panel::window";
inline constexpr std::string_view kOverlayTarget = "tvl_desktop::champ_select::overlay";
inline constexpr std::string_view kChampSelectClientTarget = "tvl_desktop::champ_select::client";

inline constexpr std::string_view kDrillsServiceTarget = "tvl_desktop::drills::service";
inline constexpr std::string_view kDrillsCommandsTarget = "tvl_desktop::drills::commands";

}  // namespace tvl::log
