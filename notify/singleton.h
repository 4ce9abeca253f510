// CSingleton<T>: the process-wide, counted single instance of a class.
//
// T derives from CSingleton<T> and supplies three static operations:
// `T* T::Create(args...)` (null when it cannot be made), `bool
// T::Accepts(const T&, args...)` (whether an existing instance may serve
// these arguments), and `void T::Destroy(T*)`.
#pragma once

#include <mutex>

namespace wanmeter {

template <class T>
class CSingleton {
 public:
  // Under the singleton lock: makes the instance when there is none, counts
  // one reference more and returns it. Returns null with the count unchanged
  // when the instance cannot be made, or when an existing one refuses the
  // arguments. Any thread may call it.
  template <class... Args>
  static T* Acquire(const Args&... args) {
    std::lock_guard<std::mutex> hold(lock_);
    if (instance_ == nullptr) {
      instance_ = T::Create(args...);
      if (instance_ == nullptr) return nullptr;
    } else if (!T::Accepts(*instance_, args...)) {
      return nullptr;
    }
    ++references_;
    return instance_;
  }

  // Under the singleton lock: counts one reference less. When that was the
  // last one, destroys the instance (inside the lock) and returns 1;
  // otherwise returns 0. A release without a reference changes nothing.
  static int Release() {
    std::lock_guard<std::mutex> hold(lock_);
    if (references_ == 0) return 0;
    if (--references_ != 0 || instance_ == nullptr) return 0;
    T* gone = instance_;
    instance_ = nullptr;
    T::Destroy(gone);
    return 1;
  }

  // References handed out and not given back.
  static int references() {
    std::lock_guard<std::mutex> hold(lock_);
    return references_;
  }

 protected:
  CSingleton() = default;
  ~CSingleton() = default;

 private:
  // Made when the module is loaded. Making a mutex takes no lock and starts
  // no thread (with glibc and winpthreads it is a constant store), so it is
  // safe under the system's loader lock; it is not locked before Init.
  static inline std::mutex lock_{};
  static constinit inline T* instance_ = nullptr;
  static constinit inline int references_ = 0;
};

}  // namespace wanmeter
