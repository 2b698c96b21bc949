#!/usr/bin/python3
"""Static check of Kestrelvane.exe: PE headers, imports and resources.

    check_product.py Kestrelvane.exe               the 32-bit product: everything
    check_product.py --resources Kestrelvane.exe   any build: imports and resources

Reads the file with pefile and stops at the first difference, saying what
was expected and what was found. Exit code 0 when everything matches.
"""
import os
import struct
import sys

import pefile

RT_ICON, RT_MENU, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 4, 6, 14, 16, 24
EN_US, DE_DE = 0x0409, 0x0407

# (type, id, language) of every resource, and nothing else.
RESOURCES = {
    (RT_ICON, 1, EN_US),
    (RT_MENU, 109, EN_US),
    (RT_STRING, 7, EN_US),        # block of strings 96..111
    (RT_GROUP_ICON, 107, EN_US),
    (RT_VERSION, 1, DE_DE),
    (RT_MANIFEST, 1, EN_US),
}

STRINGS = {103: "Kestrelvane", 109: "KESTRELVANE"}

MANIFEST = (
    b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\r\n'
    b'  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">\r\n'
    b'    <security>\r\n'
    b'      <requestedPrivileges>\r\n'
    b'        <requestedExecutionLevel level="asInvoker" uiAccess="false"></requestedExecutionLevel>\r\n'
    b'      </requestedPrivileges>\r\n'
    b'    </security>\r\n'
    b'  </trustInfo>\r\n'
    b'</assembly>'
)

VERSION_STRINGS = [
    ("CompanyName", "Ambertide"),
    ("FileDescription", "Displays a message box in configurable intervals"),
    ("FileVersion", "1.0.0.0"),
    ("InternalName", "Kestrelvane.exe"),
    ("LegalCopyright", "Copyright (C) 2026 Ambertide"),
    ("OriginalFilename", "Kestrelvane.exe"),
    ("ProductName", "Kestrelvane"),
    ("ProductVersion", "0.9.0.0"),
]

# Functions the program may import, each one present in Windows XP. A new
# import goes here only after checking that XP has it.
XP_IMPORTS = {
    "KERNEL32.dll": {
        "CreateThread", "ExitProcess", "GetCommandLineW", "GetModuleFileNameW",
        "GetModuleHandleW", "GetProcessHeap", "GetStartupInfoW", "GetStringTypeW",
        "HeapAlloc", "SleepEx",
    },
    "USER32.dll": {
        "BeginPaint", "CreateWindowExW", "DefWindowProcW", "DestroyWindow",
        "DispatchMessageW", "EndPaint", "GetMessageW", "LoadCursorW", "LoadIconW",
        "LoadStringW", "MessageBoxW", "PostQuitMessage", "RegisterClassExW",
        "SendMessageW", "ShowWindow", "TrackMouseEvent", "TranslateMessage", "UpdateWindow",
    },
}


class Mismatch(Exception):
    pass


def expect(what, found, expected):
    if found != expected:
        raise Mismatch(f"{what}: expected {expected!r}, found {found!r}")


def check_headers(pe):
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    expect("machine", hex(fh.Machine), hex(0x14C))
    expect("optional header magic (PE32)", hex(oh.Magic), hex(0x10B))
    expect("subsystem (Windows GUI)", oh.Subsystem, 2)
    expect("subsystem version", (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion), (5, 1))
    expect("OS version", (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion), (5, 1))
    expect("DLL characteristics (DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE)",
           hex(oh.DllCharacteristics), hex(0x0040 | 0x0100 | 0x8000))
    expect("large address aware", bool(fh.Characteristics & 0x0020), False)
    expect("relocations stripped", bool(fh.Characteristics & 0x0001), False)
    expect("stack reserve", oh.SizeOfStackReserve, 0x100000)
    expect("link time stamp", fh.TimeDateStamp, 0)
    relocations = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if relocations.Size == 0 or not getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None):
        raise Mismatch("base relocation directory: expected entries, found none")
    text = next((s for s in pe.sections if s.Name.rstrip(b"\0") == b".text"), None)
    if text is None or not text.contains_rva(oh.AddressOfEntryPoint):
        raise Mismatch(f"entry point {oh.AddressOfEntryPoint:#x} is not in .text")


def check_imports(pe):
    found = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        for symbol in entry.imports:
            if symbol.name is None:
                raise Mismatch(f"{dll}: import by ordinal {symbol.ordinal}")
            found.setdefault(dll.upper(), set()).add(symbol.name.decode())
    expect("imported DLLs", sorted(found), sorted(name.upper() for name in XP_IMPORTS))
    for dll, allowed in XP_IMPORTS.items():
        extra = found[dll.upper()] - allowed
        if extra:
            raise Mismatch(f"{dll}: imports not known to be in Windows XP: {sorted(extra)}")


def resources(pe):
    """{(type, id, language): bytes} of every resource."""
    result = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return result
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.name is not None:
            raise Mismatch(f"named resource type {rtype.name}")
        for rid in rtype.directory.entries:
            if rid.name is not None:
                raise Mismatch(f"named resource {rid.name} of type {rtype.id}")
            for lang in rid.directory.entries:
                data = lang.data.struct
                key = (rtype.id, rid.id, lang.id)
                if key in result:
                    raise Mismatch(f"resource {key} twice")
                result[key] = pe.get_data(data.OffsetToData, data.Size)
    return result


def check_strings(block):
    offset = 0
    for index in range(16):
        (length,) = struct.unpack_from("<H", block, offset)
        text = block[offset + 2: offset + 2 + 2 * length].decode("utf-16-le")
        offset += 2 + 2 * length
        expect(f"string {6 * 16 + index}", text, STRINGS.get(6 * 16 + index, ""))
    expect("string table block size", len(block), offset)


def read_sz(data, offset):
    end = offset
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def check_menu(data):
    expect("menu header (version, offset)", struct.unpack_from("<HH", data, 0), (0, 0))
    MF_POPUP, MF_END = 0x10, 0x80
    (flags,) = struct.unpack_from("<H", data, 4)
    expect("menu bar item flags (popup, last)", hex(flags), hex(MF_POPUP | MF_END))
    text, offset = read_sz(data, 6)
    expect("menu bar item", text, "&File")
    flags, command = struct.unpack_from("<HH", data, offset)
    expect("File item flags (last)", hex(flags), hex(MF_END))
    expect("File item command", command, 105)
    text, offset = read_sz(data, offset + 4)
    expect("File item", text, "E&xit")
    expect("menu template size", len(data), offset)


def check_icons(group, image):
    expect("icon group header (reserved, type, count)", struct.unpack_from("<HHH", group, 0), (0, 1, 1))
    width, height, colours, reserved, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
    expect("icon entry size", (width, height), (32, 32))
    expect("icon entry colours, planes, bits", (colours, reserved, planes, bits), (0, 0, 1, 32))
    expect("icon entry bytes", size, 4264)
    expect("icon entry image id", icon_id, 1)
    expect("icon group size", len(group), 6 + 14)
    expect("icon image size", len(image), 4264)
    header = struct.unpack_from("<IiiHHI", image, 0)
    expect("icon bitmap header (size, width, 2 x height, planes, bits, compression)",
           header, (40, 32, 64, 1, 32, 0))


def parse_version_node(data, offset):
    """(key, value bytes, value type, children, end) of one version block node."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key, cursor = read_sz(data, offset + 6)
    cursor = (cursor + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[cursor:cursor + value_bytes]
    cursor = (cursor + value_bytes + 3) & ~3
    children = []
    while cursor < end:
        child = parse_version_node(data, cursor)
        children.append(child)
        cursor = (child[4] + 3) & ~3
    return key, value, value_type, children, end


def check_version(data):
    key, fixed, _, children, end = parse_version_node(data, 0)
    expect("version block key", key, "VS_VERSION_INFO")
    expect("version block length", end, len(data))
    fields = struct.unpack("<13I", fixed)
    expect("fixed file info signature, structure version", fields[:2], (0xFEEF04BD, 0x00010000))
    expect("file version", (fields[2] >> 16, fields[2] & 0xFFFF, fields[3] >> 16, fields[3] & 0xFFFF), (1, 0, 0, 0))
    expect("product version", (fields[4] >> 16, fields[4] & 0xFFFF, fields[5] >> 16, fields[5] & 0xFFFF), (0, 9, 0, 0))
    expect("file flags mask, file flags", (hex(fields[6]), fields[7]), (hex(0x3F), 0))
    expect("file OS (VOS_NT_WINDOWS32)", hex(fields[8]), hex(0x40004))
    expect("file type (VFT_APP), subtype", (fields[9], fields[10]), (1, 0))
    expect("file date", fields[11:], (0, 0))
    expect("version block children", [c[0] for c in children], ["StringFileInfo", "VarFileInfo"])

    tables = children[0][3]
    expect("string tables", [t[0] for t in tables], ["000904b0"])
    entries = []
    for name, value, value_type, _, _ in tables[0][3]:
        expect(f"type of version string {name}", value_type, 1)
        entries.append((name, value.decode("utf-16-le").rstrip("\0")))
    expect("version strings in order", entries, VERSION_STRINGS)

    variables = children[1][3]
    expect("VarFileInfo entries", [v[0] for v in variables], ["Translation"])
    expect("translation (language, code page)", struct.unpack("<HH", variables[0][1]), (0x0009, 1200))


def check_resources(pe):
    found = resources(pe)
    expect("resources (type, id, language)", sorted(found), sorted(RESOURCES))
    check_strings(found[(RT_STRING, 7, EN_US)])
    check_menu(found[(RT_MENU, 109, EN_US)])
    check_icons(found[(RT_GROUP_ICON, 107, EN_US)], found[(RT_ICON, 1, EN_US)])
    check_version(found[(RT_VERSION, 1, DE_DE)])
    expect("manifest bytes", found[(RT_MANIFEST, 1, EN_US)], MANIFEST)


USAGE = "usage: check_product.py [--resources] Kestrelvane.exe"


def main(argv):
    if argv[1:2] in (["-h"], ["--help"]):
        print(USAGE)
        print(__doc__)
        return 0
    resources_only = "--resources" in argv
    paths = [a for a in argv[1:] if a != "--resources"]
    why = (f"it takes one file; these are {len(paths)}" if len(paths) != 1 else
           f"unknown option {paths[0]}" if paths[0].startswith("-") else
           f"no file at {paths[0]}" if not os.path.isfile(paths[0]) else None)
    if why:
        print(f"check_product.py: {why}\n{USAGE}", file=sys.stderr)
        return 2
    pe = pefile.PE(paths[0])
    try:
        if not resources_only:
            check_headers(pe)
        check_imports(pe)
        check_resources(pe)
    except Mismatch as mismatch:
        print(f"{paths[0]}: {mismatch}", file=sys.stderr)
        return 1
    print(f"{paths[0]}: headers{'' if not resources_only else ' (not checked)'}, imports and resources as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
