# Fails unless every folder in PLACES (separated by |) holds a byte-identical copy of LICENCE.
get_filename_component(name "${LICENCE}" NAME)
string(REPLACE "|" ";" PLACES "${PLACES}")

foreach(place IN LISTS PLACES)
    set(copy "${place}/${name}")

    if(NOT EXISTS "${copy}")
        message(FATAL_ERROR "missing: ${copy}")
    endif()

    file(SHA256 "${LICENCE}" expected)
    file(SHA256 "${copy}" actual)

    if(NOT expected STREQUAL actual)
        message(FATAL_ERROR "differs from ${LICENCE}: ${copy}")
    endif()

    message(STATUS "present: ${copy}")
endforeach()
