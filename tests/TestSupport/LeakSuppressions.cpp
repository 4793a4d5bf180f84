// Leaks the leak checker is not to report in the test programs: ones inside
// outside libraries, which are not ours to mend.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  // The desktop libraries under the window toolkit keep caches (fonts, the
  // session bus) for the life of the process. The image library's PNG
  // reader leaves by a long jump from the PNG library's error handler, past
  // the text of the error it has just taken.
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n"
         "leak:libatk\nleak:libgio-2.0.so\n"
         "leak:OpenImageIO*ImageInput::geterror\n";
}
#endif
