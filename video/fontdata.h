// The 8 x 8 font of the text screen: 256 glyphs of eight bytes, one byte per pixel row from
// the top down, bit 7 the leftmost pixel, a set bit a foreground pixel. The glyph of code c
// is bytes c * 8 .. c * 8 + 7. Constant, so it stays in program memory.
//
// Repertoire: 0x1C..0x1F arrows right, left, up, down; 0x20..0x7E ASCII with the yen sign at
// 0x5C, a blank 0x60 and a broken bar at 0x7C; 0x80..0x87 lower blocks (0x80 + k: the bottom
// k + 1 rows); 0x88..0x8E left blocks (0x88 + k: the leftmost k + 1 columns); 0x8F..0x93
// line crossings; 0x94 top row; 0x95, 0x96 lines; 0x97 rightmost two columns; 0x98..0x9F
// corners, square then round; 0xA1..0xDF half-width katakana (JIS X 0201); 0xE0..0xE3 double
// lines; 0xE4..0xE7 triangles; 0xE8..0xEB card suits; 0xEC, 0xED circles; 0xEE..0xF0
// diagonals; 0xF1..0xF7 kanji for yen, year, month, day, hour, minute, second. Every other
// code is blank.
#pragma once
#include "platform/video_memory.h"  // FontData itself, which the handlers share
