// The application role's entry: dravo-app loads the module `kApplicationModule` from its
// own folder and calls its one exported function, which runs the application with the
// process arguments and returns only to exit the process with that code.
#pragma once

#include <array>

namespace dravo::app {

inline constexpr const char* kApplicationModule = "dravo-application.so";
// The web view's library, opened before the module: see run_application in main.cpp.
inline constexpr const char* kToolkitLibrary = "libwebkit2gtk-4.1.so.0";
// The module's other needs with many libraries and links of their own that the toolkit
// does not bring (the sound server's client, HTTP, the tray), opened after it in the
// same way, each in a group of its own.
inline constexpr std::array<const char*, 3> kEarlyLibraries = {"libpulse.so.0", "libcurl.so.4",
                                                               "libayatana-appindicator3.so.1"};
inline constexpr const char* kApplicationEntry = "dravo_application_main";
using ApplicationEntry = int (*)(int argc, char** argv);

}  // namespace dravo::app
