/* The chip image's placement in the PIC32MX250F128B. Run through the C preprocessor with
   platform/chip/chip_config.h. Sections run at their KSEG0/KSEG1 addresses and load at the
   physical ones (address & KSEG_MASK), so the HEX carries physical addresses as programmers
   and boot loaders expect. */
#include "platform/chip/chip_config.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
  boot_flash (rx)      : ORIGIN = BOOT_FLASH_START, LENGTH = BOOT_EXCEPTION - BOOT_FLASH_START
  boot_exception (rx)  : ORIGIN = BOOT_EXCEPTION, LENGTH = CONFIG_WORDS_START - BOOT_EXCEPTION
  config_words (r)     : ORIGIN = CONFIG_WORDS_START, LENGTH = CONFIG_WORDS_END - CONFIG_WORDS_START
  exception_flash (rx) : ORIGIN = EXCEPTION_BASE, LENGTH = RESET_ENTRY - EXCEPTION_BASE
  program_flash (rx)   : ORIGIN = RESET_ENTRY, LENGTH = PROGRAM_FLASH_END - RESET_ENTRY
  ram (rw)             : ORIGIN = RAM_START, LENGTH = RAM_SIZE

  boot_flash_load (rx)      : ORIGIN = BOOT_FLASH_START & KSEG_MASK, LENGTH = BOOT_EXCEPTION - BOOT_FLASH_START
  boot_exception_load (rx)  : ORIGIN = BOOT_EXCEPTION & KSEG_MASK, LENGTH = CONFIG_WORDS_START - BOOT_EXCEPTION
  config_words_load (r)     : ORIGIN = CONFIG_WORDS_START & KSEG_MASK, LENGTH = CONFIG_WORDS_END - CONFIG_WORDS_START
  exception_flash_load (rx) : ORIGIN = EXCEPTION_BASE & KSEG_MASK, LENGTH = RESET_ENTRY - EXCEPTION_BASE
  program_flash_load (rx)   : ORIGIN = RESET_ENTRY & KSEG_MASK, LENGTH = PROGRAM_FLASH_END - RESET_ENTRY
}

/* One vector slot: its code must fit in VECTOR_SPACING bytes, or the next slot's location
   would move backwards and the link fails. */
#define VECTOR_SLOT(n) . = VECTOR_TABLE_OFFSET + (n) * VECTOR_SPACING; KEEP(*(.vector_##n))

SECTIONS
{
  .boot_entry : { KEEP(*(.boot_entry)) } > boot_flash AT> boot_flash_load
  .boot_exception : { KEEP(*(.boot_exception)) } > boot_exception AT> boot_exception_load
  .config_words : { KEEP(*(.config_words)) } > config_words AT> config_words_load

  /* The exception base: the general exception and the 44 interrupt vector slots. The gaps
     hold BREAK (the fill is given in memory byte order: the little-endian word 0x0000000D),
     so a vector without a handler ends in the general exception. */
  .exceptions :
  {
    . = GENERAL_EXCEPTION_OFFSET;
    KEEP(*(.general_exception))
    VECTOR_SLOT(0)  VECTOR_SLOT(1)  VECTOR_SLOT(2)  VECTOR_SLOT(3)  VECTOR_SLOT(4)
    VECTOR_SLOT(5)  VECTOR_SLOT(6)  VECTOR_SLOT(7)  VECTOR_SLOT(8)  VECTOR_SLOT(9)
    VECTOR_SLOT(10) VECTOR_SLOT(11) VECTOR_SLOT(12) VECTOR_SLOT(13) VECTOR_SLOT(14)
    VECTOR_SLOT(15) VECTOR_SLOT(16) VECTOR_SLOT(17) VECTOR_SLOT(18) VECTOR_SLOT(19)
    VECTOR_SLOT(20) VECTOR_SLOT(21) VECTOR_SLOT(22) VECTOR_SLOT(23) VECTOR_SLOT(24)
    VECTOR_SLOT(25) VECTOR_SLOT(26) VECTOR_SLOT(27) VECTOR_SLOT(28) VECTOR_SLOT(29)
    VECTOR_SLOT(30) VECTOR_SLOT(31) VECTOR_SLOT(32) VECTOR_SLOT(33) VECTOR_SLOT(34)
    VECTOR_SLOT(35) VECTOR_SLOT(36) VECTOR_SLOT(37) VECTOR_SLOT(38) VECTOR_SLOT(39)
    VECTOR_SLOT(40) VECTOR_SLOT(41) VECTOR_SLOT(42) VECTOR_SLOT(43)
    . = VECTOR_TABLE_OFFSET + VECTOR_COUNT * VECTOR_SPACING;
  } > exception_flash AT> exception_flash_load =0x0D000000

  .reset : { KEEP(*(.reset)) } > program_flash AT> program_flash_load

  .text :
  {
    *(.isr_text)
    *(.text .text.*)
  } > program_flash AT> program_flash_load

  .rodata :
  {
    *(.rodata .rodata.*)
  } > program_flash AT> program_flash_load

  /* Firmware globals are plain data, initialised by .data and .bss alone; start-up runs no
     constructors. */
  .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) } > program_flash AT> program_flash_load
  ASSERT(SIZEOF(.init_array) == 0, "a global has a dynamic initialiser, which start-up would not run")

  .data :
  {
    . = ALIGN(4);
    _data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    _data_end = .;
  } > ram AT> program_flash_load
  _data_load = LOADADDR(.data) | (PROGRAM_FLASH_START & ~KSEG_MASK);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _bss_end = .;
  } > ram

  /* Without small data (-G0) nothing is addressed through gp; it still gets the value the
     ABI gives it. */
  _gp = _data_start + 0x7FF0;
  _stack_top = ORIGIN(ram) + LENGTH(ram);
  ASSERT(_bss_end + STACK_RESERVE <= _stack_top, "data and bss leave less than STACK_RESERVE bytes for the stack")

  /* No .debug_aranges: gdb 13 reads its addresses unsigned, while it sign-extends every other
     32-bit MIPS address (symbols, DWARF, registers), so a KSEG0 pc (bit 31 set) never found
     its compilation unit there and had no file or line until something else had read that
     unit. Without the table gdb takes each unit's ranges from its DWARF, sign-extended too. */
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.debug_aranges) }
}
