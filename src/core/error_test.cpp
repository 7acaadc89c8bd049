/*
 * Checks that wrap prefixes the message with the given text and keeps the inner error, unchanged,
 * as its cause.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

using namespace tavrik;

TEST(Errors, WrapKeepsCauseAndPrefixesMessage) {
  Error inner = makeError("disk full");
  Error outer = wrap("failed to initialize store: ", inner);
  EXPECT_EQ(outer.message, "failed to initialize store: disk full");
  ASSERT_TRUE(outer.cause);
  EXPECT_EQ(outer.cause->message, "disk full");
}
