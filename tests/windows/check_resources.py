#!/usr/bin/python3
"""Reads the identity back out of the built Quenfold.exe and checks it field by
field: version record, icon group and image, language, architecture, and that
the exe needs no DLL besides the system's.

    check_resources.py <Quenfold.exe> <quenfold.ico> <version.h> [i686|x86_64]

Prints one "ok - ..." or "not ok - ..." line per check; exits 1 on a failure.
"""
import re
import os
import struct
import sys
import zipfile

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_ZH_CN = 0x0804

failures = 0


def check(passed, name, detail=""):
    global failures
    if passed:
        print(f"ok - {name}")
    else:
        failures += 1
        print(f"not ok - {name}" + (f": {detail}" if detail else ""))


def identity(header):
    """The contact address and version from the program's version header."""
    text = open(header, encoding="utf-8").read()
    macro = lambda name: re.search(r"#define QUENFOLD_%s (.+)" % name, text).group(1).strip()
    address = macro("CONTACT").strip('"')
    version_text = macro("VERSION_TEXT").strip('"')
    numbers = [int(macro("VERSION_" + part)) for part in ("MAJOR", "MINOR", "BUILD", "REVISION")]
    return address, version_text, numbers


def resources(pe):
    """{type: {id: [(language, bytes)]}}"""
    out = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                out.setdefault(rtype.id, {}).setdefault(rid.id, []).append((lang.id, data))
    return out


def main():
    exe, ico, header, manifest = sys.argv[1:5]
    processor = sys.argv[5] if len(sys.argv) > 5 else "i686"
    address, version_text, numbers = identity(header)
    pe = pefile.PE(exe)

    machine = {"i686": (0x14C, "a 32-bit x86 program"), "x86_64": (0x8664, "an x86-64 program")}
    check(pe.FILE_HEADER.Machine == machine[processor][0], machine[processor][1],
          hex(pe.FILE_HEADER.Machine))
    dlls = sorted(e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT)
    system = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll"}
    check(set(dlls) <= system, "imports only system libraries", ", ".join(dlls))
    check("gdiplus.dll" not in dlls and "ole32.dll" not in dlls,
          "GDI+ is looked up at run time, not imported; ole32 is not needed")

    res = resources(pe)
    # Version record.
    check(list(res.get(RT_VERSION, {})) == [1], "one version record, id 1")
    check(all(lang == LANG_ZH_CN for ids in res.values() for entries in ids.values()
              for lang, _ in entries), "every resource in language 0x0804")
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms = (numbers[0] << 16) | numbers[1]
    ls = (numbers[2] << 16) | numbers[3]
    check(fixed.FileVersionMS == ms and fixed.FileVersionLS == ls, "file version 1.6.0.2")
    check(fixed.ProductVersionMS == ms and fixed.ProductVersionLS == ls, "product version 1.6.0.2")
    check(fixed.FileFlags & fixed.FileFlagsMask == 0, "no file flags")
    check(fixed.FileOS == 0x4, "VOS__WINDOWS32", hex(fixed.FileOS))
    check(fixed.FileType == 0x1, "VFT_APP", hex(fixed.FileType))
    tables, translation = [], None
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables.extend(info.StringTable)
        elif info.Key == b"VarFileInfo":
            translation = info.Var[0].entry.get(b"Translation")
    check(len(tables) == 1 and tables[0].LangID.upper() == b"080404B0",
          "one string table 080404B0", str([t.LangID for t in tables]))
    expected = {
        b"CompanyName": address, b"LegalCopyright": address, b"ProductName": "Quenfold",
        b"FileVersion": version_text, b"ProductVersion": version_text,
        b"InternalName": "Quenfold", b"OriginalFilename": "Quenfold.exe",
    }
    strings = tables[0].entries if tables else {}
    for key, value in expected.items():
        got = strings.get(key)
        check(got == value.encode(), f"{key.decode()} is {value!r}", repr(got))
    check(set(strings) == set(expected), "no other string in the table",
          ", ".join(k.decode() for k in set(strings) - set(expected)))
    check(translation == "0x0804 0x04b0", "translation 0x0804, 0x04B0", repr(translation))

    # Manifest: the process manifest, as written, per-monitor (v2) dpi aware.
    manifests = res.get(RT_MANIFEST, {})
    check(list(manifests) == [1], "one manifest, id 1", str(list(manifests)))
    if 1 in manifests:
        text = manifests[1][0][1]
        check(text == open(manifest, "rb").read(), "the manifest is resources/app.manifest")
        check(b"PerMonitorV2" in text and b"true/pm" in text,
              "the manifest declares per-monitor (v2) dpi awareness")

    # Icon: group 1 with the one image 30001, the .ico's image as stored.
    groups, icons = res.get(RT_GROUP_ICON, {}), res.get(RT_ICON, {})
    check(list(groups) == [1], "one icon group, id 1", str(list(groups)))
    check(list(icons) == [30001], "one icon image, id 30001", str(list(icons)))
    if 1 in groups and 30001 in icons:
        group = groups[1][0][1]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        check((reserved, kind, count) == (0, 1, 1), "the group holds one icon")
        w, h, colors, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6)
        check((w, h, colors, planes, bits, image_id) == (128, 128, 0, 1, 24, 30001),
              "the group's entry: 128x128, 24-bit, image 30001",
              str((w, h, colors, planes, bits, image_id)))
        image = icons[30001][0][1]
        check(size == len(image), "the entry's size is the image's")
        header_size, width, height, _, bit_count = struct.unpack_from("<IiiHH", image)
        check((header_size, width, height, bit_count) == (40, 128, 256, 24),
              "the image is a 128x128 24-bit bitmap with its mask")
        mask = image[40 + 128 * 128 * 3:]
        check(len(mask) == 128 * 16 and not any(mask), "the image is fully opaque")
        data = open(ico, "rb").read()
        _, _, _, _, _, _, ico_size, ico_offset = struct.unpack_from("<BBBBHHII", data, 6)
        check(image == data[ico_offset:ico_offset + ico_size],
              "the image is the program's icon file's image")
    if len(sys.argv) > 6:
        archive = sys.argv[6]
        check(os.path.basename(archive) == f"Quenfold-{version_text}-{processor}.zip",
              "the zip is named with the version and the processor", os.path.basename(archive))
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            check(names == ["Quenfold.exe"], "the zip holds the exe alone", str(names))
            if names == ["Quenfold.exe"]:
                check(z.read("Quenfold.exe") == open(exe, "rb").read(),
                      "the zip's exe is the exe built and tested")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
