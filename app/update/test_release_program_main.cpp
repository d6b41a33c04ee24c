// The version of the updater tests' release program (see app/base/app_info.cpp): the build's
// dravo-app with this one function added, so its module reports this version.
extern "C" __attribute__((visibility("default"))) const char* dravo_program_version() {
  return DRAVO_TEST_RELEASE_VERSION;
}
