// Remote pictures: which addresses are allowed, the cache file, the data address, and an empty
// cache file counting as a miss.
#include "app/art.hpp"

#include <gtest/gtest.h>

#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::app {
namespace {

// The refused rows each differ from an allowed address in one respect, such as the scheme, port,
// extension or host. ":443" passes because it is the default port of https, while ":8443" does
// not; "x/png" fails for want of a dot, and "ICON.PNG?v=2" passes because case and query do not
// count for the type.
TEST(ArtAddress, OnlyHttpsPicturesOnTheTwoHosts) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (auto c : std::initializer_list<Case>{
           {"https://ddragon.leagueoflegends.com/cdn/img/champion/splash/Jinx_0.jpg", true},
           {"https://raw.communitydragon.org/latest/a/b.webp", true},
           {"https://ddragon.leagueoflegends.com/x/ICON.PNG?v=2", true},
           {"https://ddragon.leagueoflegends.com:443/x/a.png", true},
           {"http://ddragon.leagueoflegends.com/x/a.png", false},
           {"https://ddragon.leagueoflegends.com:8443/x/a.png", false},
           {"https://ddragon.leagueoflegends.com/x/a.gif", false},
           {"https://ddragon.leagueoflegends.com/x/png", false},
           {"https://evil.test/x/a.png", false},
           {"https://ddragon.leagueoflegends.com.evil.test/a.png", false},
           {"not a url", false}})
    EXPECT_EQ(art_address_allowed(c.url), c.allowed) << c.url;
}

// The query is part of what is digested, so "?v=1" and "?v=2" of one picture get separate files.
TEST(ArtCache, NamedByTheAddressDigest) {
  auto a = art_cache_path("/art", "https://ddragon.leagueoflegends.com/a.png?v=1");
  auto b = art_cache_path("/art", "https://ddragon.leagueoflegends.com/a.png?v=2");
  EXPECT_NE(a, b);
  // 24 hex digits are the first 12 of the digest's 32 bytes; the name carries no extension.
  EXPECT_EQ(a.filename().string().size(), 24u);
  // SHA-256("abc") begins ba7816bf8f01cfea414140de.
  EXPECT_EQ(art_cache_path("/art", "abc").filename(), "ba7816bf8f01cfea414140de");
}

TEST(ArtDataUrl, TypeFromThePathAndStandardBase64) {
  // Four bytes make one full group of three and one byte over, hence the "==" at the end. The
  // query is dropped before the type is read from ".PNG".
  EXPECT_EQ(art_data_url("https://h/a.PNG?x=1", "hi!?"), "data:image/png;base64,aGkhPw==");
  // An empty picture still gives an address, with nothing after the comma; an extension without a
  // known type gives no address at all.
  EXPECT_EQ(art_data_url("https://h/a.jpeg", ""), "data:image/jpeg;base64,");
  EXPECT_EQ(art_data_url("https://h/a.bmp", "x"), std::nullopt);
}

// Stands in for the network: `next` is what the fetch answers and `fetches` counts how often it
// was asked. `dir` is the cache folder, so calls on one rig share their cached files.
struct ArtRig {
  test::Loop loop;
  test::TempDir dir;
  int fetches = 0;
  std::expected<std::string, api::ApiError> next = std::string("PIC");

  ArtFetch fetch() {
    // The coroutine reaches `this` through the lambda, so the rig and the callable must both
    // outlive the task. `ask` runs the loop to the result within one expression, which keeps them
    // alive.
    return [this](std::string) -> runtime::Task<std::expected<std::string, api::ApiError>> {
      ++fetches;
      auto r = next;
      co_return r;
    };
  }
  std::expected<std::string, std::string> ask(const std::string& url) {
    return loop.run(art(fetch(), dir.path(), url));
  }
};

constexpr const char* kPic = "https://ddragon.leagueoflegends.com/cdn/img/a.png";

TEST(ArtCommand, FetchesOnceThenAnswersFromTheCache) {
  ArtRig rig;
  // "UElD" is the base64 of the three bytes "PIC", with no padding needed.
  EXPECT_EQ(rig.ask(kPic), "data:image/png;base64,UElD");
  EXPECT_EQ(rig.ask(kPic), "data:image/png;base64,UElD");
  EXPECT_EQ(rig.fetches, 1);
  // The file holds the picture's raw bytes; the data address is made anew for each answer.
  EXPECT_EQ(test::TempDir::read(art_cache_path(rig.dir.path(), kPic)), "PIC");
}

TEST(ArtCommand, AnEmptyCacheFileIsAMiss) {
  ArtRig rig;
  // The name comes from `art_cache_path`, so the empty file lies where the command looks. Under
  // another name the test would pass as an ordinary miss.
  rig.dir.write(art_cache_path(rig.dir.path(), kPic).filename().string(), "");
  EXPECT_EQ(rig.ask(kPic), "data:image/png;base64,UElD");
  EXPECT_EQ(rig.fetches, 1);
}

TEST(ArtCommand, FailuresAnswerTheirTextAndLeaveNoFile) {
  ArtRig rig;
  rig.next = std::unexpected(api::ApiError::http(404));
  EXPECT_EQ(rig.ask(kPic), std::unexpected(std::string("platform answered HTTP 404")));
  EXPECT_FALSE(std::filesystem::exists(art_cache_path(rig.dir.path(), kPic)));
  // The host is refused before any fetch, which is why the count below is still 1, from the 404
  // alone.
  EXPECT_EQ(rig.ask("https://evil.test/a.png"), std::unexpected(std::string("art host not allowed")));
  EXPECT_EQ(rig.fetches, 1);
}

TEST(SiteLink, CandidatesThenTheChosenOrigin) {
  std::vector<std::string> origins = {"https://a.test", "https://b.test"};
  EXPECT_TRUE(is_site_link("https://b.test/m/1", origins, "https://a.test"));
  EXPECT_TRUE(is_site_link("https://c.test/m/1", origins, "https://c.test"));
  EXPECT_FALSE(is_site_link("https://a.test", origins, "https://a.test"));
  EXPECT_FALSE(is_site_link("https://a.testx/m", origins, "https://a.test"));
  EXPECT_FALSE(is_site_link("HTTPS://a.test/m", origins, "https://a.test"));
}

}  // namespace
}  // namespace tvl::app
