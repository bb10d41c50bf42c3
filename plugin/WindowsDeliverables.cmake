# What the Windows x64 deliverables need beyond the shared description, cross-built
# with mingw-w64 (tools/build-windows.sh, into build-windows/).

# Debian's JUCE uses the system's zlib, libpng and libjpeg instead of its own copies:
# here static Windows builds of them (zlib from libz-mingw-w64-dev, the other two
# from Debian's sources).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(Tavlo PRIVATE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
# JUCE includes jpeglib.h inside a namespace of its own and then names that
# namespace's boolean, which libjpeg's Windows configuration leaves to windows.h.
target_include_directories(Tavlo BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/tools/windows)

# The module's export directory names it Tavlo.vst3 and lists the three Windows
# VST3 entry points and nothing else.
target_sources(Tavlo_VST3 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/vst3_exports.def)

# JUCE gives the version resource it generates to the standalone program only; the
# module carries the same one.
get_target_property(tavloGeneratedSources Tavlo JUCE_GENERATED_SOURCES_DIRECTORY)
target_sources(Tavlo_VST3 PRIVATE ${tavloGeneratedSources}/resources.rc)
