#include "engine/display/keyboard.h"

#include <array>
#include <string_view>

#include "engine/display/events.h"
#include "engine/display/keyvalue.h"
#include "engine/display/mouse.h"
#include "engine/display/vgawin.h"
#include "platform/msgbox.h"

namespace {

constexpr std::uint32_t kRepeatBit = 1u << 30;
constexpr std::uint32_t kContextBit = 1u << 29;
constexpr std::uint32_t kAltTab = 0x30009;
constexpr std::uint32_t kCtrlEscape = 0x9001B;

struct KeyboardState {
  std::array<std::uint32_t, 256> recorded{};  // the code sent for each virtual key still down
  bool handled = false;
  KeySender sender = nullptr;
  std::array<std::uint8_t, 3> hidden{1, 1, 1};  // K, X, J: 0 down, 1 up
};

KeyboardState& K() {
  static KeyboardState k;
  return k;
}

bool Send(std::int16_t id, std::uint32_t code) {
  KeySender s = K().sender;
  return s ? s(id, code) : Events_SendKey(id, code);
}

bool KeyDown(std::uint32_t vk) {
  plat::Window* w = VgaWin_Window();
  return w && (w->GetKeyState(vk) & 0x8000) != 0;
}

// ---- the hidden message -----------------------------------------------------

// A caption and a text, kept with every byte inverted so that neither reads
// as text in the program file; the text takes the block's last 28 bytes.
constexpr std::size_t kHiddenSize = 303;
constexpr std::size_t kHiddenTextSize = 28;
constexpr std::string_view kHiddenCaption = "Behind the curtain";
constexpr std::string_view kHiddenText = "Made by the kestrun crew.";
static_assert(kHiddenText.size() < kHiddenTextSize && kHiddenCaption.size() < kHiddenSize - kHiddenTextSize);

constexpr std::array<std::uint8_t, kHiddenSize> MakeHiddenBlock() {
  std::array<std::uint8_t, kHiddenSize> b{};
  for (auto& c : b) c = 0xFF;  // inverted NUL
  for (std::size_t i = 0; i < kHiddenCaption.size(); ++i)
    b[i] = static_cast<std::uint8_t>(~static_cast<unsigned char>(kHiddenCaption[i]));
  for (std::size_t i = 0; i < kHiddenText.size(); ++i)
    b[kHiddenSize - kHiddenTextSize + i] =
        static_cast<std::uint8_t>(~static_cast<unsigned char>(kHiddenText[i]));
  return b;
}

std::array<std::uint8_t, kHiddenSize>& HiddenBlock() {
  static std::array<std::uint8_t, kHiddenSize> block = MakeHiddenBlock();
  return block;
}

void InvertHidden() {
  for (auto& c : HiddenBlock()) c = static_cast<std::uint8_t>(~c);
}

void CheckHidden(std::uint32_t vk, bool down) {
  if (!Mouse_ButtonDown(kMouseButtonRight)) return;
  static constexpr char kLetters[3] = {'K', 'X', 'J'};
  auto& t = K().hidden;
  int which = -1;
  for (int i = 0; i < 3; ++i) {
    if (vk == static_cast<std::uint32_t>(kLetters[i])) which = i;
  }
  if (which < 0) return;
  t[static_cast<std::size_t>(which)] = down ? 0 : 1;
  if (t[0] || t[1] || t[2]) return;
  InvertHidden();
  const auto& b = HiddenBlock();
  const auto* bytes = reinterpret_cast<const char*>(b.data());
  const std::string_view caption(bytes);  // NUL-terminated inside the block
  const std::string_view text(bytes + kHiddenSize - kHiddenTextSize);
  plat::ShowMessageBox(text, caption, plat::MB_OK);
  t = {1, 1, 1};
  InvertHidden();
}

}  // namespace

std::uint32_t Keyboard_codeOf(std::uint32_t vk, const std::uint16_t* chars, int count, bool shift, bool ctrl,
                              bool alt) {
  if (count < 0) return 0;
  std::uint32_t code;
  const bool controlKey = vk == 8 || vk == 9 || vk == 12 || vk == 13 || vk == 27;
  if (count == 0 || (count == 1 && controlKey)) {
    code = kKeyVirtual | (vk & 0xFFFF);
    if (shift) code |= kKeyShift;
    if (ctrl) code |= kKeyCtrl;
  } else {
    code = chars[count >= 2 ? 1 : 0];
  }
  if (alt) code |= kKeyAlt;
  return code;
}

std::int32_t Events_CollectKeyboard(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  KeyboardState& k = K();
  if (message == plat::WM_CHAR) {
    // text that came without a key press (the press's own characters are
    // taken through ToAscii below); UTF-16 already, no code page to convert
    const auto c = static_cast<std::uint32_t>(wParam & 0xFFFF);
    bool handled = Send(kEventKeyDown, c);
    handled = Send(kEventKeyUp, c) || handled;
    k.handled = handled;
    return handled ? 1 : 0;
  }
  const bool down = message == plat::WM_KEYDOWN || message == plat::WM_SYSKEYDOWN;
  const bool up = message == plat::WM_KEYUP || message == plat::WM_SYSKEYUP;
  if (!down && !up) return 0;
  const auto vk = static_cast<std::uint32_t>(wParam);
  CheckHidden(vk, down);
  const auto flags = static_cast<std::uint32_t>(static_cast<std::uintptr_t>(lParam));
  bool handled = false;
  // a virtual key comes from the message: only 0..255 index the record
  if (vk > 255) {
    k.handled = false;
    return 0;
  }
  if (down) {
    if (flags & kRepeatBit) {
      k.handled = false;
      return 0;
    }
    if (k.recorded[vk]) {
      handled = Send(kEventKeyUp, k.recorded[vk]);
      k.recorded[vk] = 0;
    }
    std::uint16_t chars[2] = {0, 0};
    plat::Window* w = VgaWin_Window();
    const int n = w ? w->ToAscii(vk, chars, 2) : 0;
    if (n < 0) {
      k.handled = handled;
      return handled ? 1 : 0;
    }
    if (n >= 2) {
      bool first = Send(kEventKeyDown, chars[0]);
      first = Send(kEventKeyUp, chars[0]) || first;
      handled = first || handled;
    }
    const std::uint32_t code = Keyboard_codeOf(vk, chars, n, KeyDown(plat::VK_SHIFT),
                                               KeyDown(plat::VK_CONTROL), (flags & kContextBit) != 0);
    if (code == kAltTab || code == kCtrlEscape) {
      k.handled = false;
      return 0;
    }
    handled = Send(kEventKeyDown, code) || handled;
    k.recorded[vk] = code;
  } else if (k.recorded[vk]) {
    handled = Send(kEventKeyUp, k.recorded[vk]);
    k.recorded[vk] = 0;
  }
  k.handled = handled;
  return handled ? 1 : 0;
}

bool Keyboard_handled() { return K().handled; }
void Keyboard_setHandled(bool handled) { K().handled = handled; }
void Keyboard_setSender(KeySender sender) { K().sender = sender; }
void Keyboard_InstallHook() { VgaWin_hooks().keyboard = &Events_CollectKeyboard; }

void Keyboard_resetForTesting() {
  KeyboardState& k = K();
  k.recorded.fill(0);
  k.handled = false;
  k.hidden = {1, 1, 1};
}

namespace {

// Whether the key a character came from is held: a key still down whose
// press sent the character, or, for capitals and digits, the key of that
// name (their codes are the keys' own virtual-key codes).
bool CharacterDown(std::uint32_t character) {
  const KeyboardState& k = K();
  for (std::uint32_t vk = 0; vk < k.recorded.size(); ++vk) {
    const std::uint32_t sent = k.recorded[vk];
    if (sent && !(sent & kKeyVirtual) && (sent & 0xFFFF) == character && KeyDown(vk)) return true;
  }
  const bool named = (character >= 'A' && character <= 'Z') || (character >= '0' && character <= '9');
  return named && KeyDown(character);
}

}  // namespace

bool Keyboard_codeDown(std::uint32_t code) {
  const std::uint32_t low = code & 0xFFFF;
  if (code == (kKeyVirtual | plat::VK_SHIFT)) return KeyDown(plat::VK_SHIFT);
  if (code == (kKeyVirtual | plat::VK_CONTROL)) return KeyDown(plat::VK_CONTROL);
  if (code == (kKeyVirtual | plat::VK_MENU)) return KeyDown(plat::VK_MENU);
  // a virtual key reads its own state; a character the state of the key
  // that sends it
  const bool down = (code & kKeyVirtual) ? low <= 255 && KeyDown(low) : CharacterDown(low);
  if (code & kKeyAlt) return down && KeyDown(plat::VK_MENU);
  return down;
}
