/*
 * Runs a forced garbage collection request on a pool thread and brings its outcome back to the
 * thread that owns the jobs object. The task turns the server's answer or an exception into
 * signals; queued connections hand these to lambdas that show them and strike the collection off a
 * map of running ones. That map is touched only on the owner's thread and so has no lock, while
 * cancel tokens are what reaches across to the pool.
 */
#include "storage/GarbageCollectWorker.h"

#include "common/Feedback.h"
#include "common/OperationError.h"
#include "server/ConnectionUtil.h"

#include <QThreadPool>

#include <exception>
#include <utility>

namespace hvdlk::storage {

GarbageCollectWorker::GarbageCollectWorker(std::string ip, std::string port, Headers headers, CancelToken cancel)
    : ip_(std::move(ip)), port_(std::move(port)), headers_(std::move(headers)),
      signals_(std::make_unique<GarbageCollectWorkerSignals>()), cancel_(std::move(cancel)) {}

GarbageCollectWorker::~GarbageCollectWorker() = default;

void GarbageCollectWorker::run() {
    // These starting values stand when something other than a std::exception is thrown: status 0
    // and the general failure code.
    QString failure;
    Msg code = Msg::GarbageCollectionFailed;
    int status = 0;
    try {
        const ServerResponse response = ConnectionUtil::forceGarbageCollection(ip_, port_, headers_, 5, true, cancel_);
        emit signals_->answered(response.statusCode, static_cast<int>(Msg::Failed));
        // The answer is the drive's name; it is read as UTF-8 whatever the answer declares.
        const QString drive = QString::fromStdString(response.body).trimmed();
        const QString done = QStringLiteral("Garbage collection completed. Freed or found space on drive: ") + drive;
        emit signals_->finished(done);
        emit signals_->message(done + QStringLiteral(", please verify in the Daskel Admin Tool that the drive is "
                                                     "set as the primary data storage volume."));
        return;
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
        code = codeOf(e, Msg::GarbageCollectionFailed);
        const auto* failed = dynamic_cast<const OperationError*>(&e);
        // Only an OperationError carries an HTTP status; any other exception is reported as 0, as
        // if no answer came.
        status = failed ? failed->httpStatus() : 0;
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    // Both handlers fall through to here, and error goes last because its slot ends the
    // collection's entry.
    emit signals_->answered(status, static_cast<int>(code));
    emit signals_->error(QStringLiteral("Garbage collection failed: ") + failure, static_cast<int>(code));
}

GarbageCollectJobs::GarbageCollectJobs(QThreadPool& pool, CancelToken stopAll)
    : pool_(pool), stopAll_(std::move(stopAll)) {}

GarbageCollectJobs::~GarbageCollectJobs() {
    cancelAll();
}

void GarbageCollectJobs::start(Feedback& feedback, std::shared_ptr<Outcome> outcome, const std::string& ip,
                               const std::string& port, const Headers& headers,
                               std::function<void(int status, Msg failure)> answered) {
    const CancelToken cancel = stopAll_.child();
    const unsigned long long id = nextId_++;
    auto* worker = new GarbageCollectWorker(ip, port, headers, cancel);
    GarbageCollectWorkerSignals* carrier = worker->workerSignals();
    // A pointer, because capturing the reference by value would copy the Feedback into the
    // lambdas.
    Feedback* shown = &feedback;

    // Queued to this object's thread (the window's). Connections end with this object, so nothing arrives
    // once it is gone; a cancelled collection's outcome is dropped while it still exists.
    connect(
        carrier, &GarbageCollectWorkerSignals::finished, this,
        [shown, cancel](const QString& text) {
            // Tested on delivery, so a cancel that comes after the emit still suppresses the text.
            // The entry stays, since message follows and ends it; ending it here too could emit
            // allEnded twice.
            if (!cancel.isCancelled())
                shown->showSnackbar(Msg::GarbageCollectionCompleted, text.toStdString());
        },
        Qt::QueuedConnection);
    connect(
        carrier, &GarbageCollectWorkerSignals::message, this,
        [this, shown, outcome, cancel, id](const QString& text) {
            if (!cancel.isCancelled()) {
                shown->showSuccess(Msg::GarbageCollectionCompleted, text.toStdString());
                outcome->completed = true;
            }
            // Outside the test, so that a cancelled collection also leaves the map.
            ended(id);
        },
        Qt::QueuedConnection);
    connect(
        carrier, &GarbageCollectWorkerSignals::error, this,
        [this, shown, cancel, id](const QString& text, int code) {
            if (!cancel.isCancelled())
                shown->showError(static_cast<Msg>(code), text.toStdString());
            ended(id);
        },
        Qt::QueuedConnection);

    if (answered)
        connect(
            carrier, &GarbageCollectWorkerSignals::answered, this,
            [answered = std::move(answered)](int status, int code) { answered(status, static_cast<Msg>(code)); },
            Qt::QueuedConnection);

    running_.emplace(id, cancel);
    // The pool may delete the worker and its carrier from here on, so neither may be used after
    // this call.
    pool_.start(worker);
}

void GarbageCollectJobs::ended(unsigned long long id) {
    // With 0 and 1 running, the end of 0 leaves one entry and stays silent; the end of 1 emits
    // allEnded.
    running_.erase(id);
    if (running_.empty())
        emit allEnded();
}

// Entries remain until their queued outcome arrives, so runningCount does not drop at once.
void GarbageCollectJobs::cancelAll() {
    for (const auto& entry : running_)
        entry.second.cancel();
}

} // namespace hvdlk::storage
