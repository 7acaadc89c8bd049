#include "platform/library.hpp"

#include <gtest/gtest.h>

#include <string>

using tavrik::platform::SharedLibrary;

TEST(SharedLibrary, CallsAFunctionOfALibraryOpenedByName) {
  auto zlib = SharedLibrary::Open("libz.so.1");
  ASSERT_TRUE(zlib) << zlib.error().message;
  EXPECT_EQ(zlib->name(), "libz.so.1");
  auto symbol = zlib->Symbol("zlibVersion");
  ASSERT_TRUE(symbol) << symbol.error().message;
  auto zlibVersion = reinterpret_cast<const char* (*)()>(*symbol);
  EXPECT_EQ(std::string(zlibVersion()).substr(0, 2), "1.");
}

TEST(SharedLibrary, NamesTheLibraryAndWhatIsMissing) {
  auto missing = SharedLibrary::Open("libtavrik-none.so.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot load libtavrik-none.so.1: cannot open shared object file: No such file or "
            "directory");

  auto zlib = SharedLibrary::Open("libz.so.1");
  ASSERT_TRUE(zlib) << zlib.error().message;
  auto symbol = zlib->Symbol("tavrik_none");
  ASSERT_FALSE(symbol);
  EXPECT_EQ(symbol.error().message, "cannot load libz.so.1: missing symbol tavrik_none");
}
