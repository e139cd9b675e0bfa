// The main window's files in a temporary folder, and the window made on them without chains: the
// fixture of the window's own tests; the end-to-end tests start the program on the same files.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

#include "app/uVarnel.h"
#include "tests/app/qt_app.h"

// The settings file and the mixer report, both in Dir.
inline TProgramFiles ProgramFilesIn(const QTemporaryDir& Dir) {
  TProgramFiles Files;
  Files.Settings = (Dir.path() + "/varnel.ini").toStdString();
  Files.MixerReport = (Dir.path() + "/varnel.txt").toStdString();
  return Files;
}

class WindowWithoutChains : public ::testing::Test {
 protected:
  WindowWithoutChains() {
    TestApp();
    W = std::make_unique<TfmLCR>(ProgramFilesIn(Dir));
    W->DelayTimer->stop();  // no chains in these tests
  }

  QTemporaryDir Dir;
  std::unique_ptr<TfmLCR> W;
};
