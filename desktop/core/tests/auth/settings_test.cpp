/*
 * Reads the sign-in settings from a fake system, before and after its environment is filled.
 */
#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "support/fake_system.hpp"

namespace tvl::auth {
namespace {

TEST(AuthSettings, EnvironmentOverridesTheBuiltInValues) {
  test::FakeSystem system;
  auto base = auth_base_setting(system);
  EXPECT_TRUE(base.starts_with("https://") && base.ends_with("/api/id")) << base;
  EXPECT_EQ(publishable_key_setting(system).size(), 46u);
  system.environment = {{"TVL_SUPABASE_URL", " http://127.0.0.1:9/ "}, {"TVL_SUPABASE_PUBLISHABLE_KEY", "pk"}};
  EXPECT_EQ(auth_base_setting(system), " http://127.0.0.1:9/ ");
  EXPECT_EQ(publishable_key_setting(system), "pk");
  // Spaces alone count as unset and bring the built-in value back, while a value with text keeps
  // its surrounding spaces.
  system.environment = {{"TVL_SUPABASE_URL", "  "}};
  EXPECT_EQ(auth_base_setting(system), base);
}

}  // namespace
}  // namespace tvl::auth
