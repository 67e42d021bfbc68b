// WeakPtr and WeakPtrFactory: the one way to say "never call back after the
// owner is gone" when a posted task, a timer or a reply may outlive the
// object that started it.
//
// The owner keeps a WeakPtrFactory as its last member, so it is destroyed
// first and every WeakPtr it handed out turns null before any other member
// goes away. A WeakPtr may be copied and carried to any thread, but it is
// only dereferenced on the thread that made the factory: the owner's thread,
// where the invalidation happens too, so a non-null check cannot race with
// the destructor. Dereferencing elsewhere aborts.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace platform {

namespace weak_internal {

// Shared between a factory and its WeakPtrs.
struct Flag {
  explicit Flag(std::thread::id owner) : owner_thread(owner) {}
  std::atomic<bool> valid{true};
  const std::thread::id owner_thread;

  bool IsValidOnOwnerThread() const {
    if (std::this_thread::get_id() != owner_thread) {
      std::fputs("WeakPtr dereferenced off its owner's thread\n", stderr);
      std::abort();
    }
    return valid.load(std::memory_order_relaxed);
  }
};

}  // namespace weak_internal

template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;

  // The object, or null once its factory is gone. Owner's thread only.
  T* get() const { return flag_ && flag_->IsValidOnOwnerThread() ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  template <typename U>
  friend class WeakPtrFactory;
  WeakPtr(std::shared_ptr<weak_internal::Flag> flag, T* ptr) : flag_(std::move(flag)), ptr_(ptr) {}

  std::shared_ptr<weak_internal::Flag> flag_;
  T* ptr_ = nullptr;
};

template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner)
      : owner_(owner), flag_(std::make_shared<weak_internal::Flag>(std::this_thread::get_id())) {}
  ~WeakPtrFactory() { flag_->valid.store(false); }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> GetWeakPtr() const { return WeakPtr<T>(flag_, owner_); }

  // Turns every WeakPtr handed out so far null; later ones work again.
  void InvalidateWeakPtrs() {
    flag_->valid.store(false);
    flag_ = std::make_shared<weak_internal::Flag>(flag_->owner_thread);
  }

  bool HasWeakPtrs() const { return flag_.use_count() > 1; }

 private:
  T* const owner_;
  std::shared_ptr<weak_internal::Flag> flag_;
};

}  // namespace platform
