// The name of a parameterised case, for INSTANTIATE_TEST_SUITE_P: its Name field, so that every
// build gives the same test names.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct CaseName {
  template <class TCase>
  std::string operator()(const ::testing::TestParamInfo<TCase>& Info) const {
    return std::string(Info.param.Name);
  }
};

}  // namespace testsupport
