#pragma once
// Setters of observable properties. An observed property is a member plus
// one changed-signal of its own; the setter compares first and emits only
// when the value changed (values by value, object pointers by identity).
// A few properties notify on every assignment: use assignAndNotify there.
//
//   void EditorViewModel::setZoomScale(double v) {
//     observe::assign(this, zoomScale_, v, &EditorViewModel::zoomScaleChanged);
//   }
//
// Side effects that must run on every write (mirrors, preference writes)
// go after the call, whatever it returned. The signal may take no
// argument or the new value.
#include <type_traits>
#include <utility>

namespace tremvalo::observe {

namespace detail {
template <class Obj, class Signal, class T>
void emitChanged(Obj* obj, Signal signal, const T& value) {
  if constexpr (std::is_invocable_v<Signal, Obj*>) {
    (obj->*signal)();
  } else {
    (obj->*signal)(value);
  }
}
}  // namespace detail

// Stores value and emits signal when it differs from the stored one.
// Returns whether it changed.
template <class Obj, class T, class U, class Signal>
bool assign(Obj* obj, T& field, U&& value, Signal signal) {
  if (field == value) return false;
  field = std::forward<U>(value);
  detail::emitChanged(obj, signal, field);
  return true;
}

// Stores value and emits signal on every assignment.
template <class Obj, class T, class U, class Signal>
void assignAndNotify(Obj* obj, T& field, U&& value, Signal signal) {
  field = std::forward<U>(value);
  detail::emitChanged(obj, signal, field);
}

}  // namespace tremvalo::observe
