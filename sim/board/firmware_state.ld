/* The native firmware's globals (the objects of the firmware's library and of its main) in
   one region of the executable, between two symbols, so that a snapshot of the machine saves
   and loads them whole (sim/board/machine_state.cpp). Added to the linker's own script. */
SECTIONS
{
  .tvw_firmware_state : ALIGN(64)
  {
    tvw_firmware_state_begin = .;
    *libtvw_firmware.a:*(.data .data.rel .data.rel.local .bss COMMON)
    *libtvw_boot.a:main.cpp.o(.data .data.rel .data.rel.local .bss COMMON)
    . = ALIGN(64);
    tvw_firmware_state_end = .;
  }
}
INSERT AFTER .data;
