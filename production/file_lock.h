#pragma once

#include <string>

namespace kelm {

// An exclusive flock on an open file, held for the lifetime of the object: shared with other
// processes and with other descriptors of this one. Waits at most ten seconds for another
// holder; held() tells whether it was had, problem() why not.
class FileLock {
public:
    explicit FileLock(int fd);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return held_; }
    const std::string& problem() const { return problem_; }

private:
    int fd_;
    bool held_ = false;
    std::string problem_;
};

}  // namespace kelm
