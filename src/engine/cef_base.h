// Reference counting for engine objects: CefBaseRefCounted, CefRefPtr and
// IMPLEMENT_REFCOUNTING. Counts are atomic and start at 0; the object deletes
// itself when its last CefRefPtr lets go. Any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

class CefBaseRefCounted {
 public:
  // Const, so that a reference to a const object can be counted as well.
  virtual void AddRef() const = 0;
  virtual bool Release() const = 0;  // true when this call deleted the object
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Protected, so outside code cannot delete through a base pointer; objects go through Release.
  virtual ~CefBaseRefCounted() = default;
};

// The count itself, used by IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  // Relaxed is enough here, since whoever adds a reference already has access to the object.
  // Release needs acq_rel, so that the thread that deletes sees what the others wrote before
  // letting go.
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // true when the count dropped to zero.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  mutable std::atomic<int> count_{0};
};

// Belongs at the end of a class: it leaves the access level private, and the caller supplies the
// final semicolon. After a Release that returns true the object is gone and must not be touched.
#define IMPLEMENT_REFCOUNTING(ClassName)                                   \
 public:                                                                   \
  void AddRef() const override { ref_count_.AddRef(); }                    \
  bool Release() const override {                                          \
    if (ref_count_.Release()) {                                            \
      delete static_cast<const ClassName*>(this);                          \
      return true;                                                         \
    }                                                                      \
    return false;                                                          \
  }                                                                        \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }       \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                           \
 private:                                                                  \
  CefRefCount ref_count_

template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Takes an object fresh from new from 0 to 1. Wrapping this inside a constructor is dangerous:
  // the count goes 0, 1, 0 and the object deletes itself as the temporary ends.
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
  // Moves the reference over without touching the count, and leaves the source null.
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <class U>
  CefRefPtr(CefRefPtr<U>&& other) noexcept : ptr_(other.release()) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  // The parameter is already a copy or a moved value, so after the swap it carries the old pointer
  // and releases it on return. Self-assignment is harmless, as the copy holds an extra reference.
  CefRefPtr& operator=(CefRefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Adds no reference: the raw pointer is good only while some CefRefPtr still holds the object.
  operator T*() const { return ptr_; }

  // Gives up the reference without releasing it.
  T* release() { return std::exchange(ptr_, nullptr); }
  // The member is null before the temporary releases the old object, so a destructor that looks
  // back here finds null.
  void reset() { CefRefPtr().swap(*this); }
  void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

 private:
  T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const CefRefPtr<U>& b) { return a.get() == b.get(); }
template <class T>
bool operator==(const CefRefPtr<T>& a, std::nullptr_t) { return a.get() == nullptr; }
