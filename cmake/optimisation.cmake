# How hard the compiler optimises each library. The application's glue (windows, commands,
# settings, start-up wiring, tray, hot keys, calendar and update plumbing) waits on people,
# devices and the network, never on its own instructions: it compiles at -O1, which takes
# a fifth to a quarter less compile time than -O2. Everything else keeps the build type's
# level: code that does work per sample, frame or byte (capture, resampler, echo
# canceller, denoiser, front end, segmenter, recognition, normalisation, text processing),
# the stores and their JSON, the telemetry encoder and the clean-up gateway, which the
# benchmarks in bench/ time.
set(DRAVO_LIGHT_LIBRARIES
  dravo_app_lib dravo_app_assistant dravo_app_calendar dravo_app_commands dravo_app_desktop
  dravo_app_hotkey dravo_app_lifecycle dravo_app_local_profile dravo_app_services
  dravo_app_settings dravo_app_speed_check dravo_app_state dravo_app_tray dravo_app_update
  dravo_app_base dravo_shell
  dravo_config dravo_calendar dravo_os_calendar dravo_crash_report dravo_update dravo_notice
  dravo_power dravo_relay dravo_hotkey dravo_hotkey_x11 dravo_hotkey_wayland
  dravo_delivery_x11 dravo_delivery_wayland
  # test-only stand-ins
  dravo_calendar_fakes dravo_command_driver dravo_fakes dravo_otlp_fake)

# dravo_optimisation(target): -O1 for a library listed above in the optimised build
# types (a Debug build keeps -O0).
function(dravo_optimisation target)
  if(target IN_LIST DRAVO_LIGHT_LIBRARIES)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>")
  endif()
endfunction()
