// A callable borrowed for the length of one call.
//
// It serves where a caller hands down work to run under a lock that another
// part owns (sampling reads the monitored list that way). It neither owns
// nor copies the callable and never allocates, so it suits the paths that
// must not fail; the callable must outlive every call made through it, as a
// lambda passed straight to the call does.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace wanmeter::platform {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  // Implicit, so that a lambda passes where a FunctionRef is asked for.
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, Args...>) FunctionRef(F&& f)
  noexcept
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(
              std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const {
    return call_(object_, std::forward<Args>(args)...);
  }

 private:
  void* object_;
  R (*call_)(void* object, Args... args);
};

}  // namespace wanmeter::platform
