# Windows libraries of tevara_platform. One line per user, kept apart.

# Start-up checks, settings, single instance, window state, dialogs.
target_link_libraries(tevara_platform PUBLIC crypt32 shell32 ole32 user32 uuid)
