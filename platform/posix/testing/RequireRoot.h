#pragma once
// For tests that need root (namespaces, veth pairs): skips them when run without root, except
// under CI=true, where a missing privilege is a failure so that nothing passes untested.

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#define NORVO_REQUIRE_ROOT()                                                           \
  do {                                                                                 \
    if (::geteuid() != 0) {                                                            \
      const char* ci = std::getenv("CI");                                              \
      if (ci && std::string_view(ci) == "true") FAIL() << "needs root (CI=true)";      \
      GTEST_SKIP() << "needs root";                                                    \
    }                                                                                  \
  } while (false)
