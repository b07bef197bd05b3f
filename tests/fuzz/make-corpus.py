#!/usr/bin/env python3
"""Writes the seed corpora under tests/fuzz/corpus/: a few inputs per target that reach
deep into it (whole dialogues, images of each kind, settings files as the tool leaves them).
Run it again after changing an input format; the files it writes are committed."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
BANNER = b"5518 DVB-T STB Boot-Loader SW\t Version 2.0.2(new)"
FILLERS = (55, 130, 310, 410, 520)


def save(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def payload(size, seed):
    r = random.Random(seed)
    awkward = b"\x00\x11\x13\x0a\x0d\xffx"
    return bytes(r.choice(awkward) if r.random() < 0.1 else r.randrange(256) for _ in range(size))


def pack(letter, data, marker=None, start=0, hw=(0x1A, 0x80, 0x85), sw=(1, 0, 3), start_text=None):
    h = b"XXXX" + ("%02X" * 9 % ((0x00, 0x08, 0xB9) + hw + sw)).encode()
    h += start_text if start_text is not None else b"%010d" % start
    h += letter.encode() + b"MDL-P410"
    if marker:
        h += b"\0" + bytes((c + 136 + j) & 0xFF for j, c in enumerate(marker.encode())) + b"\0\x01"
    h += b"x"
    out = bytearray(1024) + h
    blocks = (len(data) + 1023) // 1024
    fillers = 0
    for b in range(blocks):
        out += data[b * 1024:(b + 1) * 1024].ljust(1024, b"\0")
        if b in FILLERS:
            out += b"\xff" * 1024
            fillers += 1
    out += bytes((5 - fillers) * 1024)
    return bytes(out)


def lines(*ls):
    return b"".join(l + b"\n" for l in ls)


def download(blocks, retry_at=None):
    out = lines(b"REQUEST_BLOCK", b"REQUEST_START_BLOCK", b"REQUEST_DOWNLOAD")
    for b in range(blocks):
        out += lines(b"REQUEST_1024DOWN")
        if b == retry_at:
            out += lines(b"1024DOWN_ERR:%d" % b, b"REQUEST_1024DOWN")
        out += lines(b"1024DOWN_SUCCESS")
    return out


FLASH_DONE = lines(b"REQUEST_TOTALCRC", b"DOWN_SUCCESS", b"RAMCRC_SUCCESS", b"SEND_DECODE_SIZE:64",
                   b"FLASHCRC_SUCCESS", b"FLASH_WRITE", b"4096FLASH_WRITE", b"4096FLASH_WRITE",
                   b"UPGRADE_SUCCESS")
REPORT = b"REQUEST_VERSION:00,00,00,MDL-P410,01,00,03,1A,80,85"


def engine():
    # mode byte, image choice (letter index | marker << 3 | start block 2 << 5), separator
    T = "fuzz_engine"
    save(T, "family-l-upgrade", bytes([0x00, 0x00]) + b"|" + b"|".join([
        lines(b"REQUEST_L1022", b"BL_INFO_END"), lines(REPORT, b"ACK"),
        download(4, retry_at=2), FLASH_DONE]))
    flash_info = bytes([0x5A, 0x03, 0, 0, 0x21, 0x0A, 0x0D, ord(":")]) + bytes(
        (i * 37 + 11) & 0xFF for i in range(8, 33))
    save(T, "family-v-zcode-supermodel", bytes([0x01, 5 | 1 << 3]) + b"|" + b"|".join([
        b"REQUEST_V291\r\nBL_FLASH_", b"INFO\r\n" + flash_info + b"BL_FLASH_END\r\n",
        download(3), FLASH_DONE]))
    save(T, "banner-loader-past-filler-restart", bytes([0x02, 3 | 0x20]) + b"|" + b"|".join([
        lines(BANNER, b"REQUEST_MODE"), download(58), b"", lines(b"NO_ACKNOWLEDGE with PC."),
        lines(b"REQUEST_MODE", b"REQUEST_BLOCK", b"RESPONSE_DOWNLOAD_FAIL")]))
    save(T, "scrambled-last-block", bytes([0x00, 0 | 3 << 3]) + b"|" + b"|".join([
        lines(b"REQUEST_L1022", b"BL_INFO_END", REPORT, b"ACK"), download(63), FLASH_DONE]))
    save(T, "old-loader-message-and-modes", bytes([0x00, 0x06]) + b"#" + b"#".join([
        lines(b"REQUEST_V290", b"BL_INFO_END"), b"\x03", lines(b"REQUEST_V106", b"BL_FLASH_END"),
        b"", b"\x00", lines(b"TargetInfo:abc", b"FLASH_WRITE_ERROR:7", b"BAD CRC : Flash image !!")]))
    save(T, "refusing-port-invalid-model", bytes([0x0C, 0x01]) + b"|" + b"|".join([
        lines(b"REQUEST_L1022", b"BL_INFO_END"), download(2),
        lines(b"REQUEST_VERSION:1,2,3,MDL-X9,0,0,0,1A,80,85", b"REQUEST_MODE")]))
    save(T, "hardware-refused", bytes([0x00, 0x00]) + b"|" + lines(
        b"REQUEST_L1022", b"BL_INFO_END", b"REQUEST_VERSION:1,2,3,MDL-P410,0,0,0,1B,80,C5",
        b"REQUEST_VERSION:ff,2,3,MDL-P410,0,0,0,0,0,0"))


def version_report():
    # mode byte (announcements in bits 2-4, loader digits in 5-7), image choice, value
    T = "fuzz_version_report"
    save(T, "family-l", bytes([0x10 | 2 << 5, 0x00]) + b"00,00,00,MDL-P410,01,00,03,1A,80,85")
    save(T, "family-v-supervisor", bytes([0x08, 0x05]) + b" 1 ,2,3,\tMDL-P410 ,00,10,0a,01,02,03")
    save(T, "blank-box", bytes([0x04, 0x00]) + b"ff,ff,ff,MDL-PH410,0,0,0,0,0,0")
    save(T, "unknown-model", bytes([0x10, 0x00]) + b"1,2,3,MDL-X9,0,0,0,1A,80,85")
    save(T, "hardware-differs", bytes([0x18, 0x00]) + b"1,2,3,MDL-P410,0,0,0,1B,80,C5")
    save(T, "superhard-many-fields", bytes([0x1E, 0x10]) + b",".join([b"0FFFFFFFFF"] * 14) + b"," * 40)


def image():
    # a byte with engineer mode in bit 0, then the resource
    T = "fuzz_image"
    save(T, "code", b"\x00" + pack("C", payload(1500, 1)))
    save(T, "zcode-supermodel", b"\x00" + pack("Z", payload(3000, 2), marker="supermodel"))
    save(T, "code-scrambled", b"\x00" + pack("C", payload(5000, 3), marker="19990715", start=1))
    save(T, "qdbase-superhard", b"\x00" + pack("S", payload(200, 4), marker="superhard"))
    save(T, "bare-engineer", b"\x01" + payload(3000, 5))
    save(T, "start-block-not-a-number", b"\x00" + pack("L", payload(100, 6), start_text=b"00000A0001"))
    save(T, "code-past-filler", b"\x00" + pack("C", payload(57 * 1024 + 10, 7)))


def settings():
    # a byte with "OpenKey may create" in bit 0, then the file and the operations, 0x1E apart;
    # an operation is name 0x1F value (a write) or a name alone (a read)
    T = "fuzz_settings"
    key = b"[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]"

    def seed(name, create, text, *ops):
        save(T, name, bytes([create]) + b"\x1e".join((text,) + ops))

    seed("as-left", 0, b"[Ports]\nCOM1=/dev/ttyUSB0\n\n" + key +
         b"\nFileName=/home/op/img.bin\nComPort=COM1\nPortIndex=0\n",
         b"FileName\x1f/tmp/new.bin", b"ComPort\x1fCOM2", b"PortIndex\x1f1", b"COM1")
    seed("empty-created", 1, b"", b"FileName\x1f", b"PortIndex\x1f0", b"ComPort\x1fCOM12")
    seed("crlf-twice-lower", 0, b"; note\r\n" + key.lower() + b"\r\nComPort = COM1\r\n\r\n[Ports]\r\n"
         b"COM3=/dev/ttyS9\r\n" + key + b"\r\nPortIndex=4\r\n", b"comport\x1fCOM3",
         b"New Value\x1fx=y", b"PortIndex\x1f5", b"COM3")
    seed("no-key", 0, b"[Other]\nFileName=a\n", b"FileName\x1fb", b"/dev/ttyACM0")
    seed("refused-names", 1, key + b"\n a=1", b" lead\x1fv", b"[x\x1fv", b"a=b\x1fv",
         b"ok\x1fbad\rvalue", b"\x1fempty", b"a\x1f2")
    seed("no-final-newline", 1, b"\xef\xbb\xbf[Ports]\nCOM2 =  /dev/x  \n" + key + b"\nFileName",
         b"FileName\x1fz", b"COM2")


def command_line():
    # the arguments, each ended by a NUL byte
    T = "fuzz_command_line"

    def seed(name, *args):
        save(T, name, b"".join(a.encode() + b"\0" for a in args))

    seed("production-line", "--headless", "--port", "/dev/serial/by-id/usb-FTDI_A1-if00-port0",
         "--boxes", "100", "--record", "/srv/line/boxes.jsonl")
    seed("timeouts-inline", "--headless", "--port=COM2", "--boxes=250", "--record=boxes.jsonl",
         "--box-timeout=30", "--flash-timeout=900")
    seed("timeouts-off", "--echo-log", "--boxes", "3", "--box-timeout", "0", "--flash-timeout", "0")
    seed("qt-options", "-platform", "offscreen", "--style=fusion", "-reverse", "--echo-log",
         "-qwindowtitle", "line 3")
    seed("stand-alone", "--list-ports")
    seed("slips", "--port", "--headless", "--", "-", "", "--=x")


if __name__ == "__main__":
    engine()
    version_report()
    image()
    settings()
    command_line()
