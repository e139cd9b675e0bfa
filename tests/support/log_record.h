// A message sink that keeps every line with its kind, and the questions tests ask of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/types.h"

namespace testsupport {

class LogRecord {
 public:
  TLogEvent Sink() {
    return [this](const std::string& Text, bool IsInfo) { lines.emplace_back(Text, IsInfo); };
  }
  bool Logged(const std::string& text, bool isInfo) const {
    for (const auto& l : lines)
      if (l.first == text && l.second == isInfo) return true;
    return false;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines) n += l.first == text;
    return n;
  }
  // Index of the first line with this text, or -1.
  int Find(const std::string& text) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].first == text) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& l : lines) t.push_back(l.first);
    return t;
  }

  std::vector<std::pair<std::string, bool>> lines;  // text, IsInfo
};

}  // namespace testsupport
