// ForeignLibrary: a test suite that reaches libquorvel.so as a client
// program does, by dlopen and the plain export names.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace quorvel::testing {

class ForeignLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }

  // The export `name` as a function of type Fn; a missing one fails the test.
  template <typename Fn>
  static Fn Call(const char* name) {
    void* symbol = dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  static inline void* handle_ = nullptr;
};

}  // namespace quorvel::testing
