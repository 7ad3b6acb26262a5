// A table row's name as a test's name: its letters and digits, and '_' for the rest.
#ifndef ROW_NAME_HPP
#define ROW_NAME_HPP

#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string asTestName(std::string name) {
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
  return asTestName(info.param.name);
}

#endif
