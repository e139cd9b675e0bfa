// The reading as an instrument shows it: the main value in large digits that grow with the
// panel, its uncertainty, the secondary values, the status in a colour that stands out, the spot
// frequency and model choices, what the reading was made with (R, time, calibration), and the
// progress of a calibration. It shows texts made below it (TPanelTexts) and hands the user's
// choices on; it computes nothing.
//
// Two forms: the full panel, and a compact one of two lines (value and status) that fits the
// designed window's circuit drawing at the minimum size.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/uReadingText.h"

class TReadingPanel : public QWidget {
 public:
  // The height below which only the compact form fits.
  static constexpr int kFullHeight = 170;

  explicit TReadingPanel(QWidget* Parent);

  void Show(const TPanelTexts& Texts);
  const TPanelTexts& Texts() const { return FTexts; }
  void SetCompact(bool Compact);
  // Beyond the designed size: texts Scale times their size, the digits up to MaxDigits pixels.
  void SetFaceScale(double Scale, int MaxDigits);
  bool Compact() const { return FCompact; }

  // The spot frequency list (Hz); the index the reading uses stays selected.
  void SetSpotFrequencies(const std::vector<double>& Hz, int Selected);
  // Calibration progress: a text and Done of Total steps; Total 0 hides it.
  void ShowProgress(const std::string& Text, int Done, int Total);

  std::function<void(int Index)> OnSpotChange;   // index into the frequency list
  std::function<void(int Index)> OnModelChange;  // 0 Auto, 1 Series, 2 Parallel

  QLabel *lblMain, *lblUncertainty, *lblSecondary, *lblStatus, *lblMade, *lblCalibration;
  QLabel *lblSpot, *lblModel, *lblProgress;
  QComboBox *cbSpot, *cbModel;
  QProgressBar* pbCalibration;
  QMenu* Menu;
  QAction* actCopy;
  QMenu *mnuSpot, *mnuModel;

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void Arrange();
  void FillChoiceMenu(QMenu* Into, QComboBox* From, const std::function<void(int)>& OnChange);
  void Paint();
  // The height a wrapped label takes at width W: laid out again only when its text, font or
  // the width changed (a reading changes some of its rows, rarely their number of lines).
  int WrappedHeight(QLabel* L, int W);

  struct TWrapped {
    QString Text;
    QFont Font;
    int Width = -1;
    bool Wrap = false;
    int Height = 0;
  };
  std::map<const QLabel*, TWrapped> FWrapped;
  TPanelTexts FTexts;
  bool FCompact = false;
  bool FProgress = false;
  double FScale = 1;
  int FMaxDigits = 96;
  QFont FDesignedFont;
};
