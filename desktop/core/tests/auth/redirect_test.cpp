/*
 * Exercises the text side of the browser sign-in, without sockets: a raw request goes in and an
 * outcome comes out, or settings go in and a URL or an HTTP answer comes out. The request table
 * flattens each outcome to one string, so a row can state its expectation as plain text. The
 * remaining tests pin down what that parsing and those answers rest on: query decoding,
 * percent-encoding and the repair of invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "auth/redirect.hpp"
#include "support/case_name.hpp"

namespace tvl::auth {
namespace {

// Mixes both cases, digits, "-" and "_" over 22 characters, the length of the state that pkce_pair
// makes.
constexpr const char* kRedirectState = "abcDEF123-_xyzXYZ0987w";

struct RedirectCase {
  const char* name;
  std::string request;
  std::string outcome;  // "code:<c>", "denied:<e>", the loopback text, or "not callback"
};
using tvl::test::PrintTo;

// Keeps the prefix on a code and a denial, so that neither can pass for the other when their
// values are equal.
std::string describe(const RedirectOutcome& o) {
  if (auto* c = std::get_if<RedirectCode>(&o)) return "code:" + c->code;
  if (auto* d = std::get_if<RedirectDenied>(&o)) return "denied:" + d->error;
  if (auto* r = std::get_if<RedirectRejected>(&o)) return r->error.text();
  return "not callback";
}

class ParseRedirect : public testing::TestWithParam<RedirectCase> {};

TEST_P(ParseRedirect, ReadsTheFirstLine) {
  EXPECT_EQ(describe(parse_redirect(GetParam().request, kRedirectState)), GetParam().outcome);
}

// Stops right after the state's value, so a case appends either more parameters or the HTTP
// version.
const std::string kGet = std::string("GET /callback?state=") + kRedirectState;

// The state is compared after decoding: "abc%44EF..." matches because %44 is "D". The wrong state
// differs in its last character alone, so a comparison of a prefix would fail here. With the right
// state, an error takes precedence over a code, and a code must have 1 to 512 bytes. Another
// method, a lower-case "get" or a slash after the path makes the request no callback at all, which
// is a different outcome from a rejected one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRedirect,
    testing::Values(
        RedirectCase{"code", kGet + "&code=c0de HTTP/1.1\r\nHost: x\r\n\r\n", "code:c0de"},
        RedirectCase{"code_first", "GET /callback?code=a%2Bb+c&state=" + std::string(kRedirectState) + " HTTP/1.1\r\n",
                     "code:a+b c"},
        RedirectCase{"state_escaped", "GET /callback?state=abc%44EF123-_xyzXYZ0987w&code=k HTTP/1.1\n", "code:k"},
        RedirectCase{"no_version", kGet + "&code=k", "code:k"},
        RedirectCase{"error_wins", kGet + "&error=access_denied&code=k HTTP/1.1\r\n", "denied:access_denied"},
        RedirectCase{"no_state", "GET /callback?code=k HTTP/1.1\r\n", "redirect did not match this sign-in"},
        RedirectCase{"wrong_state", "GET /callback?state=abcDEF123-_xyzXYZ0987x&code=k HTTP/1.1\r\n",
                     "redirect did not match this sign-in"},
        RedirectCase{"short_state", "GET /callback?state=abc&code=k HTTP/1.1\r\n", "redirect did not match this sign-in"},
        RedirectCase{"no_code", kGet + " HTTP/1.1\r\n", "malformed redirect"},
        RedirectCase{"empty_code", kGet + "&code= HTTP/1.1\r\n", "malformed redirect"},
        RedirectCase{"code_512", kGet + "&code=" + std::string(512, 'c') + " HTTP/1.1\r\n", "code:" + std::string(512, 'c')},
        RedirectCase{"code_513", kGet + "&code=" + std::string(513, 'c') + " HTTP/1.1\r\n", "malformed redirect"},
        RedirectCase{"icon", "GET /favicon.ico HTTP/1.1\r\n", "not callback"},
        RedirectCase{"head", "HEAD /callback?state=" + std::string(kRedirectState) + "&code=k HTTP/1.1\r\n", "not callback"},
        RedirectCase{"lower_get", "get /callback?state=" + std::string(kRedirectState) + "&code=k HTTP/1.1\r\n", "not callback"},
        RedirectCase{"trailing_slash", "GET /callback/?state=" + std::string(kRedirectState) + "&code=k HTTP/1.1\r\n",
                     "not callback"},
        RedirectCase{"empty", "", "not callback"}),
    tvl::test::NameOfCase{});

TEST(QueryParam, DecodesTheFirstMatchingPart) {
  EXPECT_EQ(query_param("a=1&b=2&a=3", "a"), "1");
  // Empty parts between separators are skipped, and both "%20" and "+" decode to a space.
  EXPECT_EQ(query_param("&&b=x%20y+z&", "b"), "x y z");
  // A name without "=" is present with an empty value, unlike an absent name, which gives nullopt.
  EXPECT_EQ(query_param("flag&b=2", "flag"), "");
  // Names are decoded before the comparison too: %62 is "b".
  EXPECT_EQ(query_param("%62=ok", "b"), "ok");
  // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, the three bytes expected here.
  EXPECT_EQ(query_param("b=%ff", "b"), "\xEF\xBF\xBD");
  // Escapes that are not two hex digits stay as they were written.
  EXPECT_EQ(query_param("b=%zz%4", "b"), "%zz%4");
  EXPECT_EQ(query_param("a=1", "b"), std::nullopt);
}

TEST(AuthorizeUrl, CarriesTheProviderChallengeAndEncodedRedirect) {
  std::string redirect = redirect_url(47823, "st");
  EXPECT_EQ(redirect, "http://127.0.0.1:47823/callback?state=st");
  // The slashes at the end of the base are dropped before the path is added. The redirect's own
  // "?" and "=" are escaped, so its state stays inside redirect_to instead of becoming a parameter
  // of the outer URL.
  EXPECT_EQ(authorize_url("https://auth.example/api/id//", Provider::Google, redirect, "ch"),
            "https://auth.example/api/id/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A47823%2F"
            "callback%3Fstate%3Dst&code_challenge=ch&code_challenge_method=s256");
  auto discord = authorize_url("https://auth.example", Provider::Discord, redirect, "ch");
  ASSERT_TRUE(discord);
  EXPECT_TRUE(discord->ends_with("&code_challenge_method=s256&scopes=identify+email")) << *discord;
  EXPECT_TRUE(discord->starts_with("https://auth.example/auth/v1/authorize?provider=discord&")) << *discord;
  EXPECT_EQ(authorize_url("not a url", Provider::Google, redirect, "ch"), std::nullopt);
}

TEST(Answers, AreTheExactBytes) {
  EXPECT_EQ(not_found_answer().size(), 64u);
  std::string page =
      "<!doctype html><meta charset=utf-8><title>Tovrel</title><body style=\"background:#07080a;color:#f1f3f5;"
      "font:16px system-ui;display:grid;place-items:center;height:100vh;margin:0\"><p>Pronto! Pode fechar esta aba e "
      "voltar pro app.</p>";
  EXPECT_EQ(page_answer(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: "
            "no-referrer\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  EXPECT_NE(page_answer(false).find("<p>Não deu pra entrar. Volte pro app e tente de novo.</p>"), std::string::npos);
}

TEST(Utf8Lossy, ReplacesOnlyInvalidSequences) {
  EXPECT_EQ(utf8_lossy("ok ção"), "ok ção");
  // The literal is split because "\xC3b" would be read as one hex escape. C3 opens a two-byte
  // sequence that "b" cannot continue, so only C3 is replaced and "b" survives.
  EXPECT_EQ(utf8_lossy("a\xC3" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC\xFF"), "\xE2\x82\xAC\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tvl::auth
