// Leaks the leak checker is not to report in the test programs: ones inside
// outside libraries, which are not ours to mend.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  // The image library's PNG reader leaves by a long jump from the PNG
  // library's error handler, past the text of the error it has just taken.
  return "leak:OpenImageIO*ImageInput::geterror\n";
}
#endif
