// Two C library symbols for the C++ runtime linked into each library of the package.
//
// That runtime (libstdc++.a) was compiled against the toolchain's glibc, and two of the parts
// every library uses ask it for symbols that older hosts do not have: __libc_single_threaded
// (glibc 2.32, read by the static-initialisation guards and the reference counts of the
// runtime's strings) and __isoc23_strtoul (glibc 2.38, used by the exception allocator to read
// its settings from the environment). Defined here, hidden, they bind inside each library,
// which then needs nothing newer than glibc 2.17 from the host. No header is included: the
// C library's own declarations of these names would clash with the definitions.

extern "C" {

// Whether the process has a single thread, a hint that lets the runtime skip atomic
// instructions. Always false here: the atomic path is right in every process.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

// The host's strtoul, which every glibc has.
unsigned long host_strtoul(const char *text, char **end, int base) __asm__("strtoul");

// C23's strtoul also reads a "0b" prefix; for every other text the two agree.
__attribute__((visibility("hidden"))) unsigned long __isoc23_strtoul(const char *text, char **end, int base) {
    return host_strtoul(text, end, base);
}
}
