// The sanitizers' default options of every program in a sanitizer build (SHAPE_SANITIZE); the
// variables ASAN_OPTIONS and UBSAN_OPTIONS still override them. Leaks are not looked for (the
// image and visualisation libraries keep caches to the end); any other report ends the program
// with SIGABRT, which the tests see as a crash.

extern "C" const char* __asan_default_options()
{
  return "detect_leaks=0:abort_on_error=1";
}

extern "C" const char* __ubsan_default_options()
{
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1:suppressions=" SHAPE_UBSAN_SUPPRESSIONS;
}
