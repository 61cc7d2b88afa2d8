// Linked into every test program of the sanitized build: every report of
// AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer ends the
// program with a failure and a stack, whether ctest or a developer runs it.
// The environment's ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS still apply
// over these.

extern "C" {

// Qt and the other system libraries are built without frame pointers: the
// slow unwinder gives every allocation its whole stack, which the leak
// suppressions need to tell a library's own allocation from one of ours.
const char* __asan_default_options()
{
    return "halt_on_error=1:abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:print_summary=1";
}

// Leaks that third-party libraries keep on purpose (global state made once per
// process); each entry says why.
const char* __lsan_default_options()
{
    return "suppressions=" PEXARON_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

const char* __ubsan_default_options()
{
    return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

}
