// The PS/2 keyboard driver as the rest of the system sees it: bring the keyboard up once,
// then take key codes from the key queue.
//
// A key code is 16 bits: the virtual key (Windows numbering, below) in bits 0 to 7, and the
// shift-state byte (KS_* bits) as it stood when the key was decoded in bits 8 to 15.
#pragma once
#include <stdint.h>

// ---------------------------------------------------------------------------------------
// Shift-state byte (high byte of a key code, and shiftkeys())
// ---------------------------------------------------------------------------------------

#define KS_SHIFT 0x01u       // Left or Right Shift held
#define KS_CTRL 0x02u        // Left or Right Ctrl held
#define KS_ALT 0x04u         // Left or Right Alt held
#define KS_WIN 0x08u         // Left or Right Windows key held
#define KS_SCROLLLOCK 0x10u  // Scroll Lock on
#define KS_NUMLOCK 0x20u     // Num Lock on
#define KS_CAPSLOCK 0x40u    // Caps Lock on

// ---------------------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------------------

// Brings the keyboard up (power-up wait, Reset, self-test, Num Lock LED): 0 on success,
// -1 on failure. Needs multi-vector interrupts enabled and the pins set up by start-up.
int ps2init(void);
// Takes the oldest key code into vkey: its character, or 0 (no key waiting, a key without a
// character, or a key with Ctrl, Alt or a Windows key held). Never waits.
unsigned char ps2readkey(void);
// The live shift-state byte (not that of a queued key).
unsigned char shiftkeys(void);

extern uint16_t vkey;                      // key code of the last ps2readkey, 0 if none; foreground
extern volatile uint8_t ps2keystatus[256]; // per virtual key: 1 while held; Timer 5 handler (read-only here)

// ---------------------------------------------------------------------------------------
// Virtual key codes (low byte of a key code); every key the JIS 106/109 layout yields
// ---------------------------------------------------------------------------------------

#define VK_BACK 0x08u        // Backspace
#define VK_TAB 0x09u
#define VK_RETURN 0x0Du      // Enter (main block)
#define VK_CAPITAL 0x14u     // Caps Lock (Eisu)
#define VK_KANA 0x15u        // Katakana/Hiragana
#define VK_KANJI 0x19u       // Hankaku/Zenkaku
#define VK_ESCAPE 0x1Bu
#define VK_CONVERT 0x1Cu     // Henkan
#define VK_NONCONVERT 0x1Du  // Muhenkan
#define VK_SPACE 0x20u
#define VK_PRIOR 0x21u       // Page Up
#define VK_NEXT 0x22u        // Page Down
#define VK_END 0x23u
#define VK_HOME 0x24u
#define VK_LEFT 0x25u
#define VK_UP 0x26u
#define VK_RIGHT 0x27u
#define VK_DOWN 0x28u
#define VK_SNAPSHOT 0x2Cu    // Print Screen
#define VK_INSERT 0x2Du
#define VK_DELETE 0x2Eu
#define VK_0 0x30u           // digit row: VK_0 + n is digit n
#define VK_A 0x41u           // letters: VK_A + n is the letter n places after A
#define VK_C 0x43u
#define VK_N 0x4Eu
#define VK_O 0x4Fu
#define VK_S 0x53u
#define VK_V 0x56u
#define VK_X 0x58u
#define VK_Z 0x5Au
#define VK_LWIN 0x5Bu
#define VK_RWIN 0x5Cu
#define VK_APPS 0x5Du        // Application (menu) key
#define VK_NUMPAD0 0x60u     // keypad digits: VK_NUMPAD0 + n is keypad n
#define VK_NUMPAD1 0x61u
#define VK_NUMPAD2 0x62u
#define VK_NUMPAD3 0x63u
#define VK_NUMPAD4 0x64u
#define VK_NUMPAD5 0x65u
#define VK_NUMPAD6 0x66u
#define VK_NUMPAD7 0x67u
#define VK_NUMPAD8 0x68u
#define VK_NUMPAD9 0x69u
#define VK_MULTIPLY 0x6Au    // keypad *
#define VK_ADD 0x6Bu         // keypad +
#define VK_KP_ENTER 0x6Cu    // keypad Enter, apart from VK_RETURN
#define VK_SUBTRACT 0x6Du    // keypad -
#define VK_DECIMAL 0x6Eu     // keypad .
#define VK_DIVIDE 0x6Fu      // keypad /
#define VK_F1 0x70u          // function keys: VK_F1 + n is F(n+1), up to F12
#define VK_F2 0x71u
#define VK_F3 0x72u
#define VK_F4 0x73u
#define VK_F5 0x74u
#define VK_F6 0x75u
#define VK_F7 0x76u
#define VK_F8 0x77u
#define VK_F9 0x78u
#define VK_F10 0x79u
#define VK_F11 0x7Au
#define VK_F12 0x7Bu
#define VK_NUMLOCK 0x90u
#define VK_SCROLL 0x91u      // Scroll Lock
#define VK_LSHIFT 0xA0u
#define VK_RSHIFT 0xA1u
#define VK_LCONTROL 0xA2u
#define VK_RCONTROL 0xA3u
#define VK_LMENU 0xA4u       // Left Alt
#define VK_RMENU 0xA5u       // Right Alt
#define VK_OEM_1 0xBAu       // colon key  : *
#define VK_OEM_PLUS 0xBBu    // semicolon key  ; +
#define VK_OEM_COMMA 0xBCu   // comma key  , <
#define VK_OEM_MINUS 0xBDu   // minus key  - =
#define VK_OEM_PERIOD 0xBEu  // full stop key  . >
#define VK_OEM_2 0xBFu       // slash key  / ?
#define VK_OEM_3 0xC0u       // at-sign key  @ `
#define VK_OEM_4 0xDBu       // left bracket key  [ {
#define VK_OEM_5 0xDCu       // Yen key  yen |
#define VK_OEM_6 0xDDu       // right bracket key  ] }
#define VK_OEM_7 0xDEu       // caret key  ^ ~
#define VK_OEM_102 0xE2u     // Ro key  yen _
