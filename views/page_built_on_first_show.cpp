/*
 * Showing the page queues a build, while a direct call to content() builds at once; both end in
 * the same widget, kept in content_.
 */
#include "views/page_built_on_first_show.h"

#include <QShowEvent>
#include <QVBoxLayout>
#include <utility>

namespace kelm {

PageBuiltOnFirstShow::PageBuiltOnFirstShow(std::function<QWidget*()> build, QWidget* parent)
    : QWidget(parent), build_(std::move(build)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QWidget& PageBuiltOnFirstShow::content() {
    if (content_ == nullptr) {
        content_ = build_();
        // The layout makes the page the content's parent, so the page deletes it.
        layout()->addWidget(content_);
        setFocusProxy(content_);  // focus given to the page goes where it would without it
    }
    return *content_;
}

void PageBuiltOnFirstShow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (built() || buildQueued_) return;
    buildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared even when the page is hidden again by now, so that its next show can queue
            // another build; content() called in the meantime makes this turn build nothing more.
            buildQueued_ = false;
            if (isVisible()) content();
        },
        Qt::QueuedConnection);
}

}  // namespace kelm
