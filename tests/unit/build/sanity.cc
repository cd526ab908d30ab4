// The test build itself: GoogleTest links and the sanitizer build is what it claims.
#include <gtest/gtest.h>

TEST(Build, SanitizerFlagMatchesBuild) {
#if defined(VY_SANITIZE)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  SUCCEED();
#else
  FAIL() << "VY_SANITIZE set without AddressSanitizer";
#endif
#endif
#else
  SUCCEED();
#endif
}
