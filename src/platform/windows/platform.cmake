# Windows system libraries of tevara_platform. One line per user, kept apart.

# The bridge token: the system's random generator.
target_link_libraries(tevara_platform PUBLIC bcrypt)

# Start-up checks, settings, single instance, window state, dialogs.
target_link_libraries(tevara_platform PUBLIC crypt32 shell32 ole32 user32 uuid)

# The update check's HTTP client (http_client.cpp).
target_link_libraries(tevara_platform PUBLIC winhttp)
