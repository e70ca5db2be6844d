// Closures in the component library's sense: a method bound to its object. Unlike a bare
// std::function they can be compared, so a registry can tell "the same handler" (same method
// of the same object) from another.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vcl {

template <typename Signature>
class TClosure;

template <typename R, typename... Args>
class TClosure<R(Args...)> {
public:
    TClosure() = default;

    template <typename T>
    TClosure(T* object, R (T::*method)(Args...))
        : function_([object, method](Args... args) { return (object->*method)(std::forward<Args>(args)...); }),
          object_(object)
    {
        static_assert(sizeof method <= sizeof method_);
        std::memcpy(method_, &method, sizeof method);
    }

    // A closure over any callable; it equals only its own copies.
    template <typename F, typename = std::enable_if_t<std::is_invocable_r_v<R, F&, Args...> &&
                                                      !std::is_same_v<std::decay_t<F>, TClosure>>>
    TClosure(F&& callable) : function_(std::forward<F>(callable)), identity_(std::make_shared<char>())
    {
        object_ = identity_.get();
    }

    explicit operator bool() const { return bool(function_); }
    R operator()(Args... args) const { return function_(std::forward<Args>(args)...); }

    bool operator==(const TClosure& other) const
    {
        return object_ == other.object_ && std::memcmp(method_, other.method_, sizeof method_) == 0;
    }

private:
    std::function<R(Args...)> function_;
    const void* object_ = nullptr;
    char method_[2 * sizeof(void*)] = {};
    std::shared_ptr<char> identity_;
};

}  // namespace vcl
