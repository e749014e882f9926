#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kelm {

// The reason a step could not give its value: a sentence a person can read, shown as it
// stands (after the caller's own words, e.g. "--serial " + reason).
struct Reason {
    std::string text;
};

// How the core's new and touched functions say that they can fail: a value, or the reason
// there is none. (ResultCode stays for the driver results the chip's table numbers.)
//
//     Expected<SerialNumbering> numbering = parseSerialNumbering(text);
//     if (!numbering) return refuse(numbering.reason());
//     use(numbering->start);
template <typename T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Reason reason) : state_(std::in_place_index<1>, std::move(reason.text)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // The value; only when there is one.
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Why there is no value; empty when there is one.
    const std::string& reason() const {
        static const std::string none;
        return has_value() ? none : std::get<1>(state_);
    }

private:
    std::variant<T, std::string> state_;
};

// A step that gives no value: done, or the reason it was not.
template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Reason reason) : reason_(std::move(reason.text)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
    bool failed_ = false;
};

}  // namespace kelm
