/*
 * Writes files of known content, hashes them and checks both the byte count and the lower-case hex
 * SHA-256; a missing path and a folder must give no digest.
 */
#include "files/digest.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tvl::files {
namespace {

TEST(FileSha256, SizesAndDigests) {
  test::TempDir dir;
  struct Case {
    std::string content;
    const char* sha256;
  };
  // The two long cases hold 1048576 and 1048577 bytes, so a byte lost or read twice past a full
  // mebibyte changes size and digest.
  for (const auto& c : {Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                        Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                        Case{std::string(1 << 20, 'z'), "3ac3338d67611f3edb444a8f730d5e3a6559d4640e7b1a2d5fa58bafbda3254a"},
                        Case{std::string((1 << 20) + 1, 'z'),
                             "30e6be021fa7a25926b73623f17fa762cd9a30531b90a917a742b1a22e0d6777"}}) {
    auto d = file_sha256(dir.write("f", c.content));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (FileDigest{c.content.size(), c.sha256}));
  }
  EXPECT_FALSE(file_sha256(dir / "missing"));
  EXPECT_FALSE(file_sha256(dir.path()));
}

}  // namespace
}  // namespace tvl::files
