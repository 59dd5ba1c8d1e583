#!/usr/bin/python3
"""Give a linked executable its build fingerprint: find the 32-byte
placeholder of `fingerprint' (it must occur exactly once), and replace it by
the SHA-256 of the whole file with those 32 bytes zeroed.

Usage: fingerprint.py EXECUTABLE
"""
import hashlib
import os
import sys

PLACEHOLDER = b"tolva-build-fingerprint-slot-v1!"


def main():
    path = sys.argv[1]
    with open(path, 'rb') as f:
        data = bytearray(f.read())
    at = data.find(PLACEHOLDER)
    if at < 0 or data.find(PLACEHOLDER, at + 1) >= 0:
        sys.exit("%s: the fingerprint placeholder must occur exactly once" % path)
    data[at:at + 32] = bytes(32)
    digest = hashlib.sha256(data).digest()
    data[at:at + 32] = digest
    tmp = path + '.fingerprint'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.chmod(tmp, os.stat(path).st_mode)
    os.replace(tmp, path)


main()
