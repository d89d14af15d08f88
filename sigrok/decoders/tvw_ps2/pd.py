##
## A PS/2 line decoder for tvwriter's traces (libsigrokdecode 0.5.3, API version 3).
##

import sigrokdecode as srd

class Ann:
    BIT, START, STOP, PARITY_OK, PARITY_ERR, ACK, NACK, KEYBOARD, HOST, RTS, INHIBIT, ERROR = range(12)

# The line's states between edges.
IDLE, FROM_KEYBOARD, INHIBITED, REQUEST, TO_KEYBOARD, ACKNOWLEDGE = range(6)

def odd_parity(word, parity):
    return (bin(word).count('1') + parity) % 2 == 1

class Decoder(srd.Decoder):
    api_version = 3
    id = 'tvw_ps2'
    name = 'PS/2 line'
    longname = 'PS/2 keyboard line, both directions'
    desc = 'PS/2 frames from the keyboard and from the host, with request to send and acknowledge.'
    license = 'mit'
    inputs = ['logic']
    outputs = []
    tags = ['PC']
    channels = (
        {'id': 'clk', 'name': 'Clock', 'desc': 'Clock line'},
        {'id': 'data', 'name': 'Data', 'desc': 'Data line'},
    )
    annotations = (
        ('bit', 'Bit'),
        ('start', 'Start bit'),
        ('stop', 'Stop bit'),
        ('parity-ok', 'Parity OK'),
        ('parity-err', 'Parity error'),
        ('ack', 'Acknowledge'),
        ('nack', 'No acknowledge'),
        ('keyboard', 'Byte from the keyboard'),
        ('host', 'Byte from the host'),
        ('rts', 'Request to send'),
        ('inhibit', 'Inhibit'),
        ('error', 'Frame error'),
    )
    annotation_rows = (
        ('bits', 'Bits', (Ann.BIT,)),
        ('fields', 'Fields', (Ann.START, Ann.STOP, Ann.PARITY_OK, Ann.PARITY_ERR, Ann.ACK, Ann.NACK)),
        ('keyboard-bytes', 'Keyboard', (Ann.KEYBOARD,)),
        ('host-bytes', 'Host', (Ann.HOST,)),
        ('line', 'Line', (Ann.RTS, Ann.INHIBIT)),
        ('errors', 'Errors', (Ann.ERROR,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.state = IDLE
        self.bits = []      # (value, sample) of the frame so far
        self.since = 0      # where the state began
        self.ack = None     # the acknowledge bit's (value, sample)

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def put_ann(self, ss, es, ann, texts):
        self.put(ss, max(es, ss + 1), self.out_ann, [ann, texts])

    # The frame in self.bits (start, d0..d7, parity, stop), bit i from its sample to the next
    # bit's; the last bit ends at `end`.
    def put_frame(self, end, ann_byte, who):
        b = self.bits
        edges = [s for _, s in b] + [end]
        for i, (v, s) in enumerate(b):
            self.put_ann(s, edges[i + 1], Ann.BIT, [str(v)])
        word = sum(b[i + 1][0] << i for i in range(8))
        self.put_ann(edges[0], edges[1], Ann.START, ['Start bit', 'Start', 'S'])
        self.put_ann(edges[1], edges[9], ann_byte, ['%s: %02X' % (who, word), '%02X' % word])
        if odd_parity(word, b[9][0]):
            self.put_ann(edges[9], edges[10], Ann.PARITY_OK, ['Parity OK', 'P'])
        else:
            self.put_ann(edges[9], edges[10], Ann.PARITY_ERR, ['Parity error', 'PE'])
            self.put_ann(edges[0], end, Ann.ERROR, ['%s: parity error in %02X' % (who, word), 'PE'])
        if b[10][0] == 1:
            self.put_ann(edges[10], end, Ann.STOP, ['Stop bit', 'Stop', 'T'])
        else:
            self.put_ann(edges[10], end, Ann.ERROR, ['%s: stop bit 0' % who, 'Stop 0'])

    def cut_short(self, end, who):
        self.put_ann(self.since, end, Ann.ERROR,
                     ['%s: frame cut short after %d bits' % (who, len(self.bits)), 'Cut'])

    def edge(self, clk, data, fell, rose, data_fell, data_rose):
        now = self.samplenum
        if self.state == IDLE:
            if fell and data == 0:
                self.state, self.since, self.bits = FROM_KEYBOARD, now, [(0, now)]
            elif fell:
                self.state, self.since = INHIBITED, now
        elif self.state == FROM_KEYBOARD:
            if data_fell and clk == 0:
                # The keyboard changes data only while the clock is high: this is the host's
                # request to send, which ends the keyboard's frame.
                self.cut_short(now, 'Keyboard')
                self.state, self.since = REQUEST, now
            elif fell:
                self.bits.append((data, now))
            elif rose and len(self.bits) == 11:
                self.put_frame(now, Ann.KEYBOARD, 'Keyboard')
                self.state = IDLE
        elif self.state == INHIBITED:
            if data_fell and clk == 0:
                self.put_ann(self.since, now, Ann.INHIBIT, ['Inhibit', 'I'])
                self.state, self.since = REQUEST, now
            elif rose:
                self.put_ann(self.since, now, Ann.INHIBIT, ['Inhibit', 'I'])
                self.state = IDLE
        elif self.state == REQUEST:
            if rose and data == 0:
                self.put_ann(self.since, now, Ann.RTS, ['Request to send', 'RTS'])
                self.state, self.since, self.bits = TO_KEYBOARD, now, [(0, now)]
            elif rose:
                self.state = IDLE
            elif data_rose:
                self.state = INHIBITED  # the request withdrawn
        elif self.state == TO_KEYBOARD:
            if rose:
                self.bits.append((data, now))
                if len(self.bits) == 11:
                    self.state, self.ack = ACKNOWLEDGE, None
        elif self.state == ACKNOWLEDGE:
            if fell:
                self.ack = (data, now)
            elif rose and self.ack is not None:
                self.put_frame(self.ack[1], Ann.HOST, 'Host')
                if self.ack[0] == 0:
                    self.put_ann(self.ack[1], now, Ann.ACK, ['Acknowledge', 'ACK', 'A'])
                else:
                    self.put_ann(self.ack[1], now, Ann.NACK, ['No acknowledge', 'NACK', 'N'])
                    self.put_ann(self.since, now, Ann.ERROR, ['Host: not acknowledged', 'NACK'])
                self.state = IDLE

    def decode(self):
        clk, data = self.wait()
        while True:
            new_clk, new_data = self.wait([{0: 'e'}, {1: 'e'}])
            self.edge(new_clk, new_data, clk == 1 and new_clk == 0, clk == 0 and new_clk == 1,
                      data == 1 and new_data == 0, data == 0 and new_data == 1)
            clk, data = new_clk, new_data
