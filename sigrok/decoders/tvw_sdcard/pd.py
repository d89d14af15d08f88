##
## An SD card (SPI mode) decoder for tvwriter's traces (libsigrokdecode 0.5.3, API version 3),
## stacked on the spi decoder.
##

import sigrokdecode as srd
from common.sdcard import cmd_names, acmd_names

class Ann:
    COMMAND, RESPONSE, READ, WRITE, DATA_RESPONSE, BUSY, ERROR = range(7)

BLOCK = 512
NCR = 8               # bytes a card may take to answer a command
READ_WAIT = 1 << 20   # bytes a read may wait for its data token

# Commands whose R1 is followed by four more bytes: R7 (CMD8) and R3 (CMD58).
LONG_RESPONSE = (8, 58)
READS, WRITES = (17, 18), (24, 25)

class Decoder(srd.Decoder):
    api_version = 3
    id = 'tvw_sdcard'
    name = 'SD card (SPI)'
    longname = 'SD card in SPI mode, every command and block'
    desc = 'SD card commands, responses and data blocks over SPI.'
    license = 'mit'
    inputs = ['spi']
    outputs = []
    tags = ['Memory']
    annotations = (
        ('command', 'Command'),
        ('response', 'Response'),
        ('read', 'Block read'),
        ('write', 'Block written'),
        ('data-response', 'Data response'),
        ('busy', 'Busy'),
        ('error', 'Error'),
    )
    annotation_rows = (
        ('commands', 'Commands', (Ann.COMMAND, Ann.RESPONSE)),
        ('blocks', 'Blocks', (Ann.READ, Ann.WRITE, Ann.DATA_RESPONSE, Ann.BUSY)),
        ('errors', 'Errors', (Ann.ERROR,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.state = 'idle'
        self.bytes = []     # the command's bytes, a response's or a block's
        self.ss = 0         # where they began
        self.cmd = None     # the last command: (number, is_acmd, argument)
        self.app = False    # CMD55 came last: the next command is an ACMD
        self.waited = 0
        self.block = 0      # blocks so far of a multiple-block command
        self.stopped = False  # a multiple-block write's stop token came

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def put_ann(self, ss, es, ann, texts):
        self.put(ss, es, self.out_ann, [ann, texts])

    def command_name(self):
        n, acmd, _ = self.cmd
        names = acmd_names if acmd else cmd_names
        return '%sCMD%d (%s)' % ('A' if acmd else '', n, names.get(n, 'unknown'))

    def block_address(self):
        return self.cmd[2] + self.block * BLOCK if self.cmd[0] in (18, 25) else self.cmd[2]

    def begin_command(self, ss, mosi):
        self.state, self.ss, self.bytes = 'command', ss, [mosi]

    def command_byte(self, ss, es, mosi):
        self.bytes.append(mosi)
        if len(self.bytes) < 6:
            return
        b = self.bytes
        n = b[0] & 0x3F
        arg = b[1] << 24 | b[2] << 16 | b[3] << 8 | b[4]
        self.cmd, self.app = (n, self.app, arg), False
        self.put_ann(self.ss, es, Ann.COMMAND,
                     ['Command: %s 0x%08X' % (self.command_name(), arg), 'CMD%d' % n])
        self.state, self.waited, self.block, self.stopped = 'response', 0, 0, False

    def response_byte(self, ss, es, miso):
        if miso == 0xFF:
            self.waited += 1
            if self.waited > NCR:
                self.put_ann(self.ss, es, Ann.ERROR, ['No response to %s' % self.command_name(), 'No R1'])
                self.state = 'idle'
            return
        n, acmd, _ = self.cmd
        if n in LONG_RESPONSE and not acmd:
            self.state, self.ss, self.bytes = 'long-response', ss, [miso]
            return
        self.put_ann(ss, es, Ann.RESPONSE, ['Response: R1 %02X' % miso, 'R1 %02X' % miso])
        self.app = n == 55 and not acmd and miso & 0xFE == 0
        if miso != 0x00:
            self.state = 'idle'
        elif n in READS and not acmd:
            self.state, self.waited = 'read-token', 0
        elif n in WRITES and not acmd:
            self.state = 'write-token'
        elif n == 12:
            self.state, self.ss = 'busy', es
        else:
            self.state = 'idle'

    def long_response_byte(self, ss, es, miso):
        self.bytes.append(miso)
        if len(self.bytes) == 5:
            self.put_ann(self.ss, es, Ann.RESPONSE,
                         ['Response: R1 %02X, %02X %02X %02X %02X' % tuple(self.bytes), 'R1 %02X' % self.bytes[0]])
            self.state = 'idle'

    def read_token_byte(self, ss, es, mosi, miso):
        if self.cmd[0] == 18 and 0x40 <= mosi <= 0x7F:
            return self.begin_command(ss, mosi)  # CMD12 ends the blocks
        if miso == 0xFE:
            self.state, self.ss, self.bytes = 'read-data', es, []
        elif miso != 0xFF and miso & 0xE0 == 0:
            self.put_ann(ss, es, Ann.ERROR, ['Read error token %02X at 0x%08X' % (miso, self.block_address()), 'Error'])
            self.state = 'idle'
        else:
            self.waited += 1
            if self.waited > READ_WAIT:
                self.put_ann(self.ss, es, Ann.ERROR, ['No data token', 'No token'])
                self.state = 'idle'

    def read_data_byte(self, ss, es, miso):
        self.bytes.append(miso)
        if len(self.bytes) < BLOCK + 2:
            return
        self.put_ann(self.ss, es, Ann.READ,
                     ['Read block: %d bytes from 0x%08X' % (BLOCK, self.block_address()), 'Read'])
        self.block += 1
        self.state, self.waited = ('read-token', 0) if self.cmd[0] == 18 else ('idle', 0)

    def write_token_byte(self, ss, es, mosi):
        if mosi in (0xFE, 0xFC):
            self.state, self.ss, self.bytes = 'write-data', es, []
        elif mosi == 0xFD:
            self.state, self.ss, self.stopped = 'busy', es, True

    def write_data_byte(self, ss, es, mosi):
        self.bytes.append(mosi)
        if len(self.bytes) == BLOCK + 2:
            self.state = 'data-response'

    def data_response_byte(self, ss, es, miso):
        if miso == 0xFF:
            return
        status = miso & 0x1F
        what = {0x05: 'accepted', 0x0B: 'CRC error', 0x0D: 'write error'}.get(status, 'response %02X' % miso)
        self.put_ann(self.ss, es, Ann.WRITE,
                     ['Write block: %d bytes to 0x%08X, %s' % (BLOCK, self.block_address(), what), 'Write'])
        self.put_ann(ss, es, Ann.DATA_RESPONSE, ['Data response: %02X (%s)' % (miso, what), '%02X' % miso])
        if status != 0x05:
            self.put_ann(self.ss, es, Ann.ERROR, ['Write at 0x%08X: %s' % (self.block_address(), what), 'Error'])
        self.block += 1
        self.state, self.ss = 'busy', es

    def busy_byte(self, ss, es, miso):
        if miso == 0x00:
            return
        self.put_ann(self.ss, ss, Ann.BUSY, ['Busy', 'B'])
        self.state = 'write-token' if self.cmd[0] == 25 and not self.stopped else 'idle'

    def decode(self, ss, es, data):
        ptype = data[0]
        if ptype == 'CS-CHANGE':
            if data[2] == 1 and self.state not in ('idle', 'busy'):
                self.put_ann(self.ss, es, Ann.ERROR, ['Chip select released in the middle of a transfer', 'CS'])
                self.state = 'idle'
            return
        if ptype != 'DATA':
            return
        _, mosi, miso = data
        if self.state == 'idle':
            if 0x40 <= mosi <= 0x7F:
                self.begin_command(ss, mosi)
        elif self.state == 'command':
            self.command_byte(ss, es, mosi)
        elif self.state == 'response':
            self.response_byte(ss, es, miso)
        elif self.state == 'long-response':
            self.long_response_byte(ss, es, miso)
        elif self.state == 'read-token':
            self.read_token_byte(ss, es, mosi, miso)
        elif self.state == 'read-data':
            self.read_data_byte(ss, es, miso)
        elif self.state == 'write-token':
            self.write_token_byte(ss, es, mosi)
        elif self.state == 'write-data':
            self.write_data_byte(ss, es, mosi)
        elif self.state == 'data-response':
            self.data_response_byte(ss, es, miso)
        elif self.state == 'busy':
            self.busy_byte(ss, es, miso)
