# reproducible.cmake: builds the product twice more, each from scratch in a
# fresh tree at a different path, and fails unless both are byte-identical
# to the product the tests ran.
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
file(REMOVE_RECURSE "${WORK_DIR}")
set(failed FALSE)
foreach(tree one a/longer/path/two)
    set(build "${WORK_DIR}/${tree}")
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
    file(REMOVE_RECURSE "${WORK_DIR}")
endif()
