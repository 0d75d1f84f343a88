// The Discord client's side of the IPC link: the input is every byte the peer sends, arriving in
// pieces, through the handshake, two activity requests and the wait for the link to close.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>

#include "presence/ipc.hpp"
#include "targets.hpp"

namespace tvl::fuzz {

namespace {

using presence::Frame;

// What the peer sends, shared by every pipe opened: a pipe that gives up leaves the rest to the
// next one, as when Discord answers on a later pipe.
struct PeerBytes {
  std::vector<std::string_view> pieces;
  std::size_t next = 0;
};

class PeerPipe final : public platform::LocalPipe {
 public:
  explicit PeerPipe(PeerBytes& bytes) : bytes_(bytes) {}
  runtime::Task<std::optional<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    if (bytes_.next == bytes_.pieces.size()) co_return std::size_t{0};  // the peer closed the pipe
    auto piece = bytes_.pieces[bytes_.next++];
    std::memcpy(into.data(), piece.data(), piece.size());
    co_return piece.size();
  }
  runtime::Task<bool> write_all(std::span<const std::uint8_t>) override { co_return true; }

 private:
  PeerBytes& bytes_;
};

class PeerPipes final : public platform::LocalPipes {
 public:
  explicit PeerPipes(PeerBytes& bytes) : bytes_(bytes) {}
  runtime::Task<std::unique_ptr<platform::LocalPipe>> open(std::string) override {
    co_return std::make_unique<PeerPipe>(bytes_);
  }

 private:
  PeerBytes& bytes_;
};

runtime::Task<void> talk(platform::LocalPipes& pipes, runtime::Clock& clock) {
  auto link = co_await presence::ipc_connect(pipes, clock, "123456789012345678");
  if (!link) co_return;
  presence::Activity activity;
  activity.details = "Ranqueada Solo/Duo";
  activity.state = "Em partida";
  activity.start = 1'700'000'000;
  activity.buttons.push_back({"Ver perfil", "https://example.com/p/1"});
  auto set = co_await presence::set_activity(*link, activity, 4242);
  if (!set) co_return;
  auto cleared = co_await presence::set_activity(*link, std::nullopt, 4242);
  if (!cleared) co_return;
  (void)co_await presence::wait_closed(*link);
}

// Every frame of the bytes taken off a buffer filled piece by piece, as the link reads them, and
// whether the taking ended on an error.
std::pair<std::vector<Frame>, bool> frames_of(const std::vector<std::string_view>& parts) {
  std::vector<Frame> out;
  std::string buffer;
  for (auto part : parts) {
    buffer.append(part);
    for (;;) {
      auto taken = presence::take_frame(buffer);
      if (!taken) return {std::move(out), true};
      if (!*taken) break;
      out.push_back(std::move(**taken));
    }
  }
  return {std::move(out), false};
}

void fuzz_presence(std::string_view input) {
  PeerBytes bytes{pieces(input, presence::kReadChunk), 0};
  {
    PeerPipes pipes(bytes);
    runtime::ManualClock clock;
    boost::asio::io_context io;
    boost::asio::co_spawn(io, talk(pipes, clock), boost::asio::detached);
    io.run();
  }

  // However the bytes arrive, the same frames come out; each frame written again reads the same.
  auto [cut, cut_failed] = frames_of(bytes.pieces);
  auto [whole, whole_failed] = frames_of({input});
  check(cut_failed == whole_failed && cut.size() == whole.size(), "the frames depend on how the bytes arrive");
  for (std::size_t i = 0; i < cut.size(); ++i) {
    check(cut[i].opcode == whole[i].opcode && cut[i].body == whole[i].body,
          "the frames depend on how the bytes arrive");
    if (cut[i].value.is_null()) continue;
    std::string again = presence::encode_frame(cut[i].opcode, cut[i].value);
    if (again.size() > presence::kFrameHeader + presence::kMaxFrameBody) continue;  // written longer than read
    auto read = presence::take_frame(again);
    check(read && *read && (**read).opcode == cut[i].opcode && (**read).value == cut[i].value && again.empty(),
          "a frame written back does not read the same");
  }
}

}  // namespace

std::vector<Target> presence_targets() {
  return {{"presence", fuzz_presence,
           {std::string("\x01\x00\x00\x00", 4), std::string("\x02\x00\x00\x00", 4), std::string("\x03\x00\x00\x00", 4),
            std::string("\x00\x00\x01\x00", 4), std::string("\x01\x00\x01\x00", 4), "\"evt\":\"READY\"",
            "\"evt\":\"ERROR\"", "\"nonce\":\"tvl-4242-1\"", "\"nonce\":\"tvl-4242-2\"", "\"cmd\":\"SET_ACTIVITY\"",
            "\"data\":{\"code\":4000}", "\"code\":1000", "{", "}", ":", ","}}};
}

}  // namespace tvl::fuzz
