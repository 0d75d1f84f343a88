// Storage uploads: one PUT of a local file to a signed URL that a claim returned. The body is
// streamed from the file, whole or paced, and never held in memory as a whole.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "api/api.hpp"
#include "api/storage_url.hpp"
#include "files/reader.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::api {
namespace {

// The short text of an I/O error's kind.
std::string io_kind_text(int err) {
  switch (err) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case EINTR: return "operation interrupted";
    default: return "other error";
  }
}

// An open local file, read front to back by one reader at a time.
class UploadFile {
 public:
  static std::expected<std::shared_ptr<UploadFile>, std::string> open(const std::filesystem::path& path) {
    auto reader = files::Reader::open(path);
    if (!reader) return std::unexpected("read file: " + io_kind_text(reader.error().value()));
    return std::shared_ptr<UploadFile>(new UploadFile(std::move(*reader)));
  }

  std::uint64_t size() const { return reader_->size(); }

  // Fills `out` with the next bytes up to the size taken at opening; 0 at that end. A file that
  // shrank meanwhile is an error, never a silently short body.
  std::expected<std::size_t, std::string> read(std::span<char> out) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size() - done_));
    if (want == 0) return 0;
    auto got = reader_->read(out.first(want));
    if (!got) return std::unexpected("read file: " + io_kind_text(got.error().value()));
    if (*got < want) return std::unexpected(std::string("read file: the file got shorter while it was sent"));
    done_ += *got;
    return *got;
  }

 private:
  explicit UploadFile(std::unique_ptr<files::Reader> reader) : reader_(std::move(reader)) {}
  std::unique_ptr<files::Reader> reader_;
  std::uint64_t done_ = 0;
};

runtime::Duration chunk_wait(std::size_t bytes, double rate) {
  return std::chrono::duration_cast<runtime::Duration>(
      std::chrono::nanoseconds(std::llround(static_cast<double>(bytes) * 1e9 / rate)));
}

// The next paced chunk: at most 64 KiB read from the file, handed over after its share of the
// rate has passed on the runtime's clock; an empty chunk at the end of the file.
runtime::Task<std::expected<std::string, std::string>> paced_chunk(std::shared_ptr<UploadFile> file, double rate,
                                                                   runtime::Clock& clock) {
  auto read_chunk = [file] {
    std::string buf(kUploadChunk, '\0');
    auto n = file->read(buf);
    if (!n) return std::expected<std::string, std::string>(std::unexpected(n.error()));
    buf.resize(*n);
    return std::expected<std::string, std::string>(std::move(buf));
  };
  auto chunk = co_await runtime::blocking(std::move(read_chunk));
  if (chunk && !chunk->empty()) co_await clock.sleep_for(chunk_wait(chunk->size(), rate));
  co_return chunk;
}

}  // namespace

runtime::Task<std::expected<void, ApiError>> Api::put_streamed(std::string url, std::filesystem::path path,
                                                               std::string content_type, std::optional<std::uint64_t> rate,
                                                               net::Headers extra) {
  auto checked = checked_upload_url(url);
  if (!checked) co_return std::unexpected(ApiError::unexpected());
  // A named callable: g++ 12 destroys a capturing temporary inside co_await twice.
  auto open_file = [path] { return UploadFile::open(path); };
  auto opened = co_await runtime::blocking(std::move(open_file));
  if (!opened) co_return std::unexpected(ApiError::unreachable(opened.error()));
  auto file = *opened;

  net::Request req;
  req.method = "PUT";
  req.url = *checked;
  req.headers.push_back({"content-type", content_type});
  if (rate) req.headers.push_back({"content-length", std::to_string(file->size())});
  req.headers.push_back({"x-upsert", "true"});
  for (auto& h : extra) req.headers.push_back(std::move(h));
  req.body_size = file->size();

  if (rate) {
    double per_second = std::max<double>(1.0, static_cast<double>(*rate));
    req.chunks = [file, per_second, clock = &clock_] { return paced_chunk(file, per_second, *clock); };
  } else {
    req.producer = [file](std::span<char> out) { return file->read(out); };
  }
  auto answer = co_await http_->open(std::move(req));
  std::expected<int, net::Error> sent = answer ? std::expected<int, net::Error>((*answer)->status())
                                                : std::expected<int, net::Error>(std::unexpected(answer.error()));
  answer = std::unexpected(net::Error{});  // the answer's body is not read

  if (!sent) co_return std::unexpected(ApiError::unreachable(without_url(without_url(sent.error().text(), *checked), url)));
  if (*sent < 200 || *sent > 299) {
    log::warn(log::kApiTarget, rate ? "storage upload failed (paced)" : "storage upload failed", {{"status", *sent}});
    co_return std::unexpected(ApiError::http(static_cast<std::uint16_t>(std::clamp(*sent, 0, 65535))));
  }
  co_return std::expected<void, ApiError>();
}

runtime::Task<std::expected<void, ApiError>> Api::put_file(std::string url, std::filesystem::path file,
                                                           std::string content_type) {
  auto r = co_await put_streamed(std::move(url), std::move(file), std::move(content_type), std::nullopt, net::Headers());
  co_return r;
}

runtime::Task<std::expected<void, ApiError>> Api::put_paced(std::string url, std::filesystem::path file,
                                                            std::string content_type, std::uint64_t rate,
                                                            net::Headers extra) {
  auto r = co_await put_streamed(std::move(url), std::move(file), std::move(content_type), rate, std::move(extra));
  co_return r;
}

runtime::Task<std::expected<void, ApiError>> Api::put_file_paced(std::string url, std::filesystem::path file,
                                                                 std::optional<std::uint64_t> rate) {
  auto r = co_await put_streamed(std::move(url), std::move(file), "application/octet-stream", rate, net::Headers());
  co_return r;
}

runtime::Task<std::expected<void, ApiError>> Api::put_part(std::string url, std::filesystem::path file,
                                                           std::string sha256_hex) {
  auto checksum = checksum_header(sha256_hex);
  if (!checksum) co_return std::unexpected(ApiError::unexpected());
  net::Headers extra;
  extra.push_back({"x-amz-checksum-sha256", *checksum});
  auto r = co_await put_paced(std::move(url), std::move(file), "video/mp4", kPartRate, std::move(extra));
  co_return r;
}

}  // namespace tvl::api
