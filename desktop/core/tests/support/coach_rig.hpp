#pragma once
// The coach state against the fake site: the test loop, the token double, the site client and a
// temporary data folder.
#include <memory>
#include <type_traits>

#include "api/api.hpp"
#include "coach/coach.hpp"
#include "support/fake_coach_site.hpp"
#include "support/fake_peer.hpp"
#include "support/fake_tokens.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::test {

struct CoachRig {
  Loop loop;
  FakePeer site;
  TempDir dir;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
  std::shared_ptr<api::Api> api =
      std::make_shared<api::Api>(std::vector<std::string>{site.url()}, tokens, loop.clock);
  std::shared_ptr<coach::Coach> coach = coach::new_coach(api, dir.path());

  // The call's value as compact JSON, or its failure text.
  template <class T>
  std::string outcome(runtime::Task<T> call) {
    auto r = loop.run(std::move(call));
    if constexpr (std::is_same_v<T, json::Json>)
      return json::write_compact(r);
    else
      return r ? json::write_compact(*r) : r.error();
  }
};

}  // namespace tvl::test
