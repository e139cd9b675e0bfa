# Real sound cards through ALSA, when its development files are installed.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(ALSA IMPORTED_TARGET GLOBAL alsa)
endif()
if(ALSA_FOUND)
  target_sources(platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/alsa_driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alsa_mixer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alsa_mixer_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alsa_mixer_names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alsa_pcm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alsa_util.cpp
  )
  target_link_libraries(platform PUBLIC PkgConfig::ALSA)
  target_compile_definitions(platform PUBLIC VARNEL_HAVE_ALSA)
  set_property(GLOBAL PROPERTY VARNEL_HAVE_ALSA ON)
else()
  message(STATUS "ALSA not found: the program runs on its simulated sound card only")
endif()
