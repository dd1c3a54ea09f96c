#!/usr/bin/env python3
"""Writes the settings-archive fixtures into the folder given as the argument."""
import io
import struct
import sys
import zipfile

out = sys.argv[1]
SOURCE = ('<application><component name="DataSourceManagerImpl"><data-source name="Zipped" uuid="z1">'
          '<jdbc-url>jdbc:postgresql://zip.example:5433/app</jdbc-url><user-name>zed</user-name>'
          '</data-source></component></application>')


def write(name, entries, compression=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for entry, data in entries:
            archive.writestr(entry, data)
    return bytearray(buffer.getvalue())


def patch_headers(data, patch):
    """Calls patch(data, offset, is_central) on every local and central header."""
    for signature, central in ((b"PK\x03\x04", False), (b"PK\x01\x02", True)):
        at = data.find(signature)
        while at >= 0:
            patch(data, at, central)
            at = data.find(signature, at + 4)


def save(name, data):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)


save("ok.zip", write("ok.zip", [("options/dataSources.xml", SOURCE), ("readme.txt", "x")]))
save("many.zip", write("many.zip", [("options/dataSources.xml", SOURCE)] + [(f"f{i}.txt", "") for i in range(256)]))
save("evil.zip", write("evil.zip", [("../evil.xml", SOURCE)]))
save("evil-other.zip", write("evil-other.zip", [("../evil.txt", "x"), ("options/dataSources.xml", SOURCE)]))
save("ssh-only.zip", write("ssh-only.zip", [("options/sshConfigs.xml", '<a><sshConfig id="s" host="h" username="u"/></a>')]))


def encrypt(data, at, central):
    flag_at = at + (8 if central else 6)
    flags = struct.unpack_from("<H", data, flag_at)[0]
    struct.pack_into("<H", data, flag_at, flags | 1)


encrypted = write("encrypted.zip", [("notes.txt", "secret"), ("options/dataSources.xml", SOURCE)], zipfile.ZIP_STORED)
patch_headers(encrypted, encrypt)
save("encrypted.zip", encrypted)

# Compresses to a few KiB and expands past 8 MiB, but states 1 KiB.
big = '<a><data-source uuid="b"><jdbc-url>jdbc:postgresql://db/app</jdbc-url></data-source>' + " " * (8 * 1024 * 1024) + "</a>"


def understate(data, at, central):
    size_at = at + (24 if central else 22)
    struct.pack_into("<I", data, size_at, 1024)


understated = write("understated.zip", [("options/dataSources.xml", big)])
patch_headers(understated, understate)
save("understated.zip", understated)
