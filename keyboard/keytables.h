// The layout of the JIS 106/109-key keyboard as four constant tables. Every entry not
// defined is 0: no key (scan tables) or no character (character tables).
#pragma once
#include <stdint.h>

constexpr unsigned PS2_SCANTABLE_SIZE = 0x84u;  // scan codes 0x00 to 0x83; higher ones are never looked up
constexpr unsigned PS2_CHARTABLE_SIZE = 256u;   // one entry per virtual key

extern const uint8_t (&ps2scan2vktable1)[PS2_SCANTABLE_SIZE];  // scan code without prefix -> virtual key
extern const uint8_t (&ps2scan2vktable2)[PS2_SCANTABLE_SIZE];  // byte after 0xE0 -> virtual key
extern const uint8_t (&vk2asc1)[PS2_CHARTABLE_SIZE];           // virtual key -> character without Shift
extern const uint8_t (&vk2asc2)[PS2_CHARTABLE_SIZE];           // virtual key -> character with Shift
