# Debian's MIPS cross compiler for the PIC32MX250F128B's M4K core: little-endian MIPS32r2,
# no FPU, no position-independent code, nothing addressed through gp.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(TVW_CROSS mipsel-linux-gnu-)
set(CMAKE_C_COMPILER ${TVW_CROSS}gcc)
set(CMAKE_CXX_COMPILER ${TVW_CROSS}g++)
set(CMAKE_ASM_COMPILER ${TVW_CROSS}gcc)
set(CMAKE_OBJCOPY ${TVW_CROSS}objcopy)
set(CMAKE_SIZE ${TVW_CROSS}size)

set(TVW_CPU_FLAGS "-march=m4k -EL -msoft-float -mno-abicalls -fno-pic -G0")
set(CMAKE_C_FLAGS_INIT "${TVW_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TVW_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${TVW_CPU_FLAGS}")

# No C library to link against: the compiler checks build a static library only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
