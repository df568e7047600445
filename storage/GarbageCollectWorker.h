#pragma once

// The forced garbage collection runs as a task in the window's thread pool, because the server may take
// long over a large drive. The task works on copies of the address, port and header set and reports only
// through three signals, which Qt queues to the window thread.

#include "common/CancelToken.h"
#include "common/Outcome.h"
#include "server/ServerResponse.h"

#include <QObject>
#include <QRunnable>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QThreadPool;

namespace hvdlk {

class Feedback;

namespace storage {

// The signal carrier of one collection task. Made on the window thread; emits on a pool thread.
class GarbageCollectWorkerSignals : public QObject {
    Q_OBJECT

signals:
    // The short success text, for the snackbar.
    void finished(const QString& text);
    // The long success text, for the success dialog; follows finished.
    void message(const QString& text);
    // The failure text, for the error dialog, and the message code of what failed (a Msg, as a number: signals
    // carry Qt's own types).
    void error(const QString& text, int code);
    // Before finished or error: the answer's HTTP status (0 when none came) and, for a failure, its code.
    void answered(int status, int code);
};

// One collection task, used once; the pool deletes it when run returns.
class GarbageCollectWorker : public QRunnable {
public:
    GarbageCollectWorker(std::string ip, std::string port, Headers headers, CancelToken cancel = CancelToken());
    ~GarbageCollectWorker() override;
    GarbageCollectWorker(const GarbageCollectWorker&) = delete;
    GarbageCollectWorker& operator=(const GarbageCollectWorker&) = delete;

    // Connect to these before the task is started.
    GarbageCollectWorkerSignals* workerSignals() const { return signals_.get(); }

    // Sends the request and emits finished then message, or error. No failure leaves it.
    void run() override;

private:
    const std::string ip_;
    const std::string port_;
    const Headers headers_;
    // Deleted with the task on the pool thread; it never receives events, so that is safe.
    const std::unique_ptr<GarbageCollectWorkerSignals> signals_;
    const CancelToken cancel_;
};

// The window's running collections. Starts each in the pool with its outcome queued to the window thread
// and shown through a Feedback, and cancels them all when the window closes: a cancelled collection ends its
// request at once and shows nothing, so closing neither waits for the server nor reports to a window that
// is gone. Keep it as a member of the window (members go before the window's child objects, the pool among
// them, whose destruction waits for its tasks); the Feedback must outlive it.
class GarbageCollectJobs : public QObject {
    Q_OBJECT

public:
    // Cancelling `stopAll` (from any thread) ends every collection as cancelAll does.
    explicit GarbageCollectJobs(QThreadPool& pool, CancelToken stopAll = CancelToken());
    ~GarbageCollectJobs() override; // cancels every running collection

    // Starts one collection: finished goes to showSnackbar, message to showSuccess, error to showError.
    // A collection that succeeds completes `outcome`. `answered`, when given, gets the answer's status (0 when none
    // came) and the failure's code, also for a cancelled collection, before its outcome.
    void start(Feedback& feedback, std::shared_ptr<Outcome> outcome, const std::string& ip, const std::string& port,
               const Headers& headers, std::function<void(int status, Msg failure)> answered = {});
    // Ends every running collection's request; their outcomes are no longer shown.
    void cancelAll();
    // Collections whose outcome has not been shown yet.
    std::size_t runningCount() const { return running_.size(); }

signals:
    // The last running collection's outcome has been shown.
    void allEnded();

private:
    void ended(unsigned long long id);

    QThreadPool& pool_;
    const CancelToken stopAll_;
    std::map<unsigned long long, CancelToken> running_;
    unsigned long long nextId_ = 0;
};

} // namespace storage
} // namespace hvdlk
