#pragma once
// A fake Discord client for tests: a Unix-socket server at <folder>/discord-ipc-<index> that
// speaks the IPC frames on the test's own executor (so a test::Loop drives both ends), records
// every frame it receives, and can refuse, stay silent, ping, close with a code, vanish and come
// back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "runtime/runtime.hpp"

namespace tvl::test {

class FakeDiscord {
 public:
  struct Received {
    std::size_t connection = 0;  // 1 for the first connection accepted
    std::uint32_t opcode = 0;
    json::Json body;  // null when the body is not JSON
    std::string raw;
  };

  // How the fake answers; change it at any time through `script`.
  struct Script {
    // Bytes sent in answer to a handshake instead of READY (several writes, one per element).
    std::optional<std::vector<std::string>> handshake;
    // Bytes sent in answer to a SET_ACTIVITY request (given its nonce) instead of its reply.
    std::function<std::vector<std::string>(const std::string& nonce)> request;
    // A ping sent with this body before each reply.
    std::optional<json::Json> ping_before_reply;
  };

  // Starts listening at once.
  FakeDiscord(runtime::Executor ex, std::filesystem::path folder, int index = 0);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  std::filesystem::path socket_path() const;
  // Vanishes: the listener and every connection closed, the socket file removed.
  void stop();
  // Comes back at the same path.
  void start();

  // Sends bytes on the newest open connection.
  void send_raw(std::string bytes);
  void send(std::uint32_t opcode, const json::Json& body);
  // Sends a close frame with this body and hangs up the newest connection.
  void close_with(const json::Json& body);

  std::vector<Received> received() const;
  // The bodies received with `opcode`.
  std::vector<json::Json> bodies(std::uint32_t opcode) const;
  std::size_t accepted() const;
  // Whether a connection is open (the client has not hung up).
  bool connected() const;

  // What the fake answers to `request` when it is not scripted: Discord's echo of the activity,
  // with the labels in `buttons` and the addresses in `metadata.button_urls`.
  static json::Json reply_to(const json::Json& request);
  // A frame header announcing `length` body bytes, with no body.
  static std::string header(std::uint32_t opcode, std::uint32_t length);

  struct State;

 private:
  std::shared_ptr<State> state_;

 public:
  Script& script;
};

}  // namespace tvl::test
