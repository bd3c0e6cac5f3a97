#!/usr/bin/env python3
"""check-hardening.py: reads the hardening of built programs back from the files.

    check-hardening.py [--objdump-pe TOOL] FILE...

Each FILE is an ELF program or shared object (Linux) or a PE program or DLL (Windows),
told apart by its first bytes. What cmake/hardening.cmake asks for, as it shows in the
file:

ELF, read with readelf and objdump:
  pie              an executable is position-independent (ET_DYN with DF_1_PIE)
  relro            a PT_GNU_RELRO segment
  bind-now         DF_BIND_NOW or DF_1_NOW: every symbol bound at load
  nx-stack         PT_GNU_STACK, without execute permission
  no-rpath         neither DT_RPATH nor DT_RUNPATH
  stack-protector  __stack_chk_fail imported
  stack-clash      no stack frame of more than 4 KiB allocated in one step (GCC's
                   protection touches larger frames page by page)
  cf-protection    main, the .init_array/.fini_array functions and the exported
                   functions, all called through pointers, begin with ENDBR64
  fortify          a checked function (__*_chk) imported: _FORTIFY_SOURCE left a
                   check where a size is known only at run time (it shows only
                   there: calls proven in bounds at compile time keep none)
  and Debian's hardening-check (devscripts) passes, without its line that no program
  can pass on Debian 12: control-flow integrity, the IBT/SHSTK marker, which the
  linker sets only when every input has it, and glibc's start files Scrt1.o, crti.o
  and crtn.o have neither it nor ENDBR64 (/usr/bin/ls fails the line alike).

PE, read with objdump (--objdump-pe, default x86_64-w64-mingw32-objdump):
  aslr             DYNAMIC_BASE and HIGH_ENTROPY_VA, with a base relocation table
  nx               NX_COMPAT
  no-wx-section    no section both writable and executable
  stack-protector  the fail-fast exit of the program's own __stack_chk_fail
                   (src/os/stack_guard_win.cc: ecx = 2 by mov, or push and pop, then
                   int $0x29), which the
                   link takes from its library only when protected code refers to it

Prints one line per file, "hardened: FILE: <properties>" or "FAIL: FILE: <what is
missing and why>"; exit code 0 when every file has every property, 1 otherwise, 2 on
wrong usage or an unreadable file.
"""
import argparse
import re
import shutil
import struct
import subprocess
import sys

PAGE = 0x1000
ENDBR64 = bytes.fromhex("f30f1efa")


def run(argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


class Elf:
    def __init__(self, path):
        self.path = path
        self.headers = run(["readelf", "-W", "-h", "-l", "-d", "--dyn-syms", path])
        self.loads = [
            (int(m[1], 16), int(m[2], 16), int(m[3], 16))  # offset, vaddr, filesz
            for m in re.finditer(r"^\s+LOAD\s+(0x\w+)\s+(0x\w+)\s+\S+\s+(0x\w+)", self.headers,
                                 re.M)
        ]
        with open(path, "rb") as f:
            self.data = f.read()

    def bytes_at(self, vaddr, size):
        for offset, start, filesz in self.loads:
            if start <= vaddr and vaddr + size <= start + filesz:
                return self.data[offset + vaddr - start:offset + vaddr - start + size]
        return b""

    def pointers(self, section):
        # readelf warns on stderr about a section that does not exist, and dumps nothing.
        dump = run(["readelf", "-x", section, self.path])
        words = "".join(re.findall(r"^\s+0x\w+ ((?:[0-9a-f]{8} ?){1,4})", dump, re.M)).split()
        raw = bytes.fromhex("".join(words))
        return [v for (v,) in struct.iter_unpack("<Q", raw[:len(raw) // 8 * 8])]

    def main_address(self):
        # glibc's _start hands main to __libc_start_main in %rdi.
        entry = int(re.search(r"Entry point address:\s+(0x\w+)", self.headers)[1], 16)
        code = run(["objdump", "-d", "--no-show-raw-insn", "--start-address=%#x" % entry,
                    "--stop-address=%#x" % (entry + 64), self.path])
        found = re.search(r"lea\s+\S+\(%rip\),%rdi\s+# (\w+)", code)
        return int(found[1], 16) if found else None


def check_elf(path):
    elf = Elf(path)
    h = elf.headers
    missing = []
    executable = bool(re.search(r"\(FLAGS_1\)\s+Flags:.*\bPIE\b", h))
    if re.search(r"Type:\s+EXEC", h):
        missing.append("pie (a fixed-address executable)")
    if not re.search(r"^\s+GNU_RELRO\s", h, re.M):
        missing.append("relro (no PT_GNU_RELRO)")
    if not re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+Flags:.*\bNOW\b", h):
        missing.append("bind-now (symbols bound lazily)")
    stack = re.search(r"^\s+GNU_STACK\s+.*\s([RWE ]{3})\s+0x\w+$", h, re.M)
    if not stack or "E" in stack[1]:
        missing.append("nx-stack (%s)" % ("no PT_GNU_STACK" if not stack else "executable stack"))
    if re.search(r"\((RPATH|RUNPATH)\)", h):
        missing.append("no-rpath (%s)" % re.search(r"\((RPATH|RUNPATH)\).*", h)[0])
    if not re.search(r"\s__stack_chk_fail\b", h):
        missing.append("stack-protector (no __stack_chk_fail)")

    code = run(["objdump", "-d", "--no-show-raw-insn", path])
    # objdump shows a negative immediate (which makes the stack smaller) as 2**64 - n.
    large = [int(v, 16) for v in re.findall(r"\ssub\s+\$0x(\w+),%rsp$", code, re.M)
             if PAGE < int(v, 16) < 1 << 63]
    if large:
        missing.append("stack-clash (%d frame(s) of more than 4 KiB allocated in one step, "
                       "the largest %d bytes)" % (len(large), max(large)))

    entries = {}
    if executable:
        entries["main"] = elf.main_address()
    for section in (".init_array", ".fini_array"):
        for i, address in enumerate(elf.pointers(section)):
            entries["%s[%d]" % (section, i)] = address
    for m in re.finditer(r"^\s+\d+: (\w+)\s+\d+ FUNC\s+GLOBAL\s+\w+\s+\d+ (\S+)", h, re.M):
        entries[m[2]] = int(m[1], 16)
    unmarked = [name for name, address in entries.items()
                if address is None or elf.bytes_at(address, 4) != ENDBR64]
    if unmarked or not entries:
        missing.append("cf-protection (no ENDBR64 at %s)" % (", ".join(unmarked) or "any entry"))

    checked = sorted(set(re.findall(r"\s(__\w+_chk)\b", h)))
    if not checked:
        missing.append("fortify (no checked function such as __memcpy_chk imported)")

    if not shutil.which("hardening-check"):
        missing.append("hardening-check (not installed: Debian's devscripts)")
    else:
        verdict = subprocess.run(["hardening-check", "--nocfprotection", path],
                                 capture_output=True, text=True)
        if verdict.returncode != 0:
            missing.append("hardening-check: " + " / ".join(
                line.strip() for line in verdict.stdout.splitlines()[1:]
                if "no," in line and "(ignored)" not in line))
    return missing, ["pie" if executable else "shared object", "relro", "bind-now",
                     "nx-stack", "no-rpath", "stack-protector", "stack-clash",
                     "cf-protection", "fortify (%s)" % ", ".join(checked)]


def check_pe(path, objdump):
    private = run([objdump, "-p", path])
    sections = run([objdump, "-h", path])
    missing = []
    flags = set(re.findall(r"^\t{5}(\w+)$", private, re.M))
    relocations = re.search(r"^Entry 5 \w+ (\w+) Base Relocation Directory", private, re.M)
    for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
        if flag not in flags:
            missing.append("%s (not in DllCharacteristics)" % flag)
    if not relocations or int(relocations[1], 16) == 0:
        missing.append("aslr (no base relocation table: the loader cannot move the image)")
    for name, flag_line in re.findall(r"^\s+\d+ (\S+)\s.*\n\s+(.*)$", sections, re.M):
        section_flags = {f.strip() for f in flag_line.split(",")}
        if "CODE" in section_flags and "READONLY" not in section_flags:
            missing.append("no-wx-section (%s is writable and executable)" % name)
    code = run([objdump, "-d", "--no-show-raw-insn", path])
    # ecx = 2 (FAST_FAIL_STACK_COOKIE_CHECK_FAILURE), as -Os (mov) or -Oz (push, pop)
    # writes it, then the fail-fast interrupt.
    if not re.search(r"(mov\s+\$0x2,%ecx|push\s+\$0x2\n\s*\w+:\s+pop\s+%rcx)\n\s*\w+:\s+int\s+\$0x29",
                     code):
        missing.append("stack-protector (no __stack_chk_fail of stack_guard_win.cc)")
    return missing, ["aslr", "nx", "no-wx-section", "stack-protector"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--objdump-pe", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("files", nargs="+", metavar="FILE")
    args = parser.parse_args()
    failed = False
    for path in args.files:
        try:
            with open(path, "rb") as f:
                magic = f.read(4)
            if magic == b"\x7fELF":
                missing, properties = check_elf(path)
            elif magic[:2] == b"MZ":
                missing, properties = check_pe(path, args.objdump_pe)
            else:
                print("check-hardening: %s is neither ELF nor PE" % path, file=sys.stderr)
                return 2
        except (OSError, subprocess.CalledProcessError) as error:
            print("check-hardening: cannot read %s: %s" % (path, error), file=sys.stderr)
            return 2
        if missing:
            failed = True
            print("FAIL: %s: %s" % (path, "; ".join(missing)))
        else:
            print("hardened: %s: %s" % (path, ", ".join(properties)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
