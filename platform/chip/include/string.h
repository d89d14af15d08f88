// The chip's <string.h>: the three functions the firmware uses, implemented in
// platform/chip/string.cpp. Anything else from the C library fails to compile here, as it
// should on the chip.
#pragma once
#include <stddef.h>

extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
}
