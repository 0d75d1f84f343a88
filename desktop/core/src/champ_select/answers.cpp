/*
 * Fetches champion select data from the API and puts it in the shared panel or hands it back to
 * the caller. `load_build` and `read_comp` compare their request with the one currently wanted
 * after the wait, drop a stale answer, and change the panel under its lock before telling the
 * shell. `panel_answers` leaves the panel unchanged: it reads role and rank from it, then answers
 * from the cache or the API. Locks are released before each `co_await`.
 */
#include "champ_select/answers.hpp"

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "text/ascii.hpp"

namespace tvl::champ_select {

using json::Json;

runtime::Task<void> load_build(std::shared_ptr<ChampSelect> cs, shell::Shell& shell, BuildRequest request) {
  auto answer = co_await cs->api->champ_select_build("build", "c", request.alias, request.key.role, request.key.rank);
  {
    std::lock_guard key_lock(cs->build_key_mutex);
    // The selection may have moved on during the request; an answer for another champion, role or
    // rank must not replace the panel's state.
    if (!(cs->build_key == request.key)) co_return;
  }
  {
    std::lock_guard panel(cs->panel_mutex);
    auto& v = cs->panel;
    if (!answer) {
      log::warn(log::kPanelTarget, "champ select build not loaded",
                {{"error", api::api_error_display(answer.error())}});
      v.buildState = answer.error().kind == api::ApiError::Kind::RateLimited ? "limited" : "offline";
    } else if (!*answer) {
      // The request succeeded but carried no build, unlike "offline", which covers failed requests
      // and answers `read_build` can't read. `v.build` is replaced only by a readable build, so
      // code showing it must look at `buildState`.
      v.buildState = "none";
    } else if (auto build = read_build(**answer)) {
      v.build = std::move(*build);
      v.buildState = "ready";
    } else {
      v.buildState = "offline";
    }
  }
  emit_champ_select(shell);
}

runtime::Task<void> read_comp(std::shared_ptr<ChampSelect> cs, shell::Shell& shell, std::vector<std::string> mine,
                              std::vector<std::string> theirs) {
  const std::string key = comp_text(mine, theirs);
  std::vector<Read> reading;
  // With both teams empty no request is made, and the empty `reading` clears the panel's reads. A
  // failed request returns early and leaves the old reads standing.
  if (!mine.empty() || !theirs.empty()) {
    auto answer = co_await cs->api->send_value_cs(api::endpoints::champ_select_comp(mine, theirs));
    if (!answer || !*answer) co_return;
    reading = reads_of(**answer);
  }
  if (cs->comp.get() != key) co_return;
  bool changed = false;
  {
    std::lock_guard panel(cs->panel_mutex);
    // Compared before the move below empties `reading`; the shell is told only of a real change.
    changed = !(cs->panel.reads == reading);
    cs->panel.reads = std::move(reading);
  }
  if (changed) emit_champ_select(shell);
}

Json add_answer_ids(ChampSelect& cs, Json value) {
  if (!value.is_object()) return value;
  std::map<std::string, std::int64_t> ids;
  // Turns the id-to-alias names round, in lower case, so that the answer's champion names match
  // whatever their case.
  for (const auto& [id, alias] : cs.names.get()) ids[text::ascii_lower(alias)] = id;
  auto mark = [&](Json& entry) {
    if (!entry.is_object()) return;
    // An entry whose champion is missing or unknown still gets an id, 0, so each object entry in
    // these lists has the member.
    std::int64_t id = 0;
    if (auto it = entry.find("champion"); it != entry.end() && it->is_string())
      if (auto found = ids.find(text::ascii_lower(it->get<std::string>())); found != ids.end()) id = found->second;
    entry["id"] = id;
  };
  for (const char* list : {"counters", "mine", "pool"})
    if (auto it = value.find(list); it != value.end() && it->is_array())
      for (auto& entry : *it) mark(entry);
  if (auto it = value.find("top"); it != value.end() && it->is_object()) mark(*it);
  return value;
}

runtime::Task<std::expected<std::optional<Json>, std::string>> panel_answers(std::shared_ptr<ChampSelect> cs,
                                                                             std::string kind, std::string key,
                                                                             std::int64_t champion) {
  const auto alias = alias_of(*cs, champion).alias;
  if (!valid_alias(alias)) co_return std::unexpected(std::string("unknown champion"));
  std::string role, rank;
  {
    std::lock_guard panel(cs->panel_mutex);
    // "best" is about the player's own role; other kinds take the role of the first slot holding
    // the champion. If no slot has it, the role stays empty.
    if (kind == "best") {
      role = cs->panel.me.role;
    } else {
      for (const auto& slot : cs->panel.slots)
        if (slot.id == champion) {
          role = slot.role;
          break;
        }
    }
    rank = cs->panel.rank;
  }
  const std::string cache_key = kind + "|" + alias + "|" + role + "|" + rank;
  // The outer optional says whether the key was cached, the inner one whether the API had a value.
  // A cached "no value" is therefore answered without another request.
  auto cached = cs->answers.with([&](auto& answers) -> std::optional<std::optional<Json>> {
    auto it = answers.find(cache_key);
    if (it == answers.end()) return std::nullopt;
    return it->second;
  });
  if (cached) co_return *cached;
  auto answer = co_await cs->api->champ_select_build(kind, key, alias, role, rank);
  if (!answer)
    co_return std::unexpected(std::string(answer.error().kind == api::ApiError::Kind::RateLimited ? "limited" : "offline"));
  std::optional<Json> value;
  if (*answer) value = add_answer_ids(*cs, std::move(**answer));
  // Reached only after a successful request, so "limited" and "offline" are not cached and the
  // next call tries again.
  cs->answers.with([&](auto& answers) { answers[cache_key] = value; });
  co_return value;
}

}  // namespace tvl::champ_select
