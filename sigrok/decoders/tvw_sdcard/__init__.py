##
## An SD card (SPI mode) decoder for tvwriter's traces (libsigrokdecode 0.5.3, API version 3),
## stacked on the spi decoder.
##

'''
The commands and data of an SD card in SPI mode, for as long as the trace goes: every
command with its argument and R1 response (R3 and R7 in full), every data block read
(CMD17, CMD18) and written (CMD24, CMD25) with the card's data response and busy time,
error tokens, and commands without a response.
'''

from .pd import Decoder
