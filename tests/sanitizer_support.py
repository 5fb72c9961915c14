"""The sanitizer pass seen from the tests: which build a module file is (the
checks that read the built files run on the release build only), and the
sanitizers' reports in the output of a process a test starts."""
import re
import struct

SANITIZER_SKIP = ("sanitizer build: its stack descriptors and debug sections keep the names of "
                  "variables and literals, so the built files are checked on the release build only")

# How ASan and UBSan begin a report on stderr. A report at a process's exit can
# race its exit status, so the text is what tells.
REPORT = re.compile(r": runtime error: |ERROR: AddressSanitizer|SUMMARY: \w+Sanitizer")


def is_sanitizer_build(path):
    """Whether a built ELF file is instrumented: it then imports the sanitizer
    runtimes' entries, which its dynamic symbol table keeps even when stripped."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:5] != b"\x7fELF\x02":  # only 64-bit ELF is built here
        return False
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != 11:  # SHT_DYNSYM
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size, entsize):
            name, _, _, section = struct.unpack_from("<IBBH", data, at)
            if section == 0 and data.startswith((b"__asan_", b"__ubsan_"), strings + name):
                return True
    return False


def assert_no_sanitizer_report(stderr):
    """A process the tests start reports to its own stderr, which the test holds."""
    assert not REPORT.search(stderr), stderr[-3000:]
