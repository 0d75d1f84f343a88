/*
 * Turns a request into curl options, serves curl's callbacks while it runs, and turns its failure
 * into an Error. set_up_handle prepares the handle once; after that curl calls back on the driver
 * thread with the Slot, which leads to the Transfer and its driver. Answer bytes and headers are
 * stored under the transfer's lock because the caller reads them from another thread. Callbacks
 * that stop a transfer leave the reason in it, and transfer_error prefers that reason to curl's
 * code.
 */
#include "net/http_transfer.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "net/http_driver.hpp"

namespace tvl::net::transfers {

namespace {

// Answer bytes an open stream holds before the transfer pauses until the reader catches up.
constexpr std::size_t stream_buffer_limit = 256 * 1024;

// Every connection's socket is close-on-exec: curl's own opens it without the flag.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Slot*>(user)->t;
  std::size_t len = size * n;
  // Counted over the whole answer, not over what is buffered, since a stream's reader empties the
  // buffer as it goes. With a limit of 10 and 8 bytes received, a write of 3 is refused whole and
  // the body stays at 8.
  if (t.request.max_body && t.received + len > *t.request.max_body) {
    t.too_large = true;
    return 0;  // curl ends the transfer here
  }
  std::lock_guard lk(t.m);
  // Tested before the append, so the buffer can pass the limit by one write. curl keeps the
  // refused bytes and offers them again after the resume, which is why they are not counted yet.
  if (t.streaming && t.body.size() >= stream_buffer_limit) {
    t.recv_paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.received += len;
  t.body.append(data, len);
  // A whole-answer caller waits for the end, so only streams are woken for each write.
  if (t.streaming) t.wake_locked();
  return len;
}

// An announced length above the request's `max_body`.
bool announced_too_large(const Transfer& t, const Header& h) {
  if (!t.request.max_body || find_header({h}, "content-length") == std::nullopt) return false;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
  // The whole value must be a number that fits. Anything else is let through here, and on_write
  // still holds the body to the limit.
  return ec == std::errc() && end == h.value.data() + h.value.size() && n > *t.request.max_body;
}

// curl calls this once for each header line, the status line and the closing blank line included.
// Returning anything but the full length ends the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Slot*>(user)->t;
  std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::lock_guard lk(t.m);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new block, so the headers of an interim 100 answer do not mix
    // with those of the 200 that follows.
    t.headers.clear();
  } else if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim 1xx blocks end with a blank line as well; only a final status lets the caller go on.
    if (code >= 200) {
      t.status = static_cast<int>(code);
      t.headers_done = true;
      if (t.streaming) t.wake_locked();
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    if (announced_too_large(t, t.headers.back())) {
      t.too_large = true;
      return 0;  // refused before a byte of the body is read
    }
  }
  return len;
}

// Feeds the request body from the first source that is set: asynchronous chunks, then the
// producer, then the plain string. Returning 0 tells curl that the body is complete.
std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* slot = static_cast<Slot*>(user);
  auto& t = *slot->t;
  std::size_t room = size * n;
  if (t.cancel) return CURL_READFUNC_ABORT;
  if (t.request.chunks) {
    // A chunk may take several calls: 100 bytes with room for 64 go out as 64 and 36, and only the
    // call after that fetches the next.
    if (t.chunk_pos < t.chunk.size()) {
      std::size_t k = std::min(room, t.chunk.size() - t.chunk_pos);
      std::memcpy(buffer, t.chunk.data() + t.chunk_pos, k);
      t.chunk_pos += k;
      return k;
    }
    if (t.chunk_end) return 0;
    // The answer to this fetch comes back as a command on this same thread, so it cannot be
    // handled before the pause below is in place.
    slot->driver->fetch_chunk(slot->t);
    t.send_paused = true;
    return CURL_READFUNC_PAUSE;
  }
  if (t.request.producer) {
    // Runs on the driver thread, so a producer that blocks holds up the client's other transfers
    // too.
    auto r = t.request.producer(std::span<char>(buffer, room));
    if (!r) {
      t.body_error = r.error();
      return CURL_READFUNC_ABORT;
    }
    return std::min(*r, room);
  }
  std::size_t k = std::min(room, t.request.body.size() - t.body_pos);
  std::memcpy(buffer, t.request.body.data() + t.body_pos, k);
  t.body_pos += k;
  return k;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero answer makes curl abort. curl also calls this while no data moves, so a cancelled
  // transfer that is idle is noticed as well.
  return static_cast<Slot*>(user)->t->cancel ? 1 : 0;
}

CURLcode on_ssl_ctx(CURL*, void* ctx, void*) {
  // The pinned roots of local peers are old (RSA with SHA-1); they are trusted only for 127.0.0.1.
  SSL_CTX_set_security_level(static_cast<SSL_CTX*>(ctx), 0);
  return CURLE_OK;
}

// Address, protocols, timeouts, callbacks and peer verification of one transfer.
void set_transfer(CURL* e, Transfer& transfer, Slot* slot, const ClientOptions& options) {
  auto* t = &transfer;
  const auto& r = t->request;
  auto connect = r.connect_timeout.value_or(options.connect_timeout);
  auto timeout = r.timeout.value_or(options.timeout);
  // Counted from the set-up on the driver thread. The driver's loop checks this deadline itself,
  // beside the timeout given to curl below.
  t->deadline = Clock::now() + timeout;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // curl takes proxy settings from the environment; local peers are reached directly whatever
  // those say.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // The request's own bound wins over the client's; with neither, curl's low-speed check stays
  // off.
  if (auto stall = r.stall ? r.stall : options.stall) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(stall->bytes_per_s));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall->time.count()));
  }
  // curl writes here until the handle is cleaned up. The buffer lives in the Transfer, which the
  // slot holds until after that.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_PRIVATE, slot);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, slot);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, slot);
  // Progress calls are off by default, and on_progress would not be called without this.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, slot);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
}

// The roots the peer's certificate must chain to: the system's, our own, or pinned ones only.
void set_trust(CURL* e, const Trust& trust) {
  if (trust.mode != Trust::Mode::System) {
    // curl copies the bytes, so neither this local blob nor the string behind it has to outlive
    // the call.
    curl_blob blob{const_cast<char*>(trust.roots_pem.data()), trust.roots_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (trust.mode == Trust::Mode::Pinned) {
    // Clears curl's default certificate file and directory, so that the blob's roots alone can
    // vouch for the peer.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
  }
}

// The method, and the body read through the read callback with its size when known.
void set_method_and_body(CURL* e, Transfer& transfer, Slot* slot) {
  auto* t = &transfer;
  const auto& r = t->request;
  // POST, PUT and PATCH count as having a body even when it is empty, so they go out with a length
  // of 0.
  bool has_body = r.chunks || r.producer || !r.body.empty() || r.body_size || r.method == "POST" ||
                  r.method == "PUT" || r.method == "PATCH";
  if (has_body) {
    // An upload is a PUT to curl; a method such as POST or PATCH is put in its place by name at
    // the end.
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, slot);
    // -1 stands for an unknown length, and curl then sends the body in HTTP/1.1 chunked encoding.
    curl_off_t size = -1;
    if (r.chunks || r.producer) {
      if (r.body_size) size = static_cast<curl_off_t>(*r.body_size);
    } else {
      size = static_cast<curl_off_t>(r.body.size());
    }
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, size);
    // A name with nothing after the colon removes curl's own header, so large uploads do not wait
    // for a 100 Continue.
    t->header_list = curl_slist_append(t->header_list, "Expect:");
  } else if (r.method == "HEAD") {
    // Without this curl would wait for the body that a HEAD answer announces but does not carry.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  }
  if (r.method != "GET" && r.method != "HEAD" && !(has_body && r.method == "PUT"))
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
}

void set_headers(CURL* e, Transfer& transfer) {
  auto* t = &transfer;
  const auto& r = t->request;
  for (const auto& h : r.headers) {
    // "X-Tag;" is curl's way to send a header with an empty value; "X-Tag:" would remove it
    // instead.
    auto line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // curl keeps the pointer and does not copy the list, so the list stays in the Transfer.
  if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
}

}  // namespace

void set_up_handle(CURL* e, Transfer& t, Slot* slot, const ClientOptions& options) {
  set_transfer(e, t, slot, options);
  set_trust(e, options.trust);
  // Comes before set_headers, because it may put the first entry into the list that set_headers
  // hands to curl.
  set_method_and_body(e, t, slot);
  set_headers(e, t);
}

Error transfer_error(const Transfer& t, CURLcode code) {
  // The buffer is empty when curl had nothing to add, as when the driver's loop ends an overdue
  // transfer itself; curl's general text for the code then stands in.
  std::string detail = t.error_buffer[0] ? std::string(t.error_buffer) : curl_easy_strerror(code);
  // The address (with its query, which may carry a signature) never reaches an error text.
  if (auto at = detail.find(t.request.url); !t.request.url.empty() && at != std::string::npos)
    detail.erase(at, t.request.url.size());
  using K = Error::Kind;
  // The recorded reasons come before the code, which only shows that a callback stopped curl: a
  // body over its limit ends as a write error and would otherwise be reported as Transport.
  if (t.body_error) return {K::Body, *t.body_error};
  if (t.too_large) return Error::too_large(*t.request.max_body);
  if (t.cancel) return {K::Cancelled, "cancelled"};
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return {K::BadUrl, detail};
    case CURLE_COULDNT_CONNECT: return {K::Refused, detail};
    case CURLE_OPERATION_TIMEDOUT: return {K::Timeout, detail};
    case CURLE_READ_ERROR: return {K::Body, detail};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return {K::Tls, detail};
    default: return {K::Transport, detail};
  }
}

}  // namespace tvl::net::transfers
