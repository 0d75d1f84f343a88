#pragma once
// The error of every site call. Each kind has one display text; other modules store these texts
// with failed jobs and recognise failures by their leading words.
#include <cstdint>
#include <string>
#include <string_view>

namespace tvl::api {

struct ApiError {
  enum class Kind { SignedOut, RiotIdNotLinked, Http, RateLimited, Unreachable, Unexpected };
  Kind kind = Kind::Unexpected;
  std::uint16_t status = 0;   // Http
  std::uint64_t seconds = 0;  // RateLimited, 5 to 3600
  std::string cause;          // Unreachable

  static ApiError signed_out() { return of(Kind::SignedOut); }
  static ApiError riot_id_not_linked() { return of(Kind::RiotIdNotLinked); }
  static ApiError http(std::uint16_t status) {
    auto e = of(Kind::Http);
    e.status = status;
    return e;
  }
  static ApiError rate_limited(std::uint64_t seconds) {
    auto e = of(Kind::RateLimited);
    e.seconds = seconds;
    return e;
  }
  static ApiError unreachable(std::string cause) {
    auto e = of(Kind::Unreachable);
    e.cause = std::move(cause);
    return e;
  }
  static ApiError unexpected() { return of(Kind::Unexpected); }

  bool operator==(const ApiError&) const = default;

 private:
  static ApiError of(Kind k) {
    ApiError e;
    e.kind = k;
    return e;
  }
};

std::string api_error_display(const ApiError& e);

// A transport error's text without the request address, so a signed storage URL never reaches an
// error text or the log.
std::string without_url(std::string text, std::string_view url);

}  // namespace tvl::api
