// Names of parameterised cases in test listings, so that a failure names its
// case in a few words instead of its bytes.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace zembrix_test {

// A case's name from a text that may hold any character: the case's index,
// then the text's letters and digits, every run of others one '_' (the index
// keeps apart two texts that fold alike).
inline std::string listing_name(size_t index, std::string_view text) {
  std::string name = "Case" + std::to_string(index);
  bool gap = true;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      if (gap) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

}  // namespace zembrix_test
