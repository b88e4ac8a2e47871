#!/usr/bin/env python3
"""Checks the image of Tolvane.dll with a PE reader that is not ours (pefile).

Usage: check_pe.py PATH/Tolvane.dll

Machine and format, the export table (module name, names, ordinals, twin
addresses), the imported DLLs and the version resource.  Prints every
failed check and exits 1 if there was one.
"""
import sys

import pefile

STDCALL = [
    ("Connect", 0),
    ("Disconnect", 0),
    ("GetPhoneCapabilities", 4),
    ("GetPhoneInterfaceDescription", 4),
    ("GetPhoneSettings", 4),
    ("Ring", 4),
    ("SavePhoneSettings", 4),
    ("SetCallState", 8),
    ("SetCallbacks", 16),
    ("SetGetNumberDescriptionCallback", 4),
    ("SetRegistrationState", 4),
    ("ShowSettings", 4),
]

# Ordinal order: the names sorted by byte value.
EXPECTED_EXPORTS = []
for plain, size in STDCALL:
    EXPECTED_EXPORTS += [plain, "%s@%d" % (plain, size)]
EXPECTED_EXPORTS.append("SomeFunction")
EXPECTED_EXPORTS = [(ordinal, name) for ordinal, name in enumerate(EXPECTED_EXPORTS, 1)]

# DLLs present on every 32-bit Windows (and WOW64): nothing from the
# compiler's runtime may be needed beside the plug-in.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "ole32.dll", "oleaut32.dll", "msvcrt.dll",
               "advapi32.dll", "shell32.dll", "gdi32.dll", "ntdll.dll"}
NEEDED_IMPORTS = {
    "kernel32.dll": {"CreateThread", "OutputDebugStringA", "GetModuleHandleExW",
                     "FreeLibraryAndExitThread", "MultiByteToWideChar"},
    "user32.dll": {"MessageBoxA"},
    "ole32.dll": {"CoCreateInstance", "CoInitializeEx", "CoUninitialize"},
}

STANDARD_STRINGS = ["Comments", "CompanyName", "FileDescription", "FileVersion", "InternalName",
                    "LegalCopyright", "LegalTrademarks", "OriginalFilename", "PrivateBuild",
                    "ProductName", "ProductVersion", "SpecialBuild"]
EXPECTED_STRINGS = {
    "FileVersion": "1.0",
    "ProductVersion": "1.0",
    "FileDescription": "TQ-58 USB phone plugin",
    "CompanyName": "Tolvane project",
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def text(value):
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


def check_headers(pe):
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
          "machine is 0x%04X, not i386" % pe.FILE_HEADER.Machine)
    check(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE,
          "optional header magic 0x%X is not PE32" % pe.OPTIONAL_HEADER.Magic)
    check(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"],
          "the image is not marked as a DLL")


def check_exports(pe):
    if not check(hasattr(pe, "DIRECTORY_ENTRY_EXPORT"), "no export directory"):
        return
    exports = pe.DIRECTORY_ENTRY_EXPORT
    check(text(exports.name) == "Tolvane.dll", "export module name is %r" % text(exports.name))
    check(exports.struct.Base == 1, "ordinal base is %d" % exports.struct.Base)
    check(exports.struct.NumberOfNames == 25, "%d names, not 25" % exports.struct.NumberOfNames)
    check(exports.struct.NumberOfFunctions == 25,
          "%d functions, not 25" % exports.struct.NumberOfFunctions)

    named = [(symbol.ordinal, text(symbol.name)) for symbol in exports.symbols if symbol.name]
    unnamed = [symbol.ordinal for symbol in exports.symbols if not symbol.name]
    check(not unnamed, "exports without a name at ordinals %s" % unnamed)
    check(sorted(named) == EXPECTED_EXPORTS,
          "exports by ordinal are %s" % sorted(named))
    names = [name for _, name in named]
    check(names == sorted(names, key=lambda n: n.encode()),
          "name table not in byte order: %s" % names)

    address = {text(s.name): s.address for s in exports.symbols if s.name}
    forwarded = [text(s.name) for s in exports.symbols if s.forwarder]
    check(not forwarded, "forwarded exports: %s" % forwarded)
    code = [s for s in pe.sections if s.Characteristics & 0x20000000]  # IMAGE_SCN_MEM_EXECUTE
    for plain, size in STDCALL:
        decorated = "%s@%d" % (plain, size)
        if plain in address and decorated in address:
            check(address[plain] == address[decorated],
                  "%s at 0x%X but %s at 0x%X" % (plain, address[plain], decorated,
                                                address[decorated]))
    for name, rva in address.items():
        check(any(s.contains_rva(rva) for s in code), "%s (0x%X) is not in code" % (name, rva))
    distinct = {rva for rva in address.values()}
    check(len(distinct) == 13, "%d distinct functions, not 13" % len(distinct))
    check(not any(n.startswith("SomeFunction@") for n in names), "SomeFunction is decorated")


def check_imports(pe):
    if not check(hasattr(pe, "DIRECTORY_ENTRY_IMPORT"), "no import directory"):
        return
    imported = {}
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        dll = text(entry.dll).lower()
        imported[dll] = {text(i.name) for i in entry.imports if i.name}
    foreign = sorted(set(imported) - SYSTEM_DLLS)
    check(not foreign, "imports non-system DLLs: %s" % foreign)
    for dll, functions in NEEDED_IMPORTS.items():
        missing = sorted(functions - imported.get(dll, set()))
        check(not missing, "%s: %s not imported" % (dll, missing))
    delayed = getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    check(not delayed, "delay-load imports: %s" % [text(d.dll) for d in delayed])
    print("imports: %s" % ", ".join(sorted(imported)))


def check_version(pe):
    if not check(hasattr(pe, "VS_FIXEDFILEINFO") and pe.VS_FIXEDFILEINFO,
                 "no version resource"):
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x00010000, 0),
          "file version %08X.%08X" % (fixed.FileVersionMS, fixed.FileVersionLS))
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00010000, 0),
          "product version %08X.%08X" % (fixed.ProductVersionMS, fixed.ProductVersionLS))
    check(fixed.FileType == 1, "file type %d, not 1 (application)" % fixed.FileType)

    tables = []
    translations = []
    for info in pe.FileInfo[0] if pe.FileInfo and isinstance(pe.FileInfo[0], list) else pe.FileInfo:
        key = text(info.Key)
        if key == "StringFileInfo":
            tables += info.StringTable
        elif key == "VarFileInfo":
            for var in info.Var:
                translations += [text(v) for k, v in var.entry.items()
                                 if text(k) == "Translation"]
    if check(len(tables) == 1, "%d string tables, not 1" % len(tables)):
        table = tables[0]
        check(text(table.LangID).upper() == "080904E4",
              "string table %r, not 080904E4" % text(table.LangID))
        strings = {text(k): text(v) for k, v in table.entries.items()}
        for name, value in EXPECTED_STRINGS.items():
            check(strings.get(name) == value,
                  "%s is %r, not %r" % (name, strings.get(name), value))
        for name in STANDARD_STRINGS:
            if name not in EXPECTED_STRINGS and name in strings:
                check(strings[name] == "", "%s is %r, not empty" % (name, strings[name]))
        extra = sorted(set(strings) - set(STANDARD_STRINGS))
        check(not extra, "entries beyond the standard ones: %s" % extra)
        print("strings: %s" % strings)
    check(translations == ["0x0809 0x04e4"], "Translation is %s" % translations)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    pe = pefile.PE(sys.argv[1])
    check_headers(pe)
    check_exports(pe)
    check_imports(pe)
    check_version(pe)
    for failure in failures:
        print("FAIL: " + failure)
    print("%s: %s" % (sys.argv[1], "%d checks failed" % len(failures) if failures else "all checks passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
