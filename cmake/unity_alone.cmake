# Sources compiled on their own rather than in a batch: each defines a helper under a
# name another file of its target also defines, pulls in headers (X11, GTK) whose macros
# break the files after it, or carries compile definitions of its own (asr/silero_model.cpp,
# app/base/app_info.cpp), which a batch would not pass on.
set(DRAVO_UNITY_ALONE
  app/calendar/app.cpp
  app/calendar/prompt.cpp
  app/calendar/schedule.cpp
  app/calendar/sign_in.cpp
  app/calendar/watcher.cpp
  app/lifecycle/calendar_control.cpp
  app/lifecycle/menu.cpp
  app/lifecycle/permissions.cpp
  app/meeting/events_test.cpp
  app/settings/words.cpp
  app/setup.cpp
  app/shell/linux_shell.cpp
  app/shell/ptt_client.cpp
  app/shell/single_instance.cpp
  app/shell/windows.cpp
  app/base/app_info.cpp
  asr/silero_model.cpp
  core/base/child_process.cpp
  core/base/clock.cpp
  core/base/json_decode.cpp
  core/capture/worker.cpp
  core/crash_report/trace.cpp
  core/hotkey/wayland/remote_desktop_keyboard.cpp
  core/hotkey/x11/linux_x11_key_tap.cpp
  core/hotkey/x11/tier1_source.cpp
  core/meeting/echo/echo.cpp
  core/meeting/session/session_stop.cpp
  core/meeting/spool/compress.cpp
  core/meeting/store/meeting_store.cpp
  core/meeting/store/speaker_store.cpp
  core/meeting/store/store_copy.cpp
  core/meeting/store/transcript_store.cpp
  core/meeting/store/upkeep_store.cpp
  core/meeting_records/timeline.cpp
  core/normalize/lexicon.cpp
  core/normalize/render.cpp
  core/telemetry/otlp/meeting_export.cpp
  core/update/manifest.cpp
)
