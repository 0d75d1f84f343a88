/*
 * Ties a uniquely named folder to an object's lifetime and gives tests simple file helpers inside
 * it.
 */
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvl::test {

TempDir::TempDir() {
  auto pattern = (std::filesystem::temp_directory_path() / "tvl-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs this writable buffer, which then holds the real
  // name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back first, as a test may have removed them and so blocked the
  // deletion. The error codes keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view text) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return p;
}

std::string TempDir::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void TempDir::written_at(const std::filesystem::path& file, std::int64_t ms) {
  using namespace std::chrono;
  // file_clock may count from another epoch than Unix time, hence the conversion.
  std::filesystem::last_write_time(file, file_clock::from_sys(sys_time<milliseconds>(milliseconds(ms))));
}

}  // namespace tvl::test
