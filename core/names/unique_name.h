#pragma once
// A sender or receiver name that no other object of this process, and no
// other process sharing the temporary folder, holds at the same time.
// Within the process a registry of held names decides; across processes an
// exclusive lock on a file of that name in the temporary folder. Lock files
// are never deleted: they stay, unlocked, and are used again.
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Processing::VYN::Plugins::Lib::strings {

class unique_name {
public:
    // The names held in this process; one instance lives while any holder
    // refers to it.
    struct globals {
        std::mutex mutex;
        std::set<std::string> names;
    };

    unique_name() = default;
    ~unique_name() { release(); }
    unique_name(const unique_name&) = delete;
    unique_name& operator=(const unique_name&) = delete;
    unique_name(unique_name&& other) noexcept;
    unique_name& operator=(unique_name&& other) noexcept;

    // Replaces what this holder had by a new attempt on lock_name. With
    // force the lock file is not used (unique within the process only).
    // Returns valid().
    bool acquire(const std::string& lock_name, const std::string& display_name, bool force);
    bool acquire(const std::string& lock_name) { return acquire(lock_name, std::string(), false); }

    bool valid() const { return !lock_name_.empty(); }
    const std::string& name() const { return display_name_; }
    const std::string& lock_name() const { return lock_name_; }
    int lock_fd() const { return lock_fd_; }
    // After a failed attempt: true when another holder has the name, false
    // when the lock file could not be made or locked for another reason.
    bool in_use() const { return taken_; }

private:
    void release();

    bool taken_ = true;
    std::string lock_name_;
    std::string display_name_;
    int lock_fd_ = -1;
    std::shared_ptr<globals> registry_;
};

}  // namespace Processing::VYN::Plugins::Lib::strings
