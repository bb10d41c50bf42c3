# The patched JUCE copy's name follows what was packaged: run with
#     cmake -DTAVLO_SOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P patched_juce_name_test.cmake
# A fake packaged folder and patch stand in for Debian's; each change that a package
# update or a new patch makes gives a new name, and nothing else does.
include(${TAVLO_SOURCE_DIR}/tools/cmake/PatchedJuceName.cmake)

set(packaged ${WORK_DIR}/packaged/modules)
set(patch ${WORK_DIR}/0001-fix.patch)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${packaged}/juce_core/juce_core.h "// core\n")
file(WRITE ${packaged}/juce_core/text/juce_String.cpp "// string\n")
file(WRITE ${packaged}/juce_dsp/juce_dsp.h "// dsp\n")
file(WRITE ${patch} "--- a\n+++ b\n")

# Times as an update leaves them: the package's own, far from the moment of the test.
function(set_time file stamp)
    execute_process(COMMAND touch -m -d @${stamp} ${file} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "touch failed on ${file}")
    endif()
endfunction()
file(GLOB_RECURSE all ${packaged}/*)
foreach(file IN LISTS all)
    set_time(${file} 1674936041)
endforeach()

set(seen "")
function(expect what expectNew)
    tavlo_patched_juce_name(${packaged} ${patch} name)
    string(LENGTH "${name}" length)
    if(NOT name MATCHES "^juce-[0-9a-f]+$" OR NOT length EQUAL 17)
        message(SEND_ERROR "${what}: the name ${name} is not juce- and twelve hex digits")
    endif()
    list(FIND seen ${name} earlier)
    if(expectNew AND NOT earlier EQUAL -1)
        message(SEND_ERROR "${what}: the name ${name} did not change")
    elseif(NOT expectNew AND earlier EQUAL -1)
        message(SEND_ERROR "${what}: the name changed to ${name}")
    endif()
    list(APPEND seen ${name})
    set(seen ${seen} PARENT_SCOPE)
endfunction()

expect("the first configure" TRUE)
expect("a second configure with nothing changed" FALSE)

# An update that patches a file: new contents, new size, the update's time.
file(WRITE ${packaged}/juce_core/text/juce_String.cpp "// string, fixed\n")
set_time(${packaged}/juce_core/text/juce_String.cpp 1700000000)
expect("a file updated" TRUE)

# The same size and contents, only a newer time (a rebuilt file of the same length).
set_time(${packaged}/juce_dsp/juce_dsp.h 1700000001)
expect("a file with a new time" TRUE)

# The same time, another size.
file(WRITE ${packaged}/juce_dsp/juce_dsp.h "// dsp!\n")
set_time(${packaged}/juce_dsp/juce_dsp.h 1700000001)
expect("a file with a new size" TRUE)

file(WRITE ${packaged}/juce_dsp/juce_new.h "// new\n")
set_time(${packaged}/juce_dsp/juce_new.h 1700000001)
expect("a file added" TRUE)

file(REMOVE ${packaged}/juce_dsp/juce_new.h)
expect("the added file removed again" FALSE)

file(WRITE ${patch} "--- a\n+++ b\n@@\n")
expect("a patch changed" TRUE)

# Reading the folder changes nothing in it.
expect("once more, unchanged" FALSE)
