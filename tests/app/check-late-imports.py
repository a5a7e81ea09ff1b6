#!/usr/bin/env python3
"""check-late-imports.py EXE DLL...: EXE loads exactly these DLLs late (delay-load), and every
function slot of each is bound to its own first-call code, which loads the DLL and fills the slot.

A slot left 0 or pointing elsewhere sends the first call to a wrong address: the program crashes
on its first use of that library, long after start. The image carries no delay-import directory
entry, so the descriptors are found by their shape."""
import re
import struct
import sys


class Image:
    def __init__(self, path):
        self.data = open(path, "rb").read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        nsec, optsz = struct.unpack_from("<H", self.data, pe + 6)[0], struct.unpack_from("<H", self.data, pe + 20)[0]
        opt = pe + 24
        self.x64 = struct.unpack_from("<H", self.data, opt)[0] == 0x20B
        self.ptr = 8 if self.x64 else 4
        self.base = struct.unpack_from("<Q", self.data, opt + 24)[0] if self.x64 else struct.unpack_from("<I", self.data, opt + 28)[0]
        self.sections = []
        for i in range(nsec):
            o = opt + optsz + i * 40
            vsize, va, rsize, raw = struct.unpack_from("<IIII", self.data, o + 8)
            flags = struct.unpack_from("<I", self.data, o + 36)[0]
            self.sections.append((va, min(vsize, rsize), raw, flags))
        dirs = opt + (112 if self.x64 else 96)
        reloc_rva, reloc_size = struct.unpack_from("<II", self.data, dirs + 5 * 8)
        self.relocated = set()
        p = reloc_rva
        while p < reloc_rva + reloc_size:
            page, size = struct.unpack_from("<II", self.data, self.off(p))
            if size < 8:
                break
            for k in range((size - 8) // 2):
                e = struct.unpack_from("<H", self.data, self.off(p + 8 + 2 * k))[0]
                if e >> 12:
                    self.relocated.add(page + (e & 0xFFF))
            p += size

    def off(self, rva):
        for va, size, raw, _ in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva %#x outside the file" % rva)

    def code(self, rva):
        return any(va <= rva < va + size and flags & 0x20000000 for va, size, _, flags in self.sections)

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.off(rva))[0]

    def i32(self, rva):
        return struct.unpack_from("<i", self.data, self.off(rva))[0]

    def pointer(self, rva):
        return struct.unpack_from("<Q" if self.x64 else "<I", self.data, self.off(rva))[0]

    def bytes(self, rva, n):
        o = self.off(rva)
        return self.data[o:o + n]

    def cstr(self, rva):
        o = self.off(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("ascii")


def descriptors(img):
    """(rva, dll, iat, int) of every delay-import descriptor: attributes 1 (RVAs), a DLL name,
    no bound or unload table, no time stamp."""
    found = []
    for va, size, _, _ in img.sections:
        for r in range(va, va + size - 32, 4):
            attrs, name, hmod, iat, names, bound, unload, stamp = struct.unpack_from("<8I", img.data, img.off(r))
            if attrs != 1 or bound or unload or stamp or not (name and hmod and iat and names):
                continue
            try:
                dll = img.cstr(name)
                img.pointer(iat), img.pointer(names), img.u32(hmod)
            except (ValueError, UnicodeDecodeError):
                continue
            if re.fullmatch(r"[A-Za-z0-9_]+\.dll", dll, re.I):
                found.append((r, dll, iat, names))
    return found


def stub_slot(img, stub):
    """The slot the first-call code at rva stub fills, and the code it continues to."""
    if img.x64:  # lea rax,[rip+slot]; jmp rel32
        if img.bytes(stub, 3) != b"\x48\x8d\x05" or img.bytes(stub + 7, 1) != b"\xe9":
            return None, None
        return stub + 7 + img.i32(stub + 3), stub + 12 + img.i32(stub + 8)
    if img.bytes(stub, 1) != b"\xb8" or img.bytes(stub + 5, 1) != b"\xe9":  # mov eax,slot; jmp rel32
        return None, None
    return img.u32(stub + 1) - img.base, stub + 10 + img.i32(stub + 6)


def passes(img, merge, desc):
    """True when the shared code at merge hands descriptor desc to the loader helper."""
    code = img.bytes(merge, 64)
    for i in range(len(code) - 7):
        if img.x64 and code[i:i + 3] == b"\x48\x8d\x0d" and merge + i + 7 + struct.unpack_from("<i", code, i + 3)[0] == desc:
            return True
        if not img.x64 and code[i] == 0x68 and struct.unpack_from("<I", code, i + 1)[0] == img.base + desc:
            return True
    return False


def main():
    exe, expected = sys.argv[1], sorted(d.lower() for d in sys.argv[2:])
    img = Image(exe)
    faults = []
    found = descriptors(img)
    actual = sorted(dll.lower().removesuffix(".dll") for _, dll, _, _ in found)
    if actual != expected:
        faults.append("loads late: %s\nexpected: %s" % (" ".join(actual), " ".join(expected)))
    for desc, dll, iat, names in found:
        i = 0
        while img.pointer(names + i * img.ptr):
            fn = img.cstr(img.pointer(names + i * img.ptr) + 2)
            slot = iat + i * img.ptr
            target = img.pointer(slot) - img.base if img.pointer(slot) else None
            if target is None or not img.code(target):
                faults.append("%s!%s: its slot holds %#x, not first-call code" % (dll, fn, img.pointer(slot)))
            elif slot not in img.relocated:
                faults.append("%s!%s: its slot is not relocated with the image" % (dll, fn))
            else:
                filled, merge = stub_slot(img, target)
                if filled != slot:
                    faults.append("%s!%s: the code its slot points to fills another slot" % (dll, fn))
                elif not passes(img, merge, desc):
                    faults.append("%s!%s: its first call does not load %s" % (dll, fn, dll))
            i += 1
        if i == 0:
            faults.append("%s: no function" % dll)
    for f in faults:
        print("check-late-imports: %s: %s" % (exe, f))
    if not faults:
        print("check-late-imports: %s: %s, every slot bound to its first-call code" % (exe, " ".join(actual)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
