/*
 * Takes a name in two steps under one mutex: first the set of names held in this process, then a
 * lockf lock on a file. The set must come first, because lockf does not conflict within a process
 * and closing any descriptor of the file drops the process's lock on it.
 */
#include "core/names/unique_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <shared_mutex>
#include <utility>

#include "core/system/temp_dir.h"

namespace Processing::VYN::Plugins::Lib::strings {
namespace {

std::shared_mutex registry_lock;
std::weak_ptr<unique_name::globals> registry_slot;

std::shared_ptr<unique_name::globals> registry() {
    // Held across lookup and creation so that two threads cannot each create a set.
    std::unique_lock hold(registry_lock);
    std::shared_ptr<unique_name::globals> g = registry_slot.lock();
    if (!g) {
        g = std::make_shared<unique_name::globals>();
        registry_slot = g;
    }
    return g;
}

}  // namespace

unique_name::unique_name(unique_name&& other) noexcept
    : taken_(other.taken_),
      lock_name_(std::move(other.lock_name_)),
      display_name_(std::move(other.display_name_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      registry_(std::move(other.registry_)) {
    // A moved-from string has an unspecified value, and release() takes a non-empty lock name to
    // mean that the name is still held.
    other.lock_name_.clear();
    other.display_name_.clear();
    other.taken_ = true;
}

unique_name& unique_name::operator=(unique_name&& other) noexcept {
    if (this != &other) {
        release();
        taken_ = other.taken_;
        lock_name_ = std::move(other.lock_name_);
        display_name_ = std::move(other.display_name_);
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        registry_ = std::move(other.registry_);
        other.lock_name_.clear();
        other.display_name_.clear();
        other.taken_ = true;
    }
    return *this;
}

bool unique_name::acquire(const std::string& lock_name, const std::string& display_name, bool force) {
    release();
    registry_ = registry();
    taken_ = true;
    if (lock_name.empty()) return false;

    std::lock_guard hold(registry_->mutex);
    if (registry_->names.count(lock_name)) return false;
    if (!force) {
        const std::string path = Processing::VYN::Config::temp_dir() + lock_name;
        const int fd = Processing::VYN::Config::open_private_file(path, O_WRONLY | O_CREAT);
        if (fd < 0) {
            taken_ = false;
            return false;
        }
        if (lockf(fd, F_TLOCK, 0) != 0) {
            // These two codes mean another process holds the lock. errno is read before close,
            // which may change it.
            taken_ = errno == EACCES || errno == EAGAIN;
            close(fd);
            return false;
        }
        lock_fd_ = fd;
    }
    registry_->names.insert(lock_name);
    lock_name_ = lock_name;
    display_name_ = display_name;
    return true;
}

void unique_name::release() {
    if (registry_ && !lock_name_.empty()) {
        std::lock_guard hold(registry_->mutex);
        registry_->names.erase(lock_name_);
        if (lock_fd_ >= 0) {
            lockf(lock_fd_, F_ULOCK, 0);
            close(lock_fd_);
            lock_fd_ = -1;
        }
        lock_name_.clear();
        display_name_.clear();
        taken_ = true;
    }
    // Reset only after the guard's scope has ended, since dropping the last reference destroys the
    // mutex.
    registry_.reset();
}

}  // namespace Processing::VYN::Plugins::Lib::strings
