/*
 * Turns call errors into display text and cuts request addresses out of transport messages.
 */
#include "api/error.hpp"

namespace tvl::api {

std::string api_error_display(const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::SignedOut:
      return "signed out";
    case ApiError::Kind::RiotIdNotLinked:
      return "Riot ID not linked on the site";
    case ApiError::Kind::Http:
      return "platform answered HTTP " + std::to_string(e.status);
    case ApiError::Kind::RateLimited:
      return "platform limit reached, retry in " + std::to_string(e.seconds) + " s";
    case ApiError::Kind::Unreachable:
      return "platform unreachable: " + e.cause;
    case ApiError::Kind::Unexpected:
      break;
  }
  return "unexpected platform response";
}

std::string without_url(std::string text, std::string_view url) {
  // An empty address would match at every position and erase nothing, so the loop below would
  // never end.
  if (url.empty()) return text;
  // Removes every occurrence, searching on from where the last one was cut.
  for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at)) text.erase(at, url.size());
  return text;
}

}  // namespace tvl::api
