// Names of parameterised cases, for INSTANTIATE_TEST_SUITE_P, so that every build gives the same
// test names (and `ctest -R` with a copied name works): a case's Name field, or what its PrintTo
// prints, made an identifier.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

// Letters and digits kept, every other run of characters one '_'.
inline std::string Identifier(const std::string& Text) {
  std::string Out;
  for (unsigned char c : Text) {
    if (std::isalnum(c))
      Out += static_cast<char>(c);
    else if (!Out.empty() && Out.back() != '_')
      Out += '_';
  }
  while (!Out.empty() && Out.back() == '_') Out.pop_back();
  return Out;
}

struct CaseName {
  template <class TCase>
  std::string operator()(const ::testing::TestParamInfo<TCase>& Info) const {
    return Identifier(Info.param.Name);
  }
};

struct PrintedName {
  template <class TCase>
  std::string operator()(const ::testing::TestParamInfo<TCase>& Info) const {
    return Identifier(::testing::PrintToString(Info.param));
  }
};

}  // namespace testsupport
