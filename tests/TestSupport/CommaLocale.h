#pragma once

// A numeric locale with a decimal comma, for tests that prove number
// formatting and reading ignore the thread's locale.

#include <locale.h>
#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

// The locale compiled by the build into DRAVO_TEST_LOCALE_DIR; null when it
// cannot be loaded. Free with freelocale.
inline locale_t LoadCommaLocale() {
  setenv("LOCPATH", DRAVO_TEST_LOCALE_DIR, 1);
  locale_t base = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (base == nullptr) return nullptr;
  locale_t comma;
  {
#if defined(__SANITIZE_ADDRESS__)
    // The C library keeps a little of the search-path text for good when a
    // locale comes from LOCPATH; that is not ours to report.
    __lsan_disable();
#endif
    comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", base);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  unsetenv("LOCPATH");
  if (comma == nullptr) freelocale(base);
  return comma;
}

}  // namespace testsupport
