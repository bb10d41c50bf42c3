# The name of the patched JUCE copy in the build tree. It changes with anything that
# changes the copy's contents: where the packaged modules are, what was packaged there
# (each file's path, size and modification time: a package update rewrites the files it
# changes, with new times), and the patches' contents. Only the files' stats are read,
# not their contents.

# A digest over the folder's files as they stand.
function(tavlo_folder_digest folder outVar)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
    list(SORT files)
    # Gathered in a list: appending to one string takes over twice as long.
    set(stats "")
    foreach(relative IN LISTS files)
        file(SIZE ${folder}/${relative} size)
        file(TIMESTAMP ${folder}/${relative} time "%s" UTC)
        list(APPEND stats "${size}:${time}")
    endforeach()
    string(SHA256 digest "${files}\n${stats}")
    set(${outVar} ${digest} PARENT_SCOPE)
endfunction()

# "juce-" and twelve hex digits for the packaged modules folder and the patch files.
function(tavlo_patched_juce_name packagedModules patchFiles outVar)
    tavlo_folder_digest(${packagedModules} packagedDigest)
    set(patchDigest "")
    foreach(patchFile IN LISTS patchFiles)
        file(SHA256 ${patchFile} patchHash)
        string(APPEND patchDigest ${patchHash})
    endforeach()
    string(SHA256 digest "${packagedModules}\n${packagedDigest}\n${patchDigest}")
    string(SUBSTRING ${digest} 0 12 digest)
    set(${outVar} juce-${digest} PARENT_SCOPE)
endfunction()
