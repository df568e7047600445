// Loaded into a Qt program with LD_PRELOAD by the start-up benchmark: ends the program as soon as its first
// window has been shown, that is exposed and painted, so that the time from starting the program to its end
// is its time to the first shown window. The program itself needs no hook for it.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

namespace {

class FirstShownWindow : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !seen_) {
            const auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                seen_ = true;
                // Queued behind the expose event, whose handling paints the window.
                QTimer::singleShot(0, [] { std::_Exit(0); });
            }
        }
        return false;
    }

private:
    bool seen_ = false;
};

void watchForTheFirstWindow() {
    QCoreApplication::instance()->installEventFilter(new FirstShownWindow);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchForTheFirstWindow)
