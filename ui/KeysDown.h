// The keys the server has seen pressed and not yet released, so that every one of them can be let go
// of on the server when the window loses the keyboard, and a release sends what its press sent.
#pragma once

#include <QtGlobal>

#include <functional>
#include <map>

class TKeysDown {
  public:
    // Sends one KeyEvent; false when it did not go out (no connection).
    using TSendKeysym = std::function<bool(quint32 keysym, bool bDown)>;
    // The keysym of the key event at hand, 0 for none. Asked only when it is needed: the engine
    // remembers a modifier's press when it maps one.
    using TKeysymOf = std::function<quint32()>;

    explicit TKeysDown(TSendKeysym send) : FSend(std::move(send)) {}

    // A press. A key already down (it repeats while held) sends what its first press sent, whatever the
    // modifiers have made of it since; a key without a scan code is sent but cannot be matched later.
    void Press(quint32 scanCode, const TKeysymOf& keysymOf);
    // A release sends the keysym its press sent; a key pressed before the window had the keyboard, or
    // one without a scan code, sends what `keysymOf` gives.
    void Release(quint32 scanCode, const TKeysymOf& keysymOf);
    // Releases every key still down, in scan-code order, and forgets them: a key is let go of once.
    void ReleaseAll();
    // ReleaseAll, then releases of both Shift, Control and Alt keys, which may have gone down on the
    // server while another window had the keyboard.
    void ReleaseAllAndModifiers();
    // Forgets the keys without sending anything (the connection they were sent on is gone).
    void Forget() { FDown.clear(); }
    bool Empty() const { return FDown.empty(); }

  private:
    TSendKeysym FSend;
    // Native scan code -> the keysym its press sent.
    std::map<quint32, quint32> FDown;
};
