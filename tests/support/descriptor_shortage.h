#pragma once
// Takes every free file descriptor of the process (under a lowered soft
// limit, so that it is quick) until ended: code run meanwhile fails to open
// sockets, epoll sets or files with EMFILE, as in a process that ran out.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vyn::test {

class descriptor_shortage {
public:
    descriptor_shortage() {
        if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
        rlimit low = old_;
        if (low.rlim_cur > 256) low.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
        lowered_ = true;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
        active_ = errno == EMFILE;
    }
    ~descriptor_shortage() { end(); }
    descriptor_shortage(const descriptor_shortage&) = delete;
    descriptor_shortage& operator=(const descriptor_shortage&) = delete;

    // False when the limit could not be lowered or another error stopped the filling.
    bool active() const { return active_; }
    void end() {
        for (int fd : fillers_) ::close(fd);
        fillers_.clear();
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &old_);
        lowered_ = active_ = false;
    }

private:
    rlimit old_{};
    std::vector<int> fillers_;
    bool lowered_ = false, active_ = false;
};

}  // namespace vyn::test
