/*
 * Plays a ranked game against the live recorder by setting what the fake client and fake game
 * answer, then running one recorder round at a time. A round publishes the game time, runs the
 * recorder's task to its end and lets time pass: on virtual time the scripted capture is fed and
 * the clock moved by the pause that suits the round, otherwise the thread really sleeps. Game time
 * is measured from start_game_clock on the monotonic clock, so calling that some rounds after
 * enter_game gives the recorder a loading screen.
 */
#include "support/ranked_game_rig.hpp"

#include <system_error>
#include <thread>

#include "app/task_peers.hpp"
#include "support/numbered_video.hpp"

namespace tvl::test {

namespace {

// What the scripted capture counts per round (about a second of frames).
constexpr std::uint64_t kFramesPerRound = 30;

}  // namespace

RankedGameRig::RankedGameRig() {
  rig.app->locator = &bench.locator;
  capture::RecordingProfile video;
  video.encoder_label = "NVENC";
  video.gpu_name = "Test GPU";
  video.video = true;
  video.tier = 2;
  video.height = 720;
  video.fps = 30;
  video.bitrate = 6'000'000;
  video.segment_s = 20;
  rig.app->profile.set(video);

  // The whole struct is assigned here, so the fakes' roots, address and capture path must be put
  // in afterwards.
  peers = app::live_peers(rig.shell, rig.app, &bench.locator, bench.system);
  peers.client_root = bench.ca.root_pem;
  peers.live_base = game.base();
  peers.live_root = bench.ca.root_pem;
  peers.paths = capture::CapturePaths{nullptr, &capture};
  state.replays = tasks::replays_wanted(bench.system);

  // One 20 s segment of a few frames per second, copied for every segment the capture closes.
  sample_segment_ = rig.dir.path() / "sample-segment.mp4";
  // 100 frames at 5 a second make the 20 s, with a key frame every 5 frames, so each second.
  make_numbered_video(sample_segment_, NumberedVideo{0, 100, 5, 5, "320x180"});

  game.set_active_player(player);
  game.set_players(json::Json::array({json::Json{{"riotIdGameName", "Ana"}, {"championName", champion}},
                                      json::Json{{"riotIdGameName", "Bob"}, {"championName", "Zed"}}}));
}

// Started jobs run out while the fake game still answers; only then is it stopped.
RankedGameRig::~RankedGameRig() {
  rig.loop.settle();
  game.stop();
}

void RankedGameRig::enter_game(std::int64_t game_id, std::int64_t queue_id) {
  bench.fake.set_phase("InProgress");
  bench.fake.set_session(json::Json{{"gameData", {{"gameId", game_id}, {"queue", {{"id", queue_id}}}}}});
  game.set_game_time(std::nullopt);
}

void RankedGameRig::start_game_clock() { clock_started_ = rig.loop.clock.steady(); }

// Zero until the clock is started, and again after leave has reset it.
double RankedGameRig::game_seconds() const {
  return clock_started_ ? std::chrono::duration<double>(rig.loop.clock.steady() - *clock_started_).count() : 0;
}

void RankedGameRig::member_kill(double t) {
  game.add_event(json::Json{{"EventName", "ChampionKill"},
                            {"EventTime", t},
                            {"KillerName", "Ana"},
                            {"VictimName", "Bob"},
                            {"Assisters", json::Json::array()}});
}

void RankedGameRig::end_game_event() {
  game.add_event(json::Json{{"EventName", "GameEnd"}, {"EventTime", game_seconds()}, {"Result", "Win"}});
}

void RankedGameRig::leave(std::string phase) {
  bench.fake.set_phase(std::move(phase));
  bench.fake.set_session(std::nullopt);
  game.set_game_time(std::nullopt);
  clock_started_.reset();
}

void RankedGameRig::feed_capture() {
  // Segments go into the recording's folder, so nothing is fed until a capture was started and the
  // recorder holds a recording.
  if (!capture.last_shared || !state.recording) return;
  auto& shared = *capture.last_shared;
  // A different shared object means a new capture: its labels are taken afresh and its first
  // segment falls due one segment length from now. Holding the old object in fed_ keeps its
  // address from being reused, so the comparison cannot mistake a new capture for the old one.
  if (fed_ != capture.last_shared) {
    fed_ = capture.last_shared;
    const auto& given = capture.calls.back().config.labels;
    labels_ = given ? *given : runtime::WallLabels::now(rig.loop.clock);
    next_segment_at_ms_ = labels_.label(rig.loop.clock.steady()) + peers.segment_ms;
  }
  const auto now_ms = labels_.label(rig.loop.clock.steady());
  shared.frames_arrived += kFramesPerRound;
  shared.frames_taken += kFramesPerRound;
  shared.slots += kFramesPerRound;
  // One round may close several segments. With a segment_ms of 20,000 and a capture begun at label
  // 0, a round at 45,000 closes 0 to 20,000 and 20,000 to 40,000, and leaves 60,000 as the next
  // due time.
  while (now_ms >= next_segment_at_ms_) {
    // The index runs on across captures of the rig, so a later recording does not reuse a segment
    // name.
    auto file = state.recording->folder / ("seg-" + std::to_string(++segment_index_) + ".mp4");
    std::error_code ec;
    std::filesystem::copy_file(sample_segment_, file, std::filesystem::copy_options::overwrite_existing, ec);
    capture::add_closed_segment(shared, {file.string(), next_segment_at_ms_ - peers.segment_ms, next_segment_at_ms_});
    next_segment_at_ms_ += peers.segment_ms;
  }
}

tasks::RoundKind RankedGameRig::round() {
  if (real_pause) {
    const auto now = std::chrono::steady_clock::now();
    // The first round only sets the wall clock; later ones move the virtual clock by the real time
    // since the previous round began, which covers the recorder's work as well as the sleep.
    if (real_round_)
      rig.loop.advance(now - *real_round_);
    else
      rig.loop.clock.set_wall(std::chrono::system_clock::now());
    real_round_ = now;
  }
  if (clock_started_) game.set_game_time(game_seconds());
  auto kind = rig.loop.run(tasks::live_round(state, peers));
  if (real_pause) {
    std::this_thread::sleep_for(*real_pause);
  } else {
    // Fed before the pause is spent, so a segment falling due during the pause is closed at the
    // end of the next round.
    feed_capture();
    rig.loop.advance(tasks::live_round_pause(kind));
  }
  return kind;
}

// Only whole rounds are run, so the clock may end somewhat past the mark.
void RankedGameRig::play(std::int64_t seconds) {
  const auto end = rig.loop.clock.steady() + std::chrono::seconds(seconds);
  while (rig.loop.clock.steady() < end) round();
}

}  // namespace tvl::test
