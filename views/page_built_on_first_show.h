#pragma once

#include <QWidget>
#include <functional>

class QShowEvent;

namespace kelm {

// A tab page whose content is built the first time the page shows or the content is asked for,
// so that a window's first paint does not wait for pages it does not show. A page that shows
// has its content built in the event loop's next turn, ahead of the window's paint, so that a
// page covered by another one before then (the file of the command line opened right after the
// window's show brings its own tab to the front) is not built at all. The content fills the
// page.
class PageBuiltOnFirstShow : public QWidget {
public:
    explicit PageBuiltOnFirstShow(std::function<QWidget*()> build, QWidget* parent = nullptr);

    // The content, built now if it was not yet.
    QWidget& content();
    bool built() const { return content_ != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<QWidget*()> build_;
    QWidget* content_ = nullptr;
    bool buildQueued_ = false;
};

}  // namespace kelm
