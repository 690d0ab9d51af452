// The keyboard hook of the display window: key messages become key codes
// (a 16-bit character, or a virtual key with the shift keys held) and key
// events of the current screen. Every press is released before its key is
// pressed again; auto-repeat and dead keys send nothing.
#pragma once

#include <cstdint>

// The display window's keyboard hook; non-zero when some event was handled
// (also kept as the keyboard's handled flag).
std::int32_t Events_CollectKeyboard(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
bool Keyboard_handled();
void Keyboard_setHandled(bool handled);

// The code a key press gives from its virtual key and the characters the
// press produced (`count` of them; negative: a dead key, no code, 0 then).
// `shift`, `ctrl` and `alt` are the held keys (Alt from the message's
// context bit).
std::uint32_t Keyboard_codeOf(std::uint32_t vk, const std::uint16_t* chars, int count, bool shift, bool ctrl,
                              bool alt);

// Where key events go (null: Events_SendKey). For tests.
using KeySender = bool (*)(std::int16_t eventId, std::uint32_t code);
void Keyboard_setSender(KeySender sender);

// Installs the hook in the display window.
void Keyboard_InstallHook();
// Forgets recorded presses and the hidden message's table (tests).
void Keyboard_resetForTesting();

// Whether a key code's key is held (state value -53 of key values; -211 is
// the reverse). Codes whose key is no virtual key are up.
bool Keyboard_codeDown(std::uint32_t code);
