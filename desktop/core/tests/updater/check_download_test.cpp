#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/case_name.hpp"
#include "updater/folder.hpp"
#include "support/updater_rig.hpp"

namespace tvl::updater {
namespace {

using Release = test::FakeUpdateHost::Release;

struct VerifyCase {
  std::string name;
  Release release;
  bool kept;
};

class Verification : public testing::TestWithParam<VerifyCase> {};

TEST_P(Verification, OnlyAGoodNewerPackageIsKept) {
  test::FakeUpdateHost host;
  host.publish(GetParam().release);
  Rig rig(host.config());
  rig.host_state.client = "InProgress";  // a ready update waits, so nothing is handed over
  rig.send(event::CheckNow{});
  if (GetParam().kept) {
    EXPECT_EQ(rig.phase(), Phase::ready(GetParam().release.version));
    EXPECT_EQ(test::TempDir::read(rig.s->updates_dir / "Tovrel-App-0.1.46-setup.exe"), GetParam().release.package);
    EXPECT_EQ(rig.s->package.get()->bytes, GetParam().release.package);
  } else {
    EXPECT_NE(rig.phase().kind, Phase::Kind::Ready);
    EXPECT_FALSE(rig.kept_on_disk());
    EXPECT_EQ(rig.s->package.get(), nullptr);
  }
}

Release with(auto edit) {
  Release r;
  edit(r);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Updater, Verification,
    testing::Values(VerifyCase{"good package", Release{}, true},
                    VerifyCase{"flipped package byte", with([](auto& r) { r.flip_package_byte = true; }), false},
                    VerifyCase{"flipped trusted comment byte", with([](auto& r) { r.flip_comment_byte = true; }), false},
                    VerifyCase{"wrong key id", with([](auto& r) { r.other_key = true; }), false},
                    VerifyCase{"older version", with([](auto& r) { r.version = "0.1.44"; }), false},
                    VerifyCase{"running version", with([](auto& r) { r.version = "0.1.45"; }), false},
                    VerifyCase{"version with dot dot slash", with([](auto& r) { r.version = "../0.1.46"; }), false},
                    VerifyCase{"pre-release", with([](auto& r) { r.version = "0.1.46-beta"; }), false},
                    VerifyCase{"truncated download", with([](auto& r) { r.truncated = true; r.package = std::string(200'000, 'x'); }), false},
                    VerifyCase{"http package url", with([](auto& r) { r.http_url = true; }), false}),
    test::NameOfCase{});

TEST(Updater, FailedDownloadAndCheckTexts) {
  test::FakeUpdateHost host;
  host.publish(with([](auto& r) { r.flip_package_byte = true; }));
  Rig rig(host.config());
  log::Capture logs;
  rig.send(event::CheckNow{});
  EXPECT_EQ(rig.phase(), Phase::available("0.1.46"));
  EXPECT_EQ(rig.s->error.get(), "Não deu pra baixar a v0.1.46");
  EXPECT_EQ(rig.views().back()["error"], "Não deu pra baixar a v0.1.46");

  // A host that cannot be reached: the error text, and the stored ETag is gone.
  rig.s->config.endpoints = {"https://127.0.0.1:9/latest.json"};
  rig.s->manifest_etag.set("\"v1\"");
  rig.s->machine.with([](UpdateMachine& m) { m.phase = Phase::up_to_date(); });
  rig.send(event::CheckNow{});
  EXPECT_EQ(rig.s->error.get(), "Sem conexão com as atualizações");
  EXPECT_EQ(rig.s->manifest_etag.get(), std::nullopt);
  EXPECT_EQ(rig.phase(), Phase::up_to_date());
  bool logged = false;
  for (const auto& e : logs.events()) logged |= e.message == "update check failed";
  EXPECT_TRUE(logged);
}

TEST(Updater, ProgressViewsRiseToAHundred) {
  test::FakeUpdateHost host;
  host.publish(with([](auto& r) { r.package = std::string(3 << 20, 'p'); }));
  Rig rig(host.config());
  rig.host_state.client = "ChampSelect";
  rig.send(event::CheckNow{});
  ASSERT_EQ(rig.phase(), Phase::ready("0.1.46"));
  std::vector<int> seen;
  for (const auto& v : rig.views())
    if (v["progress"].is_number()) seen.push_back(v["progress"].get<int>());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());  // one view per percentage
  EXPECT_TRUE(rig.views().back()["progress"].is_null());
}

TEST(Updater, CheckKeepsTheSameStoredVersionAndItsBytes) {
  test::FakeUpdateHost host;
  host.publish(Release{});
  Rig rig(host.config());
  rig.host_state.client = "InProgress";
  rig.send(event::CheckNow{});
  auto bytes = rig.s->package.get();
  ASSERT_NE(bytes, nullptr);
  rig.send(event::CheckNow{});
  EXPECT_EQ(rig.s->package.get(), bytes);
  EXPECT_EQ(rig.phase(), Phase::ready("0.1.46"));

  host.publish(with([](auto& r) { r.version = "0.1.47"; r.package = "P47"; r.flip_package_byte = true; }));
  rig.send(event::CheckNow{});
  EXPECT_EQ(rig.s->package.get(), nullptr);  // the bytes of the old version are dropped
}

TEST(Updater, KeptPackageIsVerifiedAgainAtStart) {
  test::FakeUpdateHost host;
  host.publish(Release{});
  Rig rig(host.config());
  auto good = host.last_manifest;
  ASSERT_TRUE(store_package(rig.s->updates_dir, "0.1.46", good, "PACKAGE-0.1.46"));
  EXPECT_EQ(restore_stored_package(*rig.s), "0.1.46");
  EXPECT_EQ(rig.s->package.get()->bytes, "PACKAGE-0.1.46");

  ASSERT_TRUE(store_package(rig.s->updates_dir, "0.1.46", good, "PACKAGE-0.1.46 changed"));
  log::Capture logs;
  EXPECT_EQ(restore_stored_package(*rig.s), std::nullopt);
  EXPECT_FALSE(rig.kept_on_disk());
  bool logged = false;
  for (const auto& e : logs.events())
    logged |= e.message == "stored update package dropped (not verified)" && e.field("version") == "0.1.46";
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tvl::updater
