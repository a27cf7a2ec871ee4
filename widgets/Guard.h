// The one guard every handler of every window and dialog goes through: an exception that leaves a
// handler is shown as a message over the handler's window, which stays open with its state. Qt does
// not let an exception cross its event loop.
#pragma once

#include <QObject>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Guard {

// Runs `handler`; an exception it lets out is reported over `owner` and goes no further.
// Returns false when the handler threw.
bool Run(QWidget* owner, const std::function<void()>& handler) noexcept;

// For handlers that answer (event filters, event()): the handler's answer, or `failed` when it threw.
template <class R, class Fn>
R Run(QWidget* owner, R failed, Fn&& handler) noexcept
{
    R result = failed;
    Run(owner, std::function<void()>([&] { result = handler(); }));
    return result;
}

// A window with a message path of its own (the main window's): a caught error is shown through
// it, so that the window's own way of telling the user applies.
class TMessageWindow {
public:
    virtual void ShowGuardMessage(const std::string& text) = 0;

protected:
    ~TMessageWindow() = default;
};

// Shows `text` as Run shows a caught error: for errors a window catches itself and still reports
// (a constructor that opens the window empty after a damaged file).
void Show(QWidget* owner, const std::string& text) noexcept;

// How a caught error is shown: by default a plain-text message box over the owner's window.
// Tests put a recorder in its place. Returns the reporter it replaces.
using TReporter = std::function<void(QWidget* owner, const std::string& text)>;
TReporter SetReporter(TReporter reporter);

namespace detail {
template <class Fn, class Tuple, std::size_t... I>
constexpr bool TakesFirst(std::index_sequence<I...>)
{
    return std::is_invocable_v<Fn&, std::tuple_element_t<I, Tuple>...>;
}

// Calls fn with as many of the signal's leading arguments as it takes, as a Qt slot would.
template <std::size_t N, class Fn, class Tuple>
void CallWithFirst(Fn& fn, Tuple& args)
{
    if constexpr (TakesFirst<Fn, Tuple>(std::make_index_sequence<N>{})) {
        [&]<std::size_t... I>(std::index_sequence<I...>) { fn(std::get<I>(args)...); }(std::make_index_sequence<N>{});
    } else {
        static_assert(N > 0, "the handler does not take the signal's arguments");
        if constexpr (N > 0)
            CallWithFirst<N - 1>(fn, args);
    }
}
}

// QObject::connect whose slot runs through Run; `owner` is the connection's context and the
// window the error is shown over.
template <class Sender, class Signal, class Fn>
QMetaObject::Connection Connect(const Sender* sender, Signal signal, QWidget* owner, Fn fn,
                                Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(
        sender, signal, owner,
        [owner, fn = std::move(fn)](auto&&... args) mutable {
            auto tuple = std::forward_as_tuple(args...);
            Run(owner, [&] { detail::CallWithFirst<sizeof...(args)>(fn, tuple); });
        },
        type);
}

// The same for a member function of the owner (or of one of its bases) as the slot.
template <class Sender, class Signal, class Owner, class Class, class R, class... A>
    requires std::is_base_of_v<Class, Owner> && std::is_base_of_v<QWidget, Owner>
QMetaObject::Connection Connect(const Sender* sender, Signal signal, Owner* owner, R (Class::*slot)(A...),
                                Qt::ConnectionType type = Qt::AutoConnection)
{
    return Connect(sender, signal, static_cast<QWidget*>(owner), [owner, slot](A... args) { (owner->*slot)(args...); },
                   type);
}

}
