#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class QLabel;
class QStatusBar;

namespace kelm::app {

class CXProgressCtrl;

// The main window's status bar: the message pane (what the program is doing while no menu
// item is highlighted), the progress bar, the CAP, NUM and SCRL indicators and the clock,
// updated once a second.
class FrameStatusBar : public QObject {
    Q_OBJECT
public:
    // `showActivity` puts the program's activity into the message pane when it empties;
    // `everySecond` runs with each tick of the clock.
    FrameStatusBar(QStatusBar& bar, std::function<void()> showActivity,
                   std::function<void()> everySecond);

    CXProgressCtrl& progress() const { return *progress_; }

private:
    void tick();
    void updateLockIndicators();

    std::function<void()> everySecond_;
    CXProgressCtrl* progress_ = nullptr;
    QLabel* capsIndicator_ = nullptr;
    QLabel* numIndicator_ = nullptr;
    QLabel* scrollIndicator_ = nullptr;
    QLabel* clock_ = nullptr;
    QTimer clockTimer_;
};

}  // namespace kelm::app
