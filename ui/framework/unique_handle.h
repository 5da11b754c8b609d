// Owning wrappers for Win32 handles: move-only, the source is nulled on move.
#pragma once

#include <windows.h>

#include <utility>

namespace vx::ui {

// Traits supplies the Handle type, a Null() value and a Close() function; each wrapper closes its
// handle once, when reset or destroyed.
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : m_handle(h) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  // The source is left holding Null(), so only the new owner ever closes the handle.
  UniqueHandle(UniqueHandle&& o) noexcept : m_handle(std::exchange(o.m_handle, Traits::Null())) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    // The self-move check keeps Reset from closing the very handle it is about to adopt.
    if (this != &o) {
      Reset(std::exchange(o.m_handle, Traits::Null()));
    }
    return *this;
  }

  Handle Get() const { return m_handle; }
  // A Null() handle tests false, so a failed creation wrapped here can be checked with if.
  explicit operator bool() const { return m_handle != Traits::Null(); }
  // Closes the current handle, if any, before storing h; calling it with no argument just empties
  // the wrapper.
  void Reset(Handle h = Traits::Null()) {
    if (m_handle != Traits::Null()) {
      Traits::Close(m_handle);
    }
    m_handle = h;
  }
  // Hands the handle out without closing it; the caller then owns it and must destroy it.
  Handle Release() { return std::exchange(m_handle, Traits::Null()); }

 private:
  Handle m_handle = Traits::Null();
};

struct IconTraits {
  using Handle = HICON;
  static Handle Null() { return nullptr; }
  static void Close(Handle h) { DestroyIcon(h); }
};
using UniqueIcon = UniqueHandle<IconTraits>;

struct CursorTraits {
  using Handle = HCURSOR;
  static Handle Null() { return nullptr; }
  static void Close(Handle h) { DestroyCursor(h); }
};
using UniqueCursor = UniqueHandle<CursorTraits>;

struct MenuTraits {
  using Handle = HMENU;
  static Handle Null() { return nullptr; }
  static void Close(Handle h) { DestroyMenu(h); }
};
using UniqueMenu = UniqueHandle<MenuTraits>;

}  // namespace vx::ui
