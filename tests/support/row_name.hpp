// A table row's name as a test's name: its letters and digits, and one '_' for each
// run of the rest.
#ifndef ROW_NAME_HPP
#define ROW_NAME_HPP

#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string asTestName(const std::string& name) {
  std::string test;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      test += c;
    } else if (!test.empty() && test.back() != '_') {
      test += '_';
    }
  }
  while (!test.empty() && test.back() == '_') test.pop_back();
  return test;
}

template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
  return asTestName(info.param.name);
}

#endif
