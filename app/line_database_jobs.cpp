/*
 * Each job gets a thread and a Waits shared with it, so the destructor can give up the database a
 * job is blocked on before it joins the thread.
 */
#include "app/line_database_jobs.h"

#include <QMetaObject>
#include <chrono>

#include "production/line_database.h"

namespace kelm::app {

void LineDatabaseJobs::Waits::on(const std::shared_ptr<LineDatabase>& database) {
    const std::lock_guard lock(mutex_);
    database_ = database;
    // The mutex makes either order work: a database named after abandon() is given up here, one
    // named before it there.
    if (abandoned_ && database_) database_->abandon();
}

void LineDatabaseJobs::Waits::abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    if (database_) database_->abandon();
}

LineDatabaseJobs::~LineDatabaseJobs() {
    for (Running& job : running_) job.waits->abandon();
    running_.clear();  // waits for each thread, which ends soon once given up
}

void LineDatabaseJobs::start(Job job, const std::shared_ptr<LineDatabase>& database) {
    prune();
    auto waits = std::make_shared<Waits>();
    if (database) waits->on(database);
    running_.push_back(
        {waits, std::async(std::launch::async, [job = std::move(job), waits] { job(*waits); })});
}

void LineDatabaseJobs::toUi(std::function<void()> what) {
    QMetaObject::invokeMethod(&receiver_, std::move(what), Qt::QueuedConnection);
}

void LineDatabaseJobs::prune() {
    running_.remove_if([](const Running& job) {
        // A zero wait only polls; erasing the future of an unfinished std::async job would block
        // until it ends.
        return job.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

}  // namespace kelm::app
