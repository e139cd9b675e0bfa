// A radio group in the manner of a component library's: a frame of exclusive items in columns,
// an item index (-1 for none) and a click event that fires only for the user's clicks.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <vector>

class TRadioGroup : public QGroupBox {
 public:
  TRadioGroup(QWidget* Parent, const QStringList& Items, int Columns) : QGroupBox(Parent) {
    for (int i = 0; i < Items.size(); ++i) {
      auto* B = new QRadioButton(Items[i], this);
      FGroup.addButton(B, i);
      FButtons.push_back(B);
    }
    FColumns = Columns;
    connect(&FGroup, &QButtonGroup::idClicked, this, [this](int) {
      if (OnClick) OnClick();
    });
  }

  int ItemIndex() const { return FGroup.checkedId(); }
  void SetItemIndex(int Index) {
    if (Index >= 0 && Index < static_cast<int>(FButtons.size())) {
      FButtons[Index]->setChecked(true);
    } else if (QAbstractButton* B = FGroup.checkedButton()) {
      FGroup.setExclusive(false);
      B->setChecked(false);
      FGroup.setExclusive(true);
    }
  }
  QRadioButton* Button(int Index) const { return FButtons.at(Index); }

  std::function<void()> OnClick;

 protected:
  void resizeEvent(QResizeEvent* E) override {
    QGroupBox::resizeEvent(E);
    // Items fill the columns row by row. A column is an equal share of the inside, but an item
    // wider than its share takes room from the slack of its neighbours, so that no caption is
    // cut while the captions fit the group at all.
    const int Rows = (static_cast<int>(FButtons.size()) + FColumns - 1) / FColumns;
    const int InnerW = width() - 8, InnerH = height() - 4;
    for (int i = 0; i < static_cast<int>(FButtons.size()); ++i) {
      const int Col = i % FColumns, Row = i / FColumns;
      const int Share = InnerW / FColumns;
      const int Want = std::max(Share, FButtons[i]->sizeHint().width());
      int Left = 4 + Col * Share;
      if (Col == FColumns - 1) Left = std::min(Left, 4 + InnerW - Want);
      FButtons[i]->setGeometry(Left, 2 + Row * InnerH / Rows, std::min(Want, InnerW),
                               InnerH / Rows);
    }
  }

 private:
  QButtonGroup FGroup;
  std::vector<QRadioButton*> FButtons;
  int FColumns = 1;
};
