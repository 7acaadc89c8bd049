/*
 * Exercises shared-library loading against the system's zlib: calling a function found by its
 * symbol, the error texts for a missing library and a missing symbol, and a lazy wrapper that
 * binds its function table once, can be pointed at another library, and tries a failed library
 * again on each Get.
 */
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
  // The symbol comes back untyped, so it is cast to zlibVersion's signature before it is called.
  auto zlibVersion = reinterpret_cast<const char* (*)()>(*symbol);
  EXPECT_EQ(std::string(zlibVersion()).substr(0, 2), "1.");
}

// Both errors start with "cannot load <library>:", followed by the loader's own reason or by
// "missing symbol <name>".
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

TEST(LazyLibrary, FillsItsTableOnceAndRetriesALibraryThatFailed) {
  using Api = const char* (*)();
  int binds = 0;
  // The binder captures nothing, so it reaches the local count through a static pointer that is
  // set before the library is built.
  static int* counter = nullptr;
  counter = &binds;
  tavrik::platform::LazyLibrary<Api> lib("libz.so.1",
                                         [](const SharedLibrary& l) -> tavrik::Result<Api> {
                                           ++*counter;
                                           Api fn = nullptr;
                                           // Function fills `fn` and reports failure as a status,
                                           // which becomes this binder's error.
                                           if (auto st = l.Function("zlibVersion", fn); !st)
                                             return tavrik::fail(st.error());
                                           return fn;
                                         });
  auto first = lib.Get();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(std::string((**first)()).substr(0, 2), "1.");

  // Use answers with the library it replaces, here the zlib that was bound first.
  EXPECT_EQ(lib.Use("libtavrik-none.so.1"), "libz.so.1");
  auto missing = lib.Get();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot load libtavrik-none.so.1: cannot open shared object file: No such file or "
            "directory");
  EXPECT_FALSE(lib.Get());  // tried again, still missing

  lib.Use("libz.so.1");
  auto again = lib.Get();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *first);  // the same table, not bound a second time
  // Neither the failed Gets nor the switch back to zlib ran the binder again.
  EXPECT_EQ(binds, 1);
}
