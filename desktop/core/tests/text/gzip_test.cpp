/*
 * Checks that gunzip unpacks exactly one complete gzip stream within a size limit and reports
 * damaged and oversized input with different errors.
 */
#include <gtest/gtest.h>

#include "text/gzip.hpp"

namespace tvl::text {
namespace {

// "hello, page" packed by gzip.
const std::string kPacked(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x28\x48\x4c\x4f\x05\x00\x98\x71\x52\x72\x0b"
    "\x00\x00\x00",
    31);

// Cutting the 31 bytes to 20 or adding one byte both count as invalid data. The text unpacks to 11
// bytes, so a limit of 5 gives the other error.
TEST(Gunzip, UnpacksOneWholeStreamAndRefusesTheRest) {
  EXPECT_EQ(gunzip(kPacked), "hello, page");
  EXPECT_EQ(gunzip(kPacked.substr(0, 20)).error(), "gzip: invalid data");
  EXPECT_EQ(gunzip(kPacked + "x").error(), "gzip: invalid data");
  EXPECT_EQ(gunzip("not gzip").error(), "gzip: invalid data");
  EXPECT_EQ(gunzip("").error(), "gzip: invalid data");
  EXPECT_EQ(gunzip(kPacked, 5).error(), "gzip: too large");
}

}  // namespace
}  // namespace tvl::text
