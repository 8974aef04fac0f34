# Windows system libraries of tevara_platform.
target_link_libraries(tevara_platform PUBLIC bcrypt)
