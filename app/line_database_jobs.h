#pragma once

#include <QObject>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>

namespace kelm {
class LineDatabase;
}

namespace kelm::app {

// The line database's work away from the UI thread: connecting, writing the spool out, writing
// a record. Each job runs on a thread of its own and names the database it waits on; what it
// has to say is carried to the UI thread. Ending gives up every database the jobs wait on, so
// the end waits for no server: a job sees it within kAbandonLook (a host name being looked up
// is bounded by the resolver), and whatever it was writing goes to the spool.
class LineDatabaseJobs {
public:
    // What a job waits on, to be given up at the end.
    class Waits {
    public:
        // The job waits on `database` from now on (given up at once when the end has begun).
        void on(const std::shared_ptr<LineDatabase>& database);
        void abandon();

    private:
        std::mutex mutex_;
        std::shared_ptr<LineDatabase> database_;
        bool abandoned_ = false;
    };
    using Job = std::function<void(Waits&)>;

    LineDatabaseJobs() = default;
    // Gives the databases up and waits for the threads.
    ~LineDatabaseJobs();
    LineDatabaseJobs(const LineDatabaseJobs&) = delete;
    LineDatabaseJobs& operator=(const LineDatabaseJobs&) = delete;

    // Runs `job` on a thread of its own, waiting on `database` when one is given.
    void start(Job job, const std::shared_ptr<LineDatabase>& database = nullptr);
    // From a job: runs `what` on the UI thread later; dropped when the jobs end first.
    void toUi(std::function<void()> what);

private:
    struct Running {
        std::shared_ptr<Waits> waits;
        std::future<void> done;
    };
    // Forgets the jobs that have ended.
    void prune();

    QObject receiver_;
    std::list<Running> running_;
};

}  // namespace kelm::app
