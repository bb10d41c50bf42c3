# Programs built on the plug-in's shared code, beside the deliverables: tests, fuzz
# targets, benchmarks.

# Links the plug-in's shared-code library with its include folders and definitions.
function(tavlo_link_shared_code target)
    target_link_libraries(${target} PRIVATE Tavlo)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Tavlo,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Tavlo,COMPILE_DEFINITIONS>)
endfunction()

# Puts program `target` in `folder` with the page host built by `pageHost` beside it as
# "TavloPageHost", where the editor looks for it. The copy is made again whenever the
# page host is rebuilt, not only when the program is.
function(tavlo_page_host_beside target folder pageHost)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
    set(copy ${folder}/TavloPageHost)
    add_custom_command(OUTPUT ${copy}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${pageHost}> ${copy}
        DEPENDS ${pageHost}
        VERBATIM)
    add_custom_target(${target}_page_host_copy DEPENDS ${copy})
    add_dependencies(${target} ${target}_page_host_copy)
endfunction()
