#pragma once
// Remote pictures for the pages: only https addresses on the game's public picture hosts,
// fetched once and kept in the `art` folder, answered as "data:" addresses.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "runtime/runtime.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::app {

inline constexpr const char* kArtHostNotAllowed = "art host not allowed";
inline constexpr const char* kBadArt = "bad art";
inline constexpr std::size_t kArtMaxBytes = 3'145'728;
inline constexpr std::string_view kArtHosts[] = {"ddragon.leagueoflegends.com", "raw.communitydragon.org"};

// "image/jpeg", "image/png" or "image/webp" by the path's extension (ASCII case ignored).
std::optional<std::string> image_type_for_path(std::string_view path);
bool art_address_allowed(std::string_view address);
// 24 lower-case hex digits: the first 12 bytes of the address's SHA-256.
std::filesystem::path art_cache_path(const std::filesystem::path& art_dir, std::string_view address);
// "data:<type>;base64,<bytes>", or none when the address names no picture type.
std::optional<std::string> art_data_url(std::string_view address, std::string_view bytes);

// GET with 20 s for the whole request; at most 3 MiB.
runtime::Task<std::expected<std::string, api::ApiError>> fetch_art(api::Api& api, std::string address);

// The `art` command: the cached picture (an empty cache file is a miss), else the fetched one,
// written through a temporary file and a rename.
using ArtFetch = std::function<runtime::Task<std::expected<std::string, api::ApiError>>(std::string address)>;
runtime::Task<std::expected<std::string, std::string>> art(ArtFetch fetch, std::filesystem::path art_dir,
                                                           std::string address);

// Whether the address lies under one of the site's origins (any candidate, then the chosen one).
bool is_site_link(std::string_view address, const std::vector<std::string>& origins, std::string_view chosen);

}  // namespace tvl::app
