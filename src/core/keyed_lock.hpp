#pragma once
// Locks named by a key, such as a file's path or a site's folder: holders of one key run one at a
// time, holders of different keys never wait for each other. A key's entry lives only while
// someone holds or waits for its lock, so a process that touches many keys over its life does not
// keep one entry for each of them. Any thread may call every member.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tavrik {

class KeyedLocks {
  struct Entry {
    std::mutex mu;          // held by the key's current holder
    std::size_t users = 0;  // holder and waiters; guarded by KeyedLocks::mu_
  };
  using Entries = std::map<std::string, Entry>;

 public:
  // The lock of one key, held from acquire until unlock or destruction. Movable, like
  // std::unique_lock; used by one thread at a time.
  class Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept { *this = std::move(other); }
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
        entry_ = other.entry_;
      }
      return *this;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { unlock(); }

    // Releases the lock early; a second call does nothing.
    void unlock() {
      if (KeyedLocks* owner = std::exchange(owner_, nullptr)) owner->release(entry_);
    }
    bool owns_lock() const { return owner_ != nullptr; }

   private:
    friend class KeyedLocks;
    KeyedLocks* owner_ = nullptr;
    Entries::iterator entry_;
  };

  KeyedLocks() = default;
  KeyedLocks(const KeyedLocks&) = delete;
  KeyedLocks& operator=(const KeyedLocks&) = delete;

  // Waits until no one else holds `key`, then holds it.
  Lock acquire(const std::string& key) {
    Entries::iterator it;
    {
      std::lock_guard lock(mu_);
      it = entries_.try_emplace(key).first;
      ++it->second.users;  // from here on the entry stays, even while we wait
    }
    it->second.mu.lock();
    Lock held;
    held.owner_ = this;
    held.entry_ = it;
    return held;
  }

  // The keys that someone holds or waits for.
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

  // How many hold or wait for `key`: 0 when no one does.
  std::size_t users(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    return it == entries_.end() ? 0 : it->second.users;
  }

 private:
  void release(Entries::iterator it) {
    it->second.mu.unlock();
    std::lock_guard lock(mu_);
    if (--it->second.users == 0) entries_.erase(it);
  }

  mutable std::mutex mu_;
  Entries entries_;  // guarded by mu_; a node's address is stable while it has users
};

}  // namespace tavrik
