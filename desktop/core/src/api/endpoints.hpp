#pragma once
// The site's endpoints: fixed paths, and the builders of paths that carry a value. Values are
// percent-encoded as path segments or query values; numbers go in their decimal form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::api::endpoints {

// Through the request routine.
inline constexpr std::string_view kMe = "/api/desktop/me";
inline constexpr std::string_view kHome = "/api/desktop/home";
inline constexpr std::string_view kRefresh = "/api/desktop/refresh";
inline constexpr std::string_view kRiotAccount = "/api/desktop/riot-account";
inline constexpr std::string_view kGameEnded = "/api/desktop/game-ended";
inline constexpr std::string_view kClipRequests = "/api/desktop/clip-requests";
inline constexpr std::string_view kClips = "/api/desktop/clips";
inline constexpr std::string_view kClipsComplete = "/api/desktop/clips/complete";
inline constexpr std::string_view kReplays = "/api/desktop/replays";
inline constexpr std::string_view kReplaysComplete = "/api/desktop/replays/complete";
inline constexpr std::string_view kRecordings = "/api/desktop/recordings";
inline constexpr std::string_view kDrills = "/api/desktop/drills";
inline constexpr std::string_view kDrillsArmed = "/api/desktop/drills/armed";
inline constexpr std::string_view kDrillSessions = "/api/desktop/drills/sessions";
// Other forms.
inline constexpr std::string_view kHealth = "/api/health";
inline constexpr std::string_view kDiagnostics = "/api/desktop/diagnostics";
inline constexpr std::string_view kSignOut = "/api/desktop/signout";
inline constexpr std::string_view kComboCatalog = "/api/combos/catalog";
inline constexpr std::string_view kCoachAsk = "/api/coach/ask";
inline constexpr std::string_view kCoachCancel = "/api/coach/cancel";

// GET, the moments of one match.
std::string moments(std::string_view match_id);
// DELETE, one cloud clip.
std::string clip(std::string_view clip_id);
// GET, the clip list with the query of `clips_query`.
std::string clips_list(std::string_view query);
// POST, the storage URL of one recording part.
std::string recording_part_url(std::string_view recording_id, std::uint32_t part);
// POST, the completion of one recording part.
std::string recording_part_complete(std::string_view recording_id, std::uint32_t part);
// GET, a champion-select answer: kind "build" or "counters" with key "c", "best" with key "foe".
std::string champ_select(std::string_view kind, std::string_view key, std::string_view value, std::string_view role,
                         std::string_view rank);
// GET, the team composition read: each side's values joined by ",".
std::string champ_select_comp(const std::vector<std::string>& mine, const std::vector<std::string>& theirs);
// GET, the grades of a match.
std::string grades(std::string_view match_id);
// GET, the coach's suggestion chips and saved threads of a match.
std::string coach_chips(std::string_view match_id);
std::string coach_threads(std::string_view match_id);
// GET or DELETE, one coach thread.
std::string coach_thread(std::string_view thread_id);

}  // namespace tvl::api::endpoints
