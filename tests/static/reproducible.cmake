# reproducible.cmake: builds the product twice more, each from scratch in a
# fresh tree at a different path, and fails unless both are byte-identical
# to the product the tests ran. It keeps the trees of a run that failed, for
# a look, until the next run.
#
#   cmake -DSOURCE_DIR=... -DPRODUCT=... -DWORK_DIR=... [-DTOOLCHAIN_FILE=...]
#         [-DGENERATOR=...] -P reproducible.cmake
#
# A script of CMake's own, so that it runs wherever the build does.
foreach(variable SOURCE_DIR PRODUCT WORK_DIR)
    if(NOT ${variable})
        message(FATAL_ERROR "reproducible.cmake: ${variable} is not set")
    endif()
endforeach()

set(configure_options -DCMAKE_BUILD_TYPE=MinSizeRel)
if(TOOLCHAIN_FILE)
    list(APPEND configure_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
if(GENERATOR)
    list(APPEND configure_options -G ${GENERATOR})
endif()

file(SHA256 "${PRODUCT}" expected)
# The builds go in a new folder of this run's own inside WORK_DIR, marked
# as the other checks mark theirs. Only the marked folders of earlier runs
# are removed, never WORK_DIR or anything else in it.
set(mark .made-by-check)
file(MAKE_DIRECTORY "${WORK_DIR}")
file(GLOB earlier_runs LIST_DIRECTORIES true "${WORK_DIR}/run-*")
foreach(earlier IN LISTS earlier_runs)
    if(IS_DIRECTORY "${earlier}" AND NOT IS_SYMLINK "${earlier}" AND EXISTS "${earlier}/${mark}")
        file(REMOVE_RECURSE "${earlier}")
    endif()
endforeach()
string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 suffix)
set(run "${WORK_DIR}/run-${suffix}")
file(MAKE_DIRECTORY "${run}")
file(TOUCH "${run}/${mark}")
set(failed FALSE)
foreach(tree one a/longer/path/two)
    set(build "${run}/${tree}")
    # Each step has a limit of its own, not the check as a whole, so that a
    # busy machine makes it slower and only a step that stops fails it.
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} ${configure_options}
        RESULT_VARIABLE status OUTPUT_QUIET TIMEOUT 600)
    if(status EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target Kestrelvane
            RESULT_VARIABLE status OUTPUT_QUIET TIMEOUT 600)
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "could not build the product in ${build}: ${status}")
    endif()
    file(SHA256 "${build}/Kestrelvane.exe" got)
    if(got STREQUAL expected)
        message(STATUS "same bytes: ${build}/Kestrelvane.exe")
    else()
        message(SEND_ERROR "other bytes: ${build}/Kestrelvane.exe has SHA-256 ${got}")
        set(failed TRUE)
    endif()
endforeach()
message(STATUS "SHA-256 ${expected}  ${PRODUCT}")
if(NOT failed)
    file(REMOVE_RECURSE "${run}")
endif()
