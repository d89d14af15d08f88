// A firmware for the keyboard model's tests: the keyboard's lines pulled up and nothing else,
// so the keyboard sends freely and nobody listens.
#pragma once
#include "platform/cpu.h"
#include "platform/sfr.h"

inline int idle_keyboard_line() {
  CNPUBSET = 0x0300;
  for (;;) cpu_wait();
}
