# Debian's JUCE with a few patches of our own. The packaged modules are never
# touched: they are copied into the build tree, the patches in tools/juce-patches/
# are applied to the copy, and JUCE's own CMake support is pointed at it. The copy
# lives in a folder named by what was packaged and by the patches, so an updated
# package or a changed patch set makes a new copy whose paths (and so every object
# built from them) are new too.

include(${CMAKE_CURRENT_LIST_DIR}/PatchedJuceName.cmake)

find_file(TAVLO_JUCE_CONFIG JUCEConfig.cmake
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake /usr/lib/x86_64-linux-gnu/cmake /usr/lib/cmake
    PATH_SUFFIXES JUCE-7.0.5
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TAVLO_JUCE_CONFIG)
    message(FATAL_ERROR "Debian's JUCE 7.0.5 is missing: apt-get install juce-modules-source juce-tools")
endif()

file(READ ${TAVLO_JUCE_CONFIG} tavloJuceConfig)
string(REGEX MATCH "set\\(JUCE_MODULES_DIR \"([^\"]+)\"" tavloModulesLine "${tavloJuceConfig}")
set(TAVLO_JUCE_PACKAGED_MODULES ${CMAKE_MATCH_1})
if(NOT IS_DIRECTORY "${TAVLO_JUCE_PACKAGED_MODULES}")
    message(FATAL_ERROR "JUCE's modules folder was not found from ${TAVLO_JUCE_CONFIG}")
endif()

file(GLOB TAVLO_JUCE_PATCHES ${PROJECT_SOURCE_DIR}/tools/juce-patches/*.patch)
list(SORT TAVLO_JUCE_PATCHES)
# An update of the package rewrites its config file too, so the build configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVLO_JUCE_CONFIG} ${TAVLO_JUCE_PATCHES})
tavlo_patched_juce_name(${TAVLO_JUCE_PACKAGED_MODULES} "${TAVLO_JUCE_PATCHES}" tavloJuceCopyName)

set(TAVLO_JUCE_ROOT ${CMAKE_BINARY_DIR}/${tavloJuceCopyName})
set(TAVLO_JUCE_MODULES ${TAVLO_JUCE_ROOT}/modules)
if(NOT EXISTS ${TAVLO_JUCE_ROOT}/patched.stamp)
    file(GLOB oldCopies ${CMAKE_BINARY_DIR}/juce-*)
    if(oldCopies)
        file(REMOVE_RECURSE ${oldCopies})
    endif()
    file(COPY ${TAVLO_JUCE_PACKAGED_MODULES}/ DESTINATION ${TAVLO_JUCE_MODULES})
    find_program(TAVLO_PATCH_PROGRAM patch REQUIRED)
    foreach(patchFile IN LISTS TAVLO_JUCE_PATCHES)
        execute_process(COMMAND ${TAVLO_PATCH_PROGRAM} -p1 --batch --forward --quiet -i ${patchFile}
            WORKING_DIRECTORY ${TAVLO_JUCE_MODULES}
            RESULT_VARIABLE patchResult OUTPUT_VARIABLE patchOutput ERROR_VARIABLE patchOutput)
        if(NOT patchResult EQUAL 0)
            file(REMOVE_RECURSE ${TAVLO_JUCE_ROOT})
            message(FATAL_ERROR "JUCE patch ${patchFile} does not apply:\n${patchOutput}")
        endif()
    endforeach()
    file(WRITE ${TAVLO_JUCE_ROOT}/patched.stamp "${TAVLO_JUCE_PATCHES}\n")
endif()

# JUCE's own config file, with its modules folder replaced by the patched copy.
get_filename_component(tavloJuceCmakeDir ${TAVLO_JUCE_CONFIG} DIRECTORY)
string(REPLACE "${TAVLO_JUCE_PACKAGED_MODULES}" "${TAVLO_JUCE_MODULES}" tavloJuceConfig "${tavloJuceConfig}")
string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${tavloJuceCmakeDir}" tavloJuceConfig "${tavloJuceConfig}")
file(WRITE ${TAVLO_JUCE_ROOT}/JUCEConfig.cmake "${tavloJuceConfig}")
include(${TAVLO_JUCE_ROOT}/JUCEConfig.cmake)
list(LENGTH TAVLO_JUCE_PATCHES tavloPatchCount)
message(STATUS "JUCE modules: ${TAVLO_JUCE_MODULES} (${tavloPatchCount} patches of our own)")
