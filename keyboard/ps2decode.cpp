// Scan code set 2 of the JIS keyboard into key codes: prefixes, modifier and lock state,
// the key queue, and the characters of ps2readkey.

#include "keyboard/ps2decode.h"

#include "keyboard/keytables.h"
#include "keyboard/ps2keyboard.h"
#include "keyboard/ps2line.h"

// ---------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------

namespace {

constexpr uint8_t PREFIX_BREAK = 0xF0u;
constexpr uint8_t PREFIX_EXTENDED = 0xE0u;
constexpr uint8_t PREFIX_PAUSE = 0xE1u;  // skipped: Pause decodes as the keys that follow it

// Bits of ps2shiftkey_a: one per modifier key in its low byte, the LED byte in its high byte.
constexpr uint16_t HELD_SHIFT = 0x0003u;  // Left, Right Shift
constexpr uint16_t HELD_CTRL = 0x000Cu;
constexpr uint16_t HELD_ALT = 0x0030u;
constexpr uint16_t HELD_WIN = 0x00C0u;
constexpr uint16_t LED_SCROLLLOCK = 0x0100u;
constexpr uint16_t LED_NUMLOCK = 0x0200u;
constexpr uint16_t LED_CAPSLOCK = 0x0400u;
constexpr uint16_t LED_BYTE = 0xFF00u;
constexpr uint8_t LOCK_BITS = KS_SCROLLLOCK | KS_NUMLOCK | KS_CAPSLOCK;

constexpr uint32_t PS2CMD_SETLEDS = 0xEDu;

}  // namespace

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------

volatile uint8_t scancodebuf[PS2_SCANCODE_RING_SIZE];             // received scan code bytes
volatile uint8_t *volatile scancodebufp1 = scancodebuf;           // write pointer; T5Handler (the receiver)
volatile uint8_t *volatile scancodebufp2 = scancodebuf;           // read pointer; T5Handler (decoder)
volatile uint16_t keycodebuf[PS2_KEYCODE_RING_SIZE];              // queued key codes
volatile uint16_t *volatile keycodebufp1 = keycodebuf;            // write pointer; T5Handler (decoder)
volatile uint16_t *volatile keycodebufp2 = keycodebuf;            // read pointer; foreground (ps2readkey)
volatile uint8_t ps2shiftkey;                                     // shift-state byte; T5Handler
volatile uint16_t ps2shiftkey_a;                                  // held modifiers and LEDs; T5Handler
volatile uint8_t ps2keystatus[256];                               // 1 while a virtual key is held; T5Handler
uint16_t vkey;                                                    // last key code taken; foreground

// ---------------------------------------------------------------------------------------
// Private functions
// ---------------------------------------------------------------------------------------

namespace {

// The scan code slot after p, wrapping at the end of the ring.
volatile uint8_t *nextscanslot(volatile uint8_t *p) {
  return ++p == scancodebuf + PS2_SCANCODE_RING_SIZE ? scancodebuf : p;
}

// The key code slot after p, wrapping at the end of the queue.
volatile uint16_t *nextkeyslot(volatile uint16_t *p) {
  return ++p == keycodebuf + PS2_KEYCODE_RING_SIZE ? keycodebuf : p;
}

// The bit of a modifier key in ps2shiftkey_a: its mask, 0 for any other key.
uint16_t modifiermask(unsigned char vk) {
  switch (vk) {
    case VK_LSHIFT: return 0x0001u;
    case VK_RSHIFT: return 0x0002u;
    case VK_LCONTROL: return 0x0004u;
    case VK_RCONTROL: return 0x0008u;
    case VK_LMENU: return 0x0010u;
    case VK_RMENU: return 0x0020u;
    case VK_LWIN: return 0x0040u;
    case VK_RWIN: return 0x0080u;
    default: return 0;
  }
}

// Whether the key queue has no room for another key code.
bool keyqueuefull(void) { return nextkeyslot(keycodebufp1) == keycodebufp2; }

// Puts a key code into the key queue, which has room (the decoder decodes nothing while
// it is full).
void queuekeycode(uint16_t code) {
  volatile uint16_t *p = keycodebufp1;
  *p = code;
  keycodebufp1 = nextkeyslot(p);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Public functions
// ---------------------------------------------------------------------------------------

// Empties both rings and sets the state after reset: nothing held, Num Lock on.
void ps2decodereset(void) {
  scancodebufp1 = scancodebuf;
  scancodebufp2 = scancodebuf;
  keycodebufp1 = keycodebuf;
  keycodebufp2 = keycodebuf;
  ps2shiftkey_a = LED_NUMLOCK;
  ps2shiftkey = KS_NUMLOCK;
  for (unsigned vk = 0; vk < 256; ++vk) ps2keystatus[vk] = 0;
}

// Forgets every key held and any sequence waiting in the ring; the lock states stay.
void ps2releasekeys(void) {
  scancodebufp2 = scancodebufp1;
  for (unsigned vk = 0; vk < 256; ++vk) ps2keystatus[vk] = 0;
  ps2shiftkey_a = ps2shiftkey_a & LED_BYTE;
  ps2shiftkey = ps2shiftkey & LOCK_BITS;
}

// Whether the scan code ring has no room for another byte: 1 full, 0 not.
int scancodebuffull(void) { return nextscanslot(scancodebufp1) == scancodebufp2; }

// Free slots of the scan code ring: how many more bytes it takes.
unsigned scancoderoom(void) {
  int used = static_cast<int>(scancodebufp1 - scancodebufp2);
  if (used < 0) used += PS2_SCANCODE_RING_SIZE;
  return PS2_SCANCODE_RING_SIZE - 1u - static_cast<unsigned>(used);
}

// Whether vk is a modifier key: -1 yes, 0 no.
int isShiftkey(unsigned char vk) { return modifiermask(vk) ? -1 : 0; }

// Whether vk is a lock key: -1 yes, 0 no.
int isLockkey(unsigned char vk) {
  return vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL ? -1 : 0;
}

// Updates the modifier state for a make (breakflag 0) or a break (non-zero) of vk.
void shiftkeycheck(unsigned char vk, unsigned char breakflag) {
  const uint16_t k = modifiermask(vk);
  uint16_t held = ps2shiftkey_a;
  held = breakflag ? static_cast<uint16_t>(held & ~k) : static_cast<uint16_t>(held | k);
  ps2shiftkey_a = held;
  uint8_t s = ps2shiftkey & LOCK_BITS;
  if (held & HELD_SHIFT) s |= KS_SHIFT;
  if (held & HELD_CTRL) s |= KS_CTRL;
  if (held & HELD_ALT) s |= KS_ALT;
  if (held & HELD_WIN) s |= KS_WIN;
  ps2shiftkey = s;
}

// Toggles a lock state at the first make of a lock key and asks for the LEDs to follow
// (the request is dropped if a command is in progress; the state stays toggled).
void lockkeycheck(unsigned char vk) {
  uint16_t led;
  uint8_t ks;
  switch (vk) {
    case VK_NUMLOCK: led = LED_NUMLOCK; ks = KS_NUMLOCK; break;
    case VK_SCROLL: led = LED_SCROLLLOCK; ks = KS_SCROLLLOCK; break;
    case VK_CAPITAL:
      if (!(ps2shiftkey & KS_SHIFT)) return;  // Caps Lock toggles only with Shift
      led = LED_CAPSLOCK;
      ks = KS_CAPSLOCK;
      break;
    default: return;
  }
  ps2shiftkey_a = ps2shiftkey_a ^ led;
  ps2shiftkey = ps2shiftkey ^ ks;
  ps2command(PS2CMD_SETLEDS | (ps2shiftkey_a & LED_BYTE), 2);
}

// Decodes at most one key event from the scan code ring. An event whose final byte has
// not arrived stays in the ring, prefixes included, and is read again at a later call;
// so does every byte while the key queue is full (the keyboard is held off meanwhile).
// A modifier key changes the shift state, which every key code carries; its press is
// queued only into an empty queue (a wait for any key sees it), so it never takes a place
// that a typed key behind it needs.
void readscancode(void) {
  if (keyqueuefull()) return;
  unsigned char breakflag = 0, e0flag = 0;
  volatile uint8_t *p = scancodebufp2;
  uint8_t c;
  for (;;) {
    if (p == scancodebufp1) return;
    c = *p;
    p = nextscanslot(p);
    if (c == PREFIX_BREAK) breakflag = 1;
    else if (c == PREFIX_EXTENDED) e0flag = 1;
    else if (c != PREFIX_PAUSE) break;
  }
  scancodebufp2 = p;  // the whole sequence is consumed
  if (c >= PS2_SCANTABLE_SIZE) return;
  const unsigned char vk = e0flag ? ps2scan2vktable2[c] : ps2scan2vktable1[c];
  if (vk == 0) return;

  if (isShiftkey(vk)) {
    if (breakflag) {
      shiftkeycheck(vk, 1);
      ps2keystatus[vk] = 0;
      return;
    }
    if (ps2keystatus[vk]) return;  // the keyboard's typematic repeat of a held modifier
    shiftkeycheck(vk, 0);
    ps2keystatus[vk] = 1;
    if (keycodebufp1 == keycodebufp2) queuekeycode(static_cast<uint16_t>(vk | (ps2shiftkey << 8)));
    return;
  }
  if (breakflag) {
    ps2keystatus[vk] = 0;
    return;
  }
  if (isLockkey(vk)) {
    if (ps2keystatus[vk]) return;
    lockkeycheck(vk);
  }
  ps2keystatus[vk] = 1;
  queuekeycode(static_cast<uint16_t>(vk | (ps2shiftkey << 8)));
}

// Takes the oldest key code into vkey: its character, or 0 (none waiting, no character,
// or Ctrl, Alt or a Windows key held).
unsigned char ps2readkey(void) {
  vkey = 0;
  volatile uint16_t *p = keycodebufp2;
  if (p == keycodebufp1) return 0;
  const uint16_t code = *p;
  keycodebufp2 = nextkeyslot(p);
  vkey = code;

  const uint8_t sh = static_cast<uint8_t>(code >> 8);
  const uint8_t vk = static_cast<uint8_t>(code);
  if (sh & (KS_CTRL | KS_ALT | KS_WIN)) return 0;
  bool second;  // take the character from the Shift table
  if (vk >= VK_A && vk <= VK_Z) second = !(sh & KS_SHIFT) != !(sh & KS_CAPSLOCK);
  else if (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE) second = (sh & KS_NUMLOCK) && !(sh & KS_SHIFT);
  else second = sh & KS_SHIFT;
  return second ? vk2asc2[vk] : vk2asc1[vk];
}

// The live shift-state byte.
unsigned char shiftkeys(void) { return ps2shiftkey; }
