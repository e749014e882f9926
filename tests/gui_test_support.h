#pragma once

// Helpers of the widget tests. Answering the modal dialogs and message boxes that a widget test opens: the answers are
// queued before the call that opens them; each waits (bounded) for the next modal window that
// shows, acts on it (types into it, accepts or rejects it) and records its title and text.
// Polling stops when every answer was given, the time is up, or the object goes away; a modal
// window still waiting for an answer when the time is up is closed and fails the test.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

namespace kelm::test {

using Answer = std::function<void(QWidget&)>;

class ModalAnswers {
public:
    explicit ModalAnswers(std::deque<Answer> answers, int timeoutMs = 5000)
        : state_(std::make_shared<State>()) {
        state_->answers = std::move(answers);
        state_->timeoutMs = timeoutMs;
        state_->clock.start();
        poll(state_);
    }
    ~ModalAnswers() { state_->stopped = true; }
    ModalAnswers(const ModalAnswers&) = delete;
    ModalAnswers& operator=(const ModalAnswers&) = delete;

    // How many modal windows were answered, with their titles and (message boxes) texts.
    int answered() const { return static_cast<int>(state_->titles.size()); }
    QString title(int i = 0) const { return i < answered() ? state_->titles[i] : QString(); }
    QString text(int i = 0) const { return i < answered() ? state_->texts[i] : QString(); }

private:
    struct State {
        std::deque<Answer> answers;
        QElapsedTimer clock;
        int timeoutMs = 0;
        bool stopped = false;
        QPointer<QWidget> lastAnswered;
        QStringList titles;
        QStringList texts;
    };

    static void poll(std::shared_ptr<State> state) {
        QTimer::singleShot(10, [state] {
            if (state->stopped || state->answers.empty()) return;
            if (state->clock.elapsed() >= state->timeoutMs) {
                // Time is up with answers left: a window nobody answers would block the test
                // for ever, so it is closed and the test fails naming it.
                if (QWidget* stuck = QApplication::activeModalWidget()) {
                    ADD_FAILURE() << "no answer for the modal window \""
                                  << stuck->windowTitle().toStdString() << "\"";
                    stuck->close();
                }
                return;
            }
            // The next look is due before this answer acts: an answer may open the next window
            // itself (a file dialog's confirmation) and stay inside it until that is answered.
            poll(state);
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->isVisible() && modal != state->lastAnswered) {
                state->lastAnswered = modal;
                state->titles << modal->windowTitle();
                auto* box = qobject_cast<QMessageBox*>(modal);
                state->texts << (box != nullptr ? box->text() : QString());
                Answer act = std::move(state->answers.front());
                state->answers.pop_front();
                act(*modal);
            }
        });
    }

    std::shared_ptr<State> state_;
};

inline void acceptDialog(QWidget& modal) {
    if (auto* dialog = qobject_cast<QDialog*>(&modal)) dialog->accept();
}
inline void rejectDialog(QWidget& modal) {
    if (auto* dialog = qobject_cast<QDialog*>(&modal)) dialog->reject();
}
// Replaces the text of the dialog's first edit box (as if pasted over it) and accepts.
inline Answer typeAndAccept(QString text) {
    return [text](QWidget& modal) {
        if (auto* edit = modal.findChild<QLineEdit*>()) {
            edit->selectAll();
            edit->insert(text);
        }
        acceptDialog(modal);
    };
}

// A click on the indicator of a check box or radio button (its centre may lie beyond its text).
inline void tick(QAbstractButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(6, button.height() / 2));
}

}  // namespace kelm::test
