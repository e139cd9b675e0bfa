// A run's display and log as the tests of this folder read them: every line kept ("  " before
// an information, "! " before a warning), and the Re and Im series as the display shows them.
#pragma once

#include <string>
#include <vector>

#include "core/uRunControl.h"
#include "engine/types.h"

namespace alsatest {

class RunDisplay : public IRunDisplay {
 public:
  std::vector<std::string> messages;  // the display's
  std::vector<std::string> log;       // the log's, through Log()
  std::vector<double> re, im;

  // What the instrument logs into, kept in `log`.
  TLogEvent Log() {
    return [this](const std::string& Text, bool IsInfo) {
      log.push_back((IsInfo ? "  " : "! ") + Text);
    };
  }

  // Whether the display showed `text` (of either kind), or a message that starts with `start`.
  bool Said(const std::string& text) const {
    for (const std::string& m : messages)
      if (m.compare(2, std::string::npos, text) == 0) return true;
    return false;
  }
  bool SaidStart(const std::string& start) const {
    for (const std::string& m : messages)
      if (m.compare(2, start.size(), start) == 0) return true;
    return false;
  }

  // The display's messages, then the log, a line each: what a failure shows. The messages
  // come first because they say why a run ended, and a long log is cut at its end.
  std::string Lines() const {
    std::string all;
    for (const std::string& m : messages) all += m + "\n";
    all += "log:\n";
    for (const std::string& l : log) all += l + "\n";
    return all;
  }

  void Clear() {
    messages.clear();
    log.clear();
    re.clear();
    im.clear();
  }

  void AddMessage(const std::string& Text, bool IsInfo) override {
    messages.push_back((IsInfo ? "  " : "! ") + Text);
  }
  void ShowRunning(bool) override {}
  void ShowRunMode(int) override {}
  void SetBottomAxis(bool, const std::string&) override {}
  void ClearSeries(int Series) override {
    if (Series == 1) re.clear();
    if (Series == 2) im.clear();
  }
  void AddPoint(int Series, double, double Y) override {
    if (Series == 1) re.push_back(Y);
    if (Series == 2) im.push_back(Y);
  }
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string&) override {}
};

}  // namespace alsatest
