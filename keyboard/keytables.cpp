// Key code tables of the JIS 106/109-key layout. The tables are built at compile time from
// lists of the keys that exist, so the source reads as the layout and the image holds
// plain byte arrays in program memory.

#include "keyboard/keytables.h"

#include "keyboard/ps2keyboard.h"

// ---------------------------------------------------------------------------------------
// Constants and types
// ---------------------------------------------------------------------------------------

namespace {

template <unsigned N>
struct ByteTable {
  uint8_t at[N];
};

struct ScanKey {  // one scan code and the virtual key it stands for
  uint8_t scan, vk;
};

struct KeyChars {  // one virtual key and its characters without and with Shift (0: none)
  uint8_t vk, plain, shifted;
};

// Scan codes without a prefix.
constexpr ScanKey kPlainKeys[] = {
    // function keys
    {0x05, VK_F1}, {0x06, VK_F2}, {0x04, VK_F3}, {0x0C, VK_F4}, {0x03, VK_F5}, {0x0B, VK_F6},
    {0x83, VK_F7}, {0x0A, VK_F8}, {0x01, VK_F9}, {0x09, VK_F10}, {0x78, VK_F11}, {0x07, VK_F12},
    // digit row
    {0x45, VK_0 + 0}, {0x16, VK_0 + 1}, {0x1E, VK_0 + 2}, {0x26, VK_0 + 3}, {0x25, VK_0 + 4},
    {0x2E, VK_0 + 5}, {0x36, VK_0 + 6}, {0x3D, VK_0 + 7}, {0x3E, VK_0 + 8}, {0x46, VK_0 + 9},
    // letters A to Z
    {0x1C, 'A'}, {0x32, 'B'}, {0x21, 'C'}, {0x23, 'D'}, {0x24, 'E'}, {0x2B, 'F'}, {0x34, 'G'},
    {0x33, 'H'}, {0x43, 'I'}, {0x3B, 'J'}, {0x42, 'K'}, {0x4B, 'L'}, {0x3A, 'M'}, {0x31, 'N'},
    {0x44, 'O'}, {0x4D, 'P'}, {0x15, 'Q'}, {0x2D, 'R'}, {0x1B, 'S'}, {0x2C, 'T'}, {0x3C, 'U'},
    {0x2A, 'V'}, {0x1D, 'W'}, {0x22, 'X'}, {0x35, 'Y'}, {0x1A, 'Z'},
    // punctuation keys
    {0x4E, VK_OEM_MINUS}, {0x55, VK_OEM_7}, {0x6A, VK_OEM_5}, {0x54, VK_OEM_3},
    {0x5B, VK_OEM_4}, {0x4C, VK_OEM_PLUS}, {0x52, VK_OEM_1}, {0x5D, VK_OEM_6},
    {0x41, VK_OEM_COMMA}, {0x49, VK_OEM_PERIOD}, {0x4A, VK_OEM_2}, {0x51, VK_OEM_102},
    // editing, modifier and lock keys
    {0x76, VK_ESCAPE}, {0x0D, VK_TAB}, {0x66, VK_BACK}, {0x5A, VK_RETURN}, {0x29, VK_SPACE},
    {0x58, VK_CAPITAL}, {0x12, VK_LSHIFT}, {0x59, VK_RSHIFT}, {0x14, VK_LCONTROL},
    {0x11, VK_LMENU}, {0x77, VK_NUMLOCK}, {0x7E, VK_SCROLL},
    // Japanese input keys
    {0x0E, VK_KANJI}, {0x13, VK_KANA}, {0x64, VK_CONVERT}, {0x67, VK_NONCONVERT},
    // numeric keypad
    {0x70, VK_NUMPAD0}, {0x69, VK_NUMPAD1}, {0x72, VK_NUMPAD2}, {0x7A, VK_NUMPAD3},
    {0x6B, VK_NUMPAD4}, {0x73, VK_NUMPAD5}, {0x74, VK_NUMPAD6}, {0x6C, VK_NUMPAD7},
    {0x75, VK_NUMPAD8}, {0x7D, VK_NUMPAD9}, {0x7C, VK_MULTIPLY}, {0x79, VK_ADD},
    {0x7B, VK_SUBTRACT}, {0x71, VK_DECIMAL},
};

// Bytes after the 0xE0 prefix. 0x12 and 0x59, the extra Shift codes keyboards send around
// the cursor and keypad keys, are left out on purpose: they must never change the state.
constexpr ScanKey kExtendedKeys[] = {
    {0x11, VK_RMENU}, {0x14, VK_RCONTROL}, {0x1F, VK_LWIN}, {0x27, VK_RWIN},
    {0x2F, VK_APPS}, {0x4A, VK_DIVIDE}, {0x5A, VK_KP_ENTER}, {0x69, VK_END},
    {0x6B, VK_LEFT}, {0x6C, VK_HOME}, {0x70, VK_INSERT}, {0x71, VK_DELETE},
    {0x72, VK_DOWN}, {0x74, VK_RIGHT}, {0x75, VK_UP}, {0x7A, VK_NEXT},
    {0x7C, VK_SNAPSHOT}, {0x7D, VK_PRIOR},
};

// Characters of the keys that have any; the letters and keypad digits follow in bulk.
// 0x5C is the yen sign of the system font.
constexpr KeyChars kKeyChars[] = {
    {VK_SPACE, ' ', ' '},
    {VK_0 + 0, '0', 0},   {VK_0 + 1, '1', '!'}, {VK_0 + 2, '2', '"'}, {VK_0 + 3, '3', '#'},
    {VK_0 + 4, '4', '$'}, {VK_0 + 5, '5', '%'}, {VK_0 + 6, '6', '&'}, {VK_0 + 7, '7', '\''},
    {VK_0 + 8, '8', '('}, {VK_0 + 9, '9', ')'},
    {VK_MULTIPLY, '*', '*'}, {VK_ADD, '+', '+'}, {VK_SUBTRACT, '-', '-'},
    {VK_DECIMAL, 0, '.'},    {VK_DIVIDE, '/', '/'},
    {VK_OEM_1, ':', '*'},      {VK_OEM_PLUS, ';', '+'},   {VK_OEM_COMMA, ',', '<'},
    {VK_OEM_MINUS, '-', '='},  {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
    {VK_OEM_3, '@', '`'},      {VK_OEM_4, '[', '{'},      {VK_OEM_5, 0x5C, '|'},
    {VK_OEM_6, ']', '}'},      {VK_OEM_7, '^', '~'},      {VK_OEM_102, 0x5C, '_'},
};

// ---------------------------------------------------------------------------------------
// Private functions (compile time only)
// ---------------------------------------------------------------------------------------

// A scan table holding the given keys; a scan code out of range does not compile.
template <unsigned M>
constexpr ByteTable<PS2_SCANTABLE_SIZE> scantable(const ScanKey (&keys)[M]) {
  ByteTable<PS2_SCANTABLE_SIZE> t{};
  for (const ScanKey &k : keys) t.at[k.scan] = k.vk;
  return t;
}

// A character table: the listed keys, the letters and the keypad digits, without Shift
// (`shifted` false) or with it.
constexpr ByteTable<PS2_CHARTABLE_SIZE> chartable(bool shifted) {
  ByteTable<PS2_CHARTABLE_SIZE> t{};
  for (const KeyChars &k : kKeyChars) t.at[k.vk] = shifted ? k.shifted : k.plain;
  for (unsigned vk = VK_A; vk <= VK_Z; ++vk) t.at[vk] = static_cast<uint8_t>(shifted ? vk : vk + ('a' - 'A'));
  for (unsigned n = 0; n <= 9; ++n) t.at[VK_NUMPAD0 + n] = shifted ? static_cast<uint8_t>('0' + n) : 0;
  return t;
}

// Number of non-zero entries.
template <unsigned N>
constexpr unsigned entries(const ByteTable<N> &t) {
  unsigned n = 0;
  for (uint8_t v : t.at) n += v != 0;
  return n;
}

// ---------------------------------------------------------------------------------------
// State (read-only, program memory)
// ---------------------------------------------------------------------------------------

constexpr ByteTable<PS2_SCANTABLE_SIZE> kScanPlain = scantable(kPlainKeys);
constexpr ByteTable<PS2_SCANTABLE_SIZE> kScanExtended = scantable(kExtendedKeys);
constexpr ByteTable<PS2_CHARTABLE_SIZE> kCharsPlain = chartable(false);
constexpr ByteTable<PS2_CHARTABLE_SIZE> kCharsShifted = chartable(true);

// A scan code listed twice would leave fewer entries than keys.
static_assert(entries(kScanPlain) == 90, "90 keys send a plain scan code");
static_assert(entries(kScanExtended) == 18, "18 keys send an 0xE0 scan code");
static_assert(kScanExtended.at[0x12] == 0 && kScanExtended.at[0x59] == 0, "extra Shift codes stay unmapped");

}  // namespace

// ---------------------------------------------------------------------------------------
// Public tables
// ---------------------------------------------------------------------------------------

const uint8_t (&ps2scan2vktable1)[PS2_SCANTABLE_SIZE] = kScanPlain.at;
const uint8_t (&ps2scan2vktable2)[PS2_SCANTABLE_SIZE] = kScanExtended.at;
const uint8_t (&vk2asc1)[PS2_CHARTABLE_SIZE] = kCharsPlain.at;
const uint8_t (&vk2asc2)[PS2_CHARTABLE_SIZE] = kCharsShifted.at;
