##
## A PS/2 line decoder for tvwriter's traces (libsigrokdecode 0.5.3, API version 3).
##

'''
The keyboard line of a PS/2 port in both directions: keyboard-to-host frames (start, eight
data bits, odd parity, stop; the host reads each bit at a falling clock edge), the host's
request to send (clock held low, data pulled low, clock released), host-to-keyboard frames
(the keyboard clocks them and reads each bit at a rising edge) with the keyboard's
acknowledge bit after the stop bit, and the host's inhibits (clock held low for a while).

Every frame ends at its own last bit, never at the next frame's first edge. Parity errors,
a stop bit of 0, a missing acknowledge and frames cut short by the host are shown.

The decoder follows edges only, so it reads traces whose idle stretches were shrunk
(sigrok-cli's vcd input with compress=N).
'''

from .pd import Decoder
