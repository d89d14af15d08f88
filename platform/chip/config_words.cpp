// The device configuration words of this image: the clock chain of the crystal it is built
// for (platform/chip/config_words.h).
#include <stdint.h>

#include "platform/chip/config_words.h"

// ---- Constants -----------------------------------------------------------------------------

#if TVW_CRYSTAL_HZ == 3579545
#define DEVCFG2_WORD DEVCFG2_XT_3579545
#define DEVCFG1_WORD DEVCFG1_XT_3579545
#elif TVW_CRYSTAL_HZ == 14318180
#define DEVCFG2_WORD DEVCFG2_HS_14318180
#define DEVCFG1_WORD DEVCFG1_HS_14318180
#else
#error "TVW_CRYSTAL_HZ: 3579545 or 14318180 (make chip CRYSTAL=3.579545 or CRYSTAL=14.31818)"
#endif

// ---- State ---------------------------------------------------------------------------------

// From CONFIG_WORDS_START up: DEVCFG3, DEVCFG2, DEVCFG1, DEVCFG0.
__attribute__((section(".config_words"), used)) static const uint32_t config_words[4] = {
    DEVCFG3_WORD,
    DEVCFG2_WORD,
    DEVCFG1_WORD,
    DEVCFG0_WORD,
};
