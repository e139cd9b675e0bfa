/*
 * Puts the object's name before each log line and drops the line when no callback is set.
 */
#include "devices/uCommon.h"

TMMWinControl::TMMWinControl(QObject* Owner, TLogEvent OnLog)
    : MessageWindow(Owner), FOnLog(std::move(OnLog)) {}

void TMMWinControl::LogError(const std::string& Text) {
  if (FOnLog) FOnLog(FName + ": " + Text, false);
}

void TMMWinControl::LogInfo(const std::string& Text) {
  if (FOnLog) FOnLog(FName + ": " + Text, true);
}
