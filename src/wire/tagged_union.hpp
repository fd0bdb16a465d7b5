#pragma once
// The base of the enumerations with values (Handshake, ControlMessage,
// InputEvent): one of several case types, built implicitly from any of them.
//
//   ControlMessage message = ControlMessage::Ping{7};
//   if (auto* ping = message.as<ControlMessage::Ping>()) ...
//   message.visit(Overloaded{[](const ControlMessage::Ping& p) {...}, [](const auto&) {}});

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace vestrel {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

template <class... Cases>
class TaggedUnion {
public:
    using Value = std::variant<Cases...>;

    TaggedUnion() = default;
    template <class C>
        requires(std::same_as<std::remove_cvref_t<C>, Cases> || ...)
    TaggedUnion(C&& value) : value_(std::forward<C>(value)) {}
    explicit TaggedUnion(Value value) : value_(std::move(value)) {}

    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    template <class C>
    C* as() {
        return std::get_if<C>(&value_);
    }
    template <class Visitor>
    decltype(auto) visit(Visitor&& visitor) const {
        return std::visit(std::forward<Visitor>(visitor), value_);
    }
    template <class Visitor>
    decltype(auto) visit(Visitor&& visitor) {
        return std::visit(std::forward<Visitor>(visitor), value_);
    }

    size_t index() const { return value_.index(); }
    const Value& value() const { return value_; }
    Value& value() { return value_; }

private:
    Value value_;
};

}  // namespace vestrel
