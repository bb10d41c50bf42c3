"""The Windows deliverables' PE facts, read with python3-pefile: machine and kind, the
module's export directory, the version resource of both files, and their imports.

    check_pe.py <Tavlo.vst3 bundle> <Tavlo.exe>

Prints one line per check; exits 1 if any fails, 77 (skipped) without pefile."""

import sys
from pathlib import Path

try:
    import pefile
except ImportError:
    print("SKIP: python3-pefile is not installed")
    sys.exit(77)

AMD64 = 0x8664
GUI_SUBSYSTEM = 2
MODULE_EXPORTS = {"GetPluginFactory", "InitDll", "ExitDll"}
STRING_TABLE = "040904E4"  # US English, code page 1252
VERSION_STRINGS = {
    "CompanyName": "Ostrevan",
    "FileDescription": "Tavlo",
    "FileVersion": "1.0.0",
    "ProductName": "Tavlo",
    "ProductVersion": "1.0.0",
}
FILE_VERSION = (1, 0, 0, 0)
# DLLs that come with Windows. Anything else (the toolchain's libstdc++, libgcc or
# winpthread, or a zlib, libpng or libjpeg DLL) would have to ship beside the files.
SYSTEM_DLLS = {
    "advapi32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll", "dwrite.dll", "dwmapi.dll",
    "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "winhttp.dll",
    "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll",
}

failures = 0


def check(ok, what):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    failures += 0 if ok else 1


def text(value):
    return value.decode("ascii", "replace") if isinstance(value, bytes) else str(value)


def version_tables(pe):
    """[(table key, {name: value})] of every string table, and the translations."""
    tables, translations = [], []
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings = {text(k): text(v) for k, v in table.entries.items()}
                tables.append((text(table.LangID).upper(), strings))
            for var in getattr(entry, "Var", []):
                translations.extend(var.entry.values())
    return tables, [text(t) for t in translations]


def check_version_resource(pe, name):
    tables, translations = version_tables(pe)
    check(len(tables) == 1, f"{name}: one string table (found {len(tables)})")
    for key, strings in tables:
        check(key == STRING_TABLE, f"{name}: string table {key}, expected {STRING_TABLE}")
        check(strings == VERSION_STRINGS, f"{name}: the five version strings, found {strings}")
    check(translations == ["0x0409 0x04e4"], f"{name}: translation {translations}, expected US English, code page 1252")
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    version = None
    if fixed is not None:
        ms, ls = fixed.FileVersionMS, fixed.FileVersionLS
        version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    check(version == FILE_VERSION, f"{name}: numeric file version {version}, expected {FILE_VERSION}")


def check_imports(pe, name):
    dlls = sorted({text(entry.dll).lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])})
    foreign = [dll for dll in dlls if dll not in SYSTEM_DLLS]
    check(bool(dlls) and not foreign,
          f"{name}: imports only system DLLs ({', '.join(dlls)})" + (f"; not system DLLs: {foreign}" if foreign else ""))


def check_module(path):
    name = path.name
    pe = pefile.PE(str(path))
    check(pe.FILE_HEADER.Machine == AMD64, f"{name}: x64 (machine {pe.FILE_HEADER.Machine:#x})")
    check(pe.is_dll(), f"{name}: a DLL")
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check(exports is not None, f"{name}: has an export directory")
    if exports is not None:
        directory_name = text(pe.get_string_at_rva(exports.struct.Name))
        check(directory_name == "Tavlo.vst3", f"{name}: export directory named \"{directory_name}\"")
        names = [text(symbol.name) if symbol.name else f"ordinal {symbol.ordinal}" for symbol in exports.symbols]
        check(sorted(names) == sorted(MODULE_EXPORTS), f"{name}: exports exactly {sorted(MODULE_EXPORTS)} by name, found {names}")
    check_version_resource(pe, name)
    check_imports(pe, name)


def check_program(path):
    name = path.name
    pe = pefile.PE(str(path))
    check(pe.FILE_HEADER.Machine == AMD64, f"{name}: x64 (machine {pe.FILE_HEADER.Machine:#x})")
    check(pe.is_exe() and not pe.is_dll(), f"{name}: a program, not a DLL")
    check(pe.OPTIONAL_HEADER.Subsystem == GUI_SUBSYSTEM, f"{name}: Windows GUI subsystem ({pe.OPTIONAL_HEADER.Subsystem})")
    check(getattr(pe, "DIRECTORY_ENTRY_EXPORT", None) is None, f"{name}: exports nothing")
    check_version_resource(pe, name)
    check_imports(pe, name)


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    bundle, program = Path(argv[1]), Path(argv[2])
    module = bundle / "Contents" / "x86_64-win" / bundle.name
    for path in (module, program):
        if not path.is_file():
            print(f"FAIL: no {path} (tools/build-windows.sh builds it)")
            return 1
    check_module(module)
    check_program(program)
    print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
