#include "app/frame_status_bar.h"

#include <QLabel>
#include <QStatusBar>
#include <array>
#include <optional>
#include <tuple>

#include "app/lock_keys.h"
#include "app/x_progress_ctrl.h"
#include "common/text_format.h"

namespace kelm::app {
namespace {

constexpr int kProgressWidth = 400;
constexpr int kProgressMinimumWidth = 160;

}  // namespace

FrameStatusBar::FrameStatusBar(QStatusBar& bar, std::function<void()> showActivity,
                               std::function<void()> everySecond)
    : QObject(&bar), everySecond_(std::move(everySecond)) {
    // The message pane: a command's prompt while its item is highlighted; otherwise what the
    // program is doing, "Ready" when idle.
    connect(&bar, &QStatusBar::messageChanged, &bar,
            [showActivity = std::move(showActivity)](const QString& message) {
                if (message.isEmpty()) showActivity();
            });

    progress_ = new CXProgressCtrl(&bar);
    progress_->setObjectName(QStringLiteral("ProgressBar"));
    // 400 pixels where the screen has room; on a small screen it gives way to the message.
    progress_->setMaximumWidth(kProgressWidth);
    progress_->setMinimumWidth(kProgressMinimumWidth);
    progress_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    bar.addPermanentWidget(progress_, 1);

    auto indicator = [&bar](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), &bar);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 12);
        bar.addPermanentWidget(label);
        return label;
    };
    capsIndicator_ = indicator("CAP");
    numIndicator_ = indicator("NUM");
    scrollIndicator_ = indicator("SCRL");
    clock_ = indicator("00:00:00");
    clock_->setMinimumWidth(clock_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 12);

    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, &FrameStatusBar::tick);
    clockTimer_.start();
    tick();
}

void FrameStatusBar::tick() {
    clock_->setText(QString::fromStdString(localTimeText()));
    updateLockIndicators();
    if (everySecond_) everySecond_();
}

void FrameStatusBar::updateLockIndicators() {
    const std::array<std::tuple<QLabel*, LockKey, const char*>, 3> indicators = {{
        {capsIndicator_, LockKey::Caps, "CAP"},
        {numIndicator_, LockKey::Num, "NUM"},
        {scrollIndicator_, LockKey::Scroll, "SCRL"},
    }};
    for (const auto& [label, key, text] : indicators) {
        // On: the text; off: an empty pane; not known on this display: the text greyed out.
        const std::optional<bool> on = lockKeyState(key);
        label->setText(on.value_or(true) ? QString::fromLatin1(text) : QString());
        label->setEnabled(on.has_value());
    }
}

}  // namespace kelm::app
