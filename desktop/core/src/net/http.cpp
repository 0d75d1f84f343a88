/*
 * Carries a request from the caller's coroutine to the driver thread and its outcome back. Both
 * send and open go through begin, which checks the address, builds the shared Transfer and queues
 * it on the driver; they then suspend in wait_for. send waits for the end and moves the whole
 * answer out, while open waits only for the headers and leaves the body to a stream. The
 * Transfer's mutex guards what the two threads share.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <boost/asio/this_coro.hpp>

#include "net/http_driver.hpp"
#include "net/http_stream.hpp"
#include "text/ascii.hpp"

namespace tvl::net {

namespace asio = boost::asio;
using runtime::Task;
using transfers::Driver;
using transfers::Transfer;

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string Error::text() const {
  switch (kind) {
    case Kind::BadUrl: return "invalid address: " + detail;
    case Kind::Refused: return "nothing is listening (connection refused)";
    case Kind::Timeout: return "request timed out";
    case Kind::Tls: return "TLS failure: " + detail;
    case Kind::Cancelled: return "request cancelled";
    case Kind::Body: return "request body failed: " + detail;
    case Kind::TooLarge: return "answer too large: " + detail;
    case Kind::Transport: break;
  }
  return "connection failed: " + detail;
}

Error Error::too_large(std::uint64_t limit) { return {Kind::TooLarge, "more than " + std::to_string(limit) + " bytes"}; }

namespace {

// Parses with curl's own URL parser, the library that will later make the request. Flags of 0 let
// it guess no scheme, so a bare "example.com/x" fails as BadUrl.
std::optional<Error> check_url(const std::string& url, const Trust& trust) {
  CURLU* u = curl_url();
  auto rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  std::optional<Error> out;
  if (rc != CURLUE_OK) {
    out = Error{Error::Kind::BadUrl, curl_url_strerror(rc)};
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    std::string s = scheme ? scheme : "";
    std::string h = host ? host : "";
    if (s != "http" && s != "https") out = Error{Error::Kind::BadUrl, "not an http(s) address"};
    else if (trust.mode == Trust::Mode::Pinned && h != "127.0.0.1")
      out = Error{Error::Kind::BadUrl, "a pinned client reaches only 127.0.0.1"};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

Task<std::expected<std::shared_ptr<Transfer>, Error>> begin(std::shared_ptr<Driver> driver, Request request,
                                                             bool streaming) {
  if (auto bad = check_url(request.url, driver->options().trust)) co_return std::unexpected(*bad);
  auto t = std::make_shared<Transfer>();
  t->request = std::move(request);
  t->streaming = streaming;
  // The transfer keeps the caller's executor, since asynchronous body chunks are made there and
  // the caller is resumed there.
  t->caller = co_await asio::this_coro::executor;
  driver->add(t);
  co_return t;
}

}  // namespace

struct HttpClient::Impl {
  std::shared_ptr<Driver> driver;
};

HttpClient::HttpClient(ClientOptions options)
    : impl_(std::make_shared<Impl>(Impl{std::make_shared<Driver>(std::move(options))})) {}

HttpClient::~HttpClient() = default;

const ClientOptions& HttpClient::options() const { return impl_->driver->options(); }

Task<std::expected<Response, Error>> HttpClient::send(Request request) {
  // This copy keeps the driver, and with it its thread, alive across the suspensions below.
  auto driver = impl_->driver;
  auto begun = co_await begin(driver, std::move(request), false);
  if (!begun) co_return std::unexpected(begun.error());
  auto t = *begun;
  co_await transfers::wait_for(driver, t, [](const Transfer& t) { return t.finished; });
  // The transfer has finished, so its headers and body can be moved out instead of copied.
  std::lock_guard lk(t->m);
  if (t->error) co_return std::unexpected(*t->error);
  Response r;
  r.status = t->status;
  r.headers = std::move(t->headers);
  r.body = std::move(t->body);
  co_return r;
}

Task<std::expected<std::unique_ptr<ResponseStream>, Error>> HttpClient::open(Request request) {
  auto driver = impl_->driver;
  auto begun = co_await begin(driver, std::move(request), true);
  if (!begun) co_return std::unexpected(begun.error());
  auto t = *begun;
  co_await transfers::wait_for(driver, t, [](const Transfer& t) { return t.headers_done || t.finished; });
  {
    std::lock_guard lk(t->m);
    // Only a failure before the headers is reported here. A later one is left to the stream's
    // next(), which first hands over the body bytes that did arrive.
    if (!t->headers_done && t->error) co_return std::unexpected(*t->error);
  }
  co_return transfers::answer_stream(driver, t);
}

}  // namespace tvl::net
