#!/usr/bin/python3
"""Independent reference for the console line cleaning, built from the literal patterns.

Reads one hex-encoded byte line per input line and prints, per line, the hex of the cleaned
UTF-8 text: decoded with U+FFFD replacement, operating-system commands and control sequences
removed with Python's own regular expressions, control characters (Cc, Cf) except TAB removed,
white space and newlines trimmed.
"""
import re
import sys
import unicodedata

OSC = re.compile("\u001B\\][^\u0007\u001B]*?(?:\u0007|\u001B\\\\)")
CSI = re.compile("\u001B\\[[0-9;?]*[ -/]*[@-~]")
EXTRA_WHITESPACE = set("\t\n\u000b\u000c\r\u0085")


def is_whitespace(c):
    return c in EXTRA_WHITESPACE or unicodedata.category(c) in ("Zs", "Zl", "Zp")


def clean(raw):
    text = raw.decode("utf-8", "replace")
    text = OSC.sub("", text)
    text = CSI.sub("", text)
    text = "".join(c for c in text if c == "\t" or unicodedata.category(c) not in ("Cc", "Cf"))
    start, end = 0, len(text)
    while start < end and is_whitespace(text[start]):
        start += 1
    while end > start and is_whitespace(text[end - 1]):
        end -= 1
    return text[start:end]


for line in sys.stdin:
    print(clean(bytes.fromhex(line.strip())).encode("utf-8").hex())
