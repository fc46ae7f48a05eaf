// The plotting library's font and window-system libraries keep their caches for the life of the
// process; under LeakSanitizer those are not leaks of ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libcairo\nleak:libpango\nleak:libgiza\nleak:libX11\nleak:libxcb\n";
}
