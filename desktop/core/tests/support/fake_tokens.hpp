#pragma once
// A double of the access-token step: hands out "token-1", and a new token after each
// invalidation; or fails as told.
#include <optional>
#include <string>

#include "api/token.hpp"

namespace tvl::test {

class FakeTokens final : public api::TokenSource {
 public:
  std::optional<api::TokenFailure> failure;
  int generation = 1;
  int invalidations = 0;
  int asked = 0;

  runtime::Task<std::expected<std::string, api::TokenFailure>> access_token() override {
    ++asked;
    if (failure) co_return std::unexpected(*failure);
    co_return "token-" + std::to_string(generation);
  }
  runtime::Task<void> invalidate_access_token() override {
    ++invalidations;
    ++generation;
    co_return;
  }
};

}  // namespace tvl::test
