// SD card driver in SPI mode: power-up clocks, CMD0, CMD8, ACMD41 (with HCS on version 2
// cards), CMD58, CMD16 on standard-capacity cards; CMD17 and CMD24 for one block at a time,
// each write checked by its data response, its busy end and CMD13.

#include "storage/sdcard_spi.h"

#include "storage/fs_config.h"
#include "platform/sfr.h"

// ---------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------

#define SPICON_ON (1u << 15)
#define SPICON_CKE (1u << 8)    // output changes on the falling edge: SPI mode 0 with CKP 0
#define SPICON_MSTEN (1u << 5)
#define SPISTAT_RBF (1u << 0)
#define SPISTAT_ROV (1u << 6)

#define CS_MASK (1u << 0)   // RA0: card select, active low
#define SDI_MASK (1u << 4)  // RA4: SDI2, the card's data out

#define CMD0 0u      // GO_IDLE_STATE
#define CMD8 8u      // SEND_IF_COND
#define CMD13 13u    // SEND_STATUS
#define CMD16 16u    // SET_BLOCKLEN
#define CMD17 17u    // READ_SINGLE_BLOCK
#define CMD24 24u    // WRITE_BLOCK
#define CMD55 55u    // APP_CMD
#define CMD58 58u    // READ_OCR
#define ACMD41 (0x80u | 41u)  // SD_SEND_OP_COND, sent after CMD55

#define R1_IDLE 0x01u
#define R1_ILLEGAL 0x04u
#define R1_NONE 0xFFu       // no response within NCR
#define TOKEN_START 0xFEu
#define DATA_RESPONSE_MASK 0x1Fu
#define DATA_ACCEPTED 0x05u
#define OCR_POWERED_UP 0x80u  // in the OCR's first byte
#define OCR_CCS 0x40u         // high capacity: block addresses
#define IF_COND_ARG 0x1AAu    // 2.7-3.6 V, check pattern AA
#define ACMD41_HCS (1ul << 30)
#define SDSC_MAX_BLOCKS 0x800000ul  // 4 GB of byte addresses

#define INIT_BYTES SD_BYTES_FOR_MS(SD_INIT_MS, SD_SLOW_HZ)
#define POWER_UP_BYTES (SD_BYTES_FOR_MS(SD_POWER_UP_MS, SD_SLOW_HZ) + SD_POWER_UP_CLOCK_BYTES)
#define READ_BYTES SD_BYTES_FOR_MS(SD_READ_MS, SD_FAST_HZ)
#define WRITE_BYTES SD_BYTES_FOR_MS(SD_WRITE_MS, SD_FAST_HZ)
#define READY_BYTES SD_BYTES_FOR_MS(SD_READY_MS, SD_FAST_HZ)
#define READY_BYTES_SLOW SD_BYTES_FOR_MS(SD_READY_MS, SD_SLOW_HZ)

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------

static uint8_t sd_ready;             // 1 after a successful initialisation until the card stops answering; foreground
static uint8_t sd_block_addressing;  // 1: high capacity (block numbers), 0: byte addresses; set by sd_initialize
static uint8_t sd_fast;              // 1 once the data-transfer clock is on; set by sd_initialize
static uint32_t sd_clocked;          // bytes clocked since start-up: the time base of every wait; foreground

// ---------------------------------------------------------------------------------------
// Private functions
// ---------------------------------------------------------------------------------------

// Clocks one byte out and in; returns the byte the card sent.
static uint8_t spi_xfer(uint8_t out) {
  SPI2BUF = out;
  while (!(SPI2STAT & SPISTAT_RBF)) {
  }
  sd_clocked++;
  return (uint8_t)SPI2BUF;
}

// Waits until the card no longer holds its data line low; returns 1 when it is ready.
static int sd_wait_ready(void) {
  const uint32_t start = sd_clocked;
  const uint32_t limit = sd_fast ? READY_BYTES : READY_BYTES_SLOW;
  while (spi_xfer(0xFF) != 0xFF) {
    if (sd_clocked - start >= limit) return 0;
  }
  return 1;
}

// Raises chip select; one more byte makes the card release its data line.
static void sd_deselect(void) {
  LATASET = CS_MASK;
  spi_xfer(0xFF);
}

// Lowers chip select and waits for the card; returns 1 when it is ready for a command.
static int sd_select(void) {
  LATACLR = CS_MASK;
  spi_xfer(0xFF);
  if (sd_wait_ready()) return 1;
  sd_deselect();
  return 0;
}

// Sends a command (ACMDs with their CMD55); returns its R1, R1_NONE when none came. Chip
// select stays low for the rest of the transaction.
static uint8_t sd_command(uint8_t cmd, uint32_t arg) {
  if (cmd & 0x80u) {
    cmd &= 0x7Fu;
    const uint8_t r = sd_command(CMD55, 0);
    if (r > R1_IDLE) return r;
  }
  sd_deselect();
  if (!sd_select()) return R1_NONE;
  spi_xfer((uint8_t)(0x40u | cmd));
  spi_xfer((uint8_t)(arg >> 24));
  spi_xfer((uint8_t)(arg >> 16));
  spi_xfer((uint8_t)(arg >> 8));
  spi_xfer((uint8_t)arg);
  // CRCs checked before CRC checking is off: CMD0 (native mode) and CMD8 (always).
  spi_xfer(cmd == CMD0 ? 0x95u : cmd == CMD8 ? 0x87u : 0x01u);
  uint8_t r = R1_NONE;
  for (unsigned n = 0; n < SD_RESPONSE_BYTES; ++n) {
    r = spi_xfer(0xFF);
    if (!(r & 0x80u)) break;
  }
  return r;
}

// Reads the four bytes after an R3 or R7 response into out[4].
static void sd_read_trailer(uint8_t *out) {
  for (int i = 0; i < 4; ++i) out[i] = spi_xfer(0xFF);
}

// The card's address of a block; 0xFFFFFFFF when a byte address cannot reach it.
static uint32_t sd_address(uint32_t lba) {
  if (sd_block_addressing) return lba;
  return lba < SDSC_MAX_BLOCKS ? lba * FS_SECTOR_SIZE : 0xFFFFFFFFu;
}

// Ends a transaction; a card that did not answer at all is taken as gone.
static DiskResult sd_finish(uint8_t r1, DiskResult result) {
  sd_deselect();
  if (r1 == R1_NONE) sd_ready = 0;
  return result;
}

// Identification at the slow clock; returns DISK_OK with the card ready for data transfer.
static DiskResult sd_identify(void) {
  for (uint32_t i = 0; i < POWER_UP_BYTES; ++i) spi_xfer(0xFF);  // chip select high
  uint8_t r = R1_NONE;
  for (unsigned tries = 0; tries < SD_CMD0_TRIES && r != R1_IDLE; ++tries) r = sd_command(CMD0, 0);
  if (r != R1_IDLE) return DISK_NOT_READY;

  uint8_t trailer[4];
  uint8_t version2 = 0;
  r = sd_command(CMD8, IF_COND_ARG);
  if (r == R1_IDLE) {
    sd_read_trailer(trailer);
    if ((trailer[2] & 0x0Fu) != 0x01u || trailer[3] != 0xAAu) return DISK_ERROR;  // voltage refused
    version2 = 1;
  } else if (!(r & R1_ILLEGAL)) {
    return DISK_ERROR;
  }

  const uint32_t start = sd_clocked;
  do {
    r = sd_command(ACMD41, version2 ? ACMD41_HCS : 0);
  } while (r == R1_IDLE && sd_clocked - start < INIT_BYTES);
  if (r != 0) return DISK_ERROR;  // still idle, or not an SD card (MMC)

  sd_block_addressing = 0;
  if (version2) {
    if (sd_command(CMD58, 0) != 0) return DISK_ERROR;
    sd_read_trailer(trailer);
    if (!(trailer[0] & OCR_POWERED_UP)) return DISK_ERROR;
    sd_block_addressing = (trailer[0] & OCR_CCS) ? 1 : 0;
  }
  if (!sd_block_addressing && sd_command(CMD16, FS_SECTOR_SIZE) != 0) return DISK_ERROR;
  return DISK_OK;
}

// Sets SPI2 to master, 8 bits, mode 0, at the clock of `brg`.
static void sd_spi_clock(uint32_t brg) {
  SPI2CON = 0;
  SPI2BRG = brg;
  SPI2STATCLR = SPISTAT_ROV;
  SPI2CON = SPICON_ON | SPICON_MSTEN | SPICON_CKE;
}

// ---------------------------------------------------------------------------------------
// The disk calls
// ---------------------------------------------------------------------------------------

// Starts the card from power-up; DISK_OK when it is ready for block transfers.
static DiskResult sd_initialize(void) {
  sd_ready = 0;
  sd_fast = 0;
  LATASET = CS_MASK;
  ANSELACLR = CS_MASK;
  TRISACLR = CS_MASK;
  TRISASET = SDI_MASK;
  sd_spi_clock(SD_SLOW_BRG);
  const DiskResult result = sd_identify();
  sd_deselect();
  if (result != DISK_OK) return result;
  sd_spi_clock(SD_FAST_BRG);
  sd_fast = 1;
  sd_ready = 1;
  return DISK_OK;
}

// DISK_OK while the card initialised last is in the slot and answering: it is asked for its
// status (CMD13). A card that was pulled lost its power and with it SPI mode, so a card put
// back or another one in its place does not answer until it is initialised again.
static DiskResult sd_status(void) {
  if (!sd_ready) return DISK_NOT_READY;
  const uint8_t r1 = sd_command(CMD13, 0);
  spi_xfer(0xFF);  // the second status byte: errors of earlier writes, which each write reads itself
  sd_finish(r1, DISK_OK);
  if (r1 != 0) sd_ready = 0;
  return sd_ready ? DISK_OK : DISK_NOT_READY;
}

// Reads block `lba` into buf[512]; DISK_OK when it came with its start token.
static DiskResult sd_read(uint32_t lba, uint8_t *buf) {
  if (!sd_ready) return DISK_NOT_READY;
  const uint32_t address = sd_address(lba);
  if (address == 0xFFFFFFFFu) return DISK_ERROR;
  const uint8_t r1 = sd_command(CMD17, address);
  if (r1 != 0) return sd_finish(r1, DISK_ERROR);
  const uint32_t start = sd_clocked;
  uint8_t token;
  do {
    token = spi_xfer(0xFF);
  } while (token == 0xFF && sd_clocked - start < READ_BYTES);
  if (token != TOKEN_START) return sd_finish(token == 0xFF ? R1_NONE : 0, DISK_ERROR);
  for (uint32_t i = 0; i < FS_SECTOR_SIZE; ++i) buf[i] = spi_xfer(0xFF);
  spi_xfer(0xFF);  // CRC16, not checked: CRC checking is off
  spi_xfer(0xFF);
  return sd_finish(0, DISK_OK);
}

// Writes buf[512] to block `lba`; DISK_OK when the card accepted and programmed it.
static DiskResult sd_write(uint32_t lba, const uint8_t *buf) {
  if (!sd_ready) return DISK_NOT_READY;
  const uint32_t address = sd_address(lba);
  if (address == 0xFFFFFFFFu) return DISK_ERROR;
  const uint8_t r1 = sd_command(CMD24, address);
  if (r1 != 0) return sd_finish(r1, DISK_ERROR);
  spi_xfer(0xFF);  // NWR gap
  spi_xfer(TOKEN_START);
  for (uint32_t i = 0; i < FS_SECTOR_SIZE; ++i) spi_xfer(buf[i]);
  spi_xfer(0xFF);  // CRC16, ignored while CRC checking is off
  spi_xfer(0xFF);
  uint8_t response = 0xFF;
  for (unsigned n = 0; n < SD_RESPONSE_BYTES && response == 0xFF; ++n) response = spi_xfer(0xFF);
  if (response == 0xFF) return sd_finish(R1_NONE, DISK_ERROR);
  const uint32_t start = sd_clocked;
  while (spi_xfer(0xFF) == 0x00) {
    if (sd_clocked - start >= WRITE_BYTES) return sd_finish(0, DISK_ERROR);
  }
  // The data response only says the block arrived; programming errors show in the status.
  // It is read after a rejected block too, which clears the card's error bits, so that the
  // next write is judged on its own.
  const uint8_t status = sd_command(CMD13, 0);
  const uint8_t status2 = spi_xfer(0xFF);
  const int accepted = (response & DATA_RESPONSE_MASK) == DATA_ACCEPTED;
  return sd_finish(status, accepted && status == 0 && status2 == 0 ? DISK_OK : DISK_ERROR);
}

// Every write has already been programmed when sd_write returned.
static DiskResult sd_sync(void) { return sd_ready ? DISK_OK : DISK_NOT_READY; }

// ---------------------------------------------------------------------------------------
// Public
// ---------------------------------------------------------------------------------------

const DiskIo sdcard_disk = {sd_initialize, sd_status, sd_read, sd_write, sd_sync};
